// The credential store against a real gnome-keyring daemon.
#include "credentials/credential_store.hpp"

#include <gtest/gtest.h>

#include "secrets/secret_service.hpp"
#include "support/keyring.hpp"
#include "support/print_expected.hpp"
#include "support/texts.hpp"

namespace {

using namespace gs::credentials;
using gs::testing::find_raw_items;
using gs::testing::plant_item;
using gs::testing::unique_name;

// The answer of get_catalog_dsn() when nothing is stored. load_catalog_dsn() reports the same case
// as an empty string.
constexpr const char* kNoStoredDsn =
    "No hay DSN local del catalogo. Ve a Settings y configura la conexion a discogs_catalog.";

// These two attributes identify a token item. The user id is appended as it is, blanks included,
// so "u" and "u " name different items.
std::map<std::string, std::string> token_attributes(const std::string& user) {
    return {{"service", "discogs-grooveseek"}, {"account", "discogs-token:" + user}};
}
std::map<std::string, std::string> dsn_attributes() {
    return {{"service", "discogs-grooveseek"}, {"account", "catalog-dsn"}};
}

// The data of the one item stored under these attributes, or none.
std::optional<std::string> stored(const std::map<std::string, std::string>& attributes) {
    // Reads the keyring directly and not through the credential store, so the tests see what was
    // really written, before any trimming on the way back.
    auto items = find_raw_items(attributes);
    if (items.empty()) {
        return std::nullopt;
    }
    // Two items would mean that a save added a new one where it should have replaced the old.
    EXPECT_EQ(items.size(), 1U);
    return items.front().data;
}

class CredentialKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the name is set. If the macro leaves SetUp early, user stays empty, and
        // that is how TearDown knows there is nothing to clean.
        GS_NEED_KEYRING();
        user = unique_name("user-");
    }
    void TearDown() override {
        // With an empty id the attributes would name the bare prefix item, which is shared and not
        // this test's to delete. The two variants with a blank are those used by the test of ids
        // with blanks.
        if (!user.empty()) {
            for (const auto& id : {user, " " + user, user + " "}) {
                gs::testing::delete_raw_items(token_attributes(id));
            }
        }
    }
    gs::secrets::SecretStore& secrets = *gs::secrets::secret_service();
    std::string user;
};

TEST_F(CredentialKeyringTest, TokenRoundTripWithTrimmingAndRemoval) {
    // With nothing stored, load answers an empty string while get answers an error with the text
    // for the user. Deleting, or saving an empty token, succeeds all the same, so callers need not
    // check first.
    EXPECT_EQ(load_discogs_token(secrets, user), "");
    EXPECT_EQ(get_discogs_token(secrets, user), std::unexpected(std::string(gs::testing::kNoDiscogsToken)));
    EXPECT_TRUE(delete_discogs_token(secrets, user));
    EXPECT_TRUE(save_discogs_token(secrets, user, ""));

    ASSERT_TRUE(save_discogs_token(secrets, user, " \u00A0tok-1\n"));
    EXPECT_EQ(stored(token_attributes(user)), "tok-1");
    EXPECT_EQ(load_discogs_token(secrets, user), "tok-1");
    EXPECT_EQ(get_discogs_token(secrets, user), "tok-1");

    ASSERT_TRUE(save_discogs_token(secrets, user, "tok-2"));
    EXPECT_EQ(stored(token_attributes(user)), "tok-2");

    // A token of blanks alone is empty after trimming, and saving it removes the stored item.
    ASSERT_TRUE(save_discogs_token(secrets, user, " \t "));
    EXPECT_EQ(stored(token_attributes(user)), std::nullopt);
    EXPECT_EQ(load_discogs_token(secrets, user), "");

    ASSERT_TRUE(save_discogs_token(secrets, user, "tok-3"));
    ASSERT_TRUE(delete_discogs_token(secrets, user));
    EXPECT_EQ(stored(token_attributes(user)), std::nullopt);
}

TEST_F(CredentialKeyringTest, UserIdsWithBlanksNameOtherItems) {
    // Tokens are trimmed but user ids are not, so these three saves make three items.
    ASSERT_TRUE(save_discogs_token(secrets, user, "plain"));
    ASSERT_TRUE(save_discogs_token(secrets, " " + user, "leading"));
    ASSERT_TRUE(save_discogs_token(secrets, user + " ", "trailing"));
    EXPECT_EQ(get_discogs_token(secrets, user), "plain");
    EXPECT_EQ(get_discogs_token(secrets, " " + user), "leading");

    // Changes one item and removes another; the checks below show that each call touched its own
    // item alone.
    ASSERT_TRUE(save_discogs_token(secrets, user, "replaced"));
    ASSERT_TRUE(delete_discogs_token(secrets, user + " "));
    EXPECT_EQ(stored(token_attributes(user)), "replaced");
    EXPECT_EQ(stored(token_attributes(" " + user)), "leading");
    EXPECT_EQ(stored(token_attributes(user + " ")), std::nullopt);
}

TEST_F(CredentialKeyringTest, TokenItemsOfOtherSoftware) {
    auto attributes = token_attributes(user);
    // An additional attribute does not hide the item: the search goes by service and account.
    attributes["xdg:schema"] = "org.example.Other";
    plant_item(attributes, "  theirs \n");
    // Reading does not trim a token. One planted from outside comes back with its blanks from both
    // load and get, unlike one that went through save.
    EXPECT_EQ(load_discogs_token(secrets, user), "  theirs \n");
    EXPECT_EQ(get_discogs_token(secrets, user), "  theirs \n");
    // Removes the item with the additional attribute before the next is planted, as two items
    // would otherwise match the same lookup.
    gs::testing::delete_raw_items(token_attributes(user));

    plant_item(token_attributes(user), "\u3000");
    EXPECT_EQ(get_discogs_token(secrets, user), std::unexpected(std::string(gs::testing::kNoDiscogsToken)));
    gs::testing::delete_raw_items(token_attributes(user));

    // 0x80 is a continuation byte with no lead byte before it, so the data is not valid UTF-8.
    // Both calls pass on the error and do not treat the token as missing.
    plant_item(token_attributes(user), "\x80tok");
    EXPECT_EQ(load_discogs_token(secrets, user), std::unexpected(std::string("Data is not UTF-8 encoded")));
    EXPECT_EQ(get_discogs_token(secrets, user), std::unexpected(std::string("Data is not UTF-8 encoded")));
}

// The DSN and the empty user id are fixed names, shared by every process:
// these tests hold a ctest resource lock and put back what was there.
class FixedNameKeyringTest : public ::testing::Test {
protected:
    // Copies what is there before deleting it, so that the tests start from an empty state and
    // TearDown can put everything back.
    void SetUp() override {
        GS_NEED_KEYRING();
        saved_dsn = find_raw_items(dsn_attributes());
        saved_empty_user = find_raw_items(token_attributes(""));
        gs::testing::delete_raw_items(dsn_attributes());
        gs::testing::delete_raw_items(token_attributes(""));
        // Set last: until then the copies may be incomplete, and a TearDown that deleted and
        // restored from them could lose the user's items.
        armed = true;
    }
    void TearDown() override {
        if (!armed) {
            return;
        }
        // Clears what the test left behind first, so that the restored items do not stand beside
        // it. They return with all their attributes, including those this code does not use.
        gs::testing::delete_raw_items(dsn_attributes());
        gs::testing::delete_raw_items(token_attributes(""));
        for (const auto& item : saved_dsn) {
            plant_item(item.attributes, item.data);
        }
        for (const auto& item : saved_empty_user) {
            plant_item(item.attributes, item.data);
        }
    }
    gs::secrets::SecretStore& secrets = *gs::secrets::secret_service();
    std::vector<gs::testing::RawItem> saved_dsn;
    std::vector<gs::testing::RawItem> saved_empty_user;
    bool armed = false;
};

TEST_F(FixedNameKeyringTest, DsnRoundTripSharedByEveryUser) {
    // The same split as for tokens: load gives an empty string and get an error. There is no user
    // argument, so one DSN serves all users.
    EXPECT_EQ(load_catalog_dsn(secrets), "");
    EXPECT_EQ(get_catalog_dsn(secrets), std::unexpected(std::string(kNoStoredDsn)));
    EXPECT_TRUE(delete_catalog_dsn(secrets));
    // A lone newline is blank after trimming, so this acts as a removal, which also succeeds with
    // nothing stored.
    EXPECT_TRUE(save_catalog_dsn(secrets, "\n"));

    ASSERT_TRUE(save_catalog_dsn(secrets, "  postgres://u@h/discogs_catalog\t"));
    EXPECT_EQ(stored(dsn_attributes()), "postgres://u@h/discogs_catalog");
    EXPECT_EQ(load_catalog_dsn(secrets), "postgres://u@h/discogs_catalog");
    EXPECT_EQ(get_catalog_dsn(secrets), "postgres://u@h/discogs_catalog");

    // Saving an empty DSN removes the item, as it does for a token.
    ASSERT_TRUE(save_catalog_dsn(secrets, ""));
    EXPECT_EQ(stored(dsn_attributes()), std::nullopt);

    // Written by other software: loads answer it as stored, the lookup trimmed.
    plant_item(dsn_attributes(), " postgres://other/db \n");
    EXPECT_EQ(load_catalog_dsn(secrets), " postgres://other/db \n");
    EXPECT_EQ(get_catalog_dsn(secrets), "postgres://other/db");
    ASSERT_TRUE(delete_catalog_dsn(secrets));
    EXPECT_EQ(stored(dsn_attributes()), std::nullopt);

    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and no continuation byte, so the
    // data is not valid UTF-8.
    plant_item(dsn_attributes(), "\xc3\x28");
    EXPECT_EQ(get_catalog_dsn(secrets), std::unexpected(std::string("Data is not UTF-8 encoded")));
}

TEST_F(FixedNameKeyringTest, EmptyUserIdUsesTheBareAccountPrefix) {
    // An empty user id is accepted and gives the account "discogs-token:" with nothing after the
    // colon.
    ASSERT_TRUE(save_discogs_token(secrets, "", "tok"));
    EXPECT_EQ(stored(token_attributes("")), "tok");
    EXPECT_EQ(get_discogs_token(secrets, ""), "tok");
    ASSERT_TRUE(save_catalog_dsn(secrets, "dsn"));
    // The DSN shares the service name with the token, so this shows that a delete also goes by
    // account and leaves the DSN in place.
    ASSERT_TRUE(delete_discogs_token(secrets, ""));
    EXPECT_EQ(stored(dsn_attributes()), "dsn");
}

}  // namespace
