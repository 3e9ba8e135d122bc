/*
 * Runs the credential functions for the Discogs token and the catalog DSN against FakeSecretStore.
 * The tests seed or inspect the fake directly through put, get, items and calls, with the function
 * under test in between, so a save is not judged by a load alone. Three behaviours are kept apart:
 * load answers the stored text or an empty one, get insists on an item that is not blank, and save
 * turns blank text into a removal. A table of operations is then run against failing storage to
 * check the error texts and what they must not reveal.
 */
#include "credentials/credential_store.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_secret_store.hpp"
#include "support/print_expected.hpp"
#include "support/texts.hpp"

namespace {

using gs::fakes::FakeSecretStore;
using gs::secrets::SecretError;
using gs::secrets::SecretErrorKind;
using namespace gs::credentials;
using ::testing::ElementsAre;

constexpr const char* kService = "discogs-grooveseek";
// Compared word for word with the error of get_catalog_dsn, so a change of wording there has to be
// made here too, along with the length checked below.
constexpr const char* kNoDsn =
    "No hay DSN local del catalogo. Ve a Settings y configura la conexion a discogs_catalog.";

class CredentialStoreTest : public ::testing::Test {
protected:
    FakeSecretStore store;
    // Reads the fake directly instead of through load_discogs_token. That keeps a missing item
    // (nullopt) distinct from an empty text, which the load would answer alike.
    [[nodiscard]] std::optional<std::string> token_item(const std::string& user) const {
        return store.get(kService, "discogs-token:" + user);
    }
    [[nodiscard]] std::optional<std::string> dsn_item() const { return store.get(kService, "catalog-dsn"); }
};

// The application picks no secure storage itself: the shell keeps one.
TEST(CredentialSecretStore, IsTheOneKeptInTheApplicationState) {
    const gs::framework::AppHandle app;
    auto store = std::make_shared<FakeSecretStore>();
    EXPECT_TRUE(keep_secret_store(app.state(), store));
    // A second store is turned down with false, and the first one stays in place, as the address
    // comparison on the next line confirms.
    EXPECT_FALSE(keep_secret_store(app.state(), std::make_shared<FakeSecretStore>()));
    EXPECT_EQ(&secret_store(app), store.get());
    // The item is put in after the store was handed over, so the load finds it only if the state
    // holds this same object.
    store->put(kService, "catalog-dsn", "host=127.0.0.1");
    EXPECT_EQ(load_catalog_dsn(secret_store(app)), "host=127.0.0.1");
}

// With nothing kept in the state, secret_store still answers a usable object. Its read, write and
// remove each give an error, so callers need no separate check for missing storage.
TEST(CredentialSecretStore, WithoutOneEveryCallFailsAsUnreachable) {
    const gs::framework::AppHandle app;
    const gs::secrets::SecretEntry entry{"discogs-grooveseek", "catalog-dsn"};
    const std::string text = "Couldn't access platform secure storage: no secure storage is set up";
    EXPECT_EQ(secret_store(app).read(entry).error().message(), text);
    EXPECT_EQ(secret_store(app).write(entry, "x").error().message(), text);
    EXPECT_EQ(secret_store(app).remove(entry).error().message(), text);
}

// The account is a fixed prefix plus the user id exactly as given. The space and tab around "Ana"
// stay, and an empty id is accepted and leaves the bare prefix "discogs-token:". The DSN's account
// has no user part.
TEST(CredentialEntries, NameTheServiceAndTheAccountExactly) {
    auto token = discogs_entry(" Ana\t");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->service, "discogs-grooveseek");
    EXPECT_EQ(token->account, "discogs-token: Ana\t");
    auto empty = discogs_entry("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->account, "discogs-token:");
    auto dsn = catalog_dsn_entry();
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->service, "discogs-grooveseek");
    EXPECT_EQ(dsn->account, "catalog-dsn");
}

TEST(CredentialTexts, HaveTheirExactLengths) {
    // size() counts bytes, so an accented letter slipped into one of these texts would change the
    // number even if the letter count stayed the same.
    EXPECT_EQ(std::string(gs::testing::kNoDiscogsToken).size(), 79U);
    EXPECT_EQ(std::string(kNoDsn).size(), 87U);
}

TEST_F(CredentialStoreTest, SaveStoresTheTrimmedTextOrRemovesTheItem) {
    struct Case {
        const char* given;
        const char* stored;  // null: the item is removed
    };
    // Trimming follows the Unicode White_Space property, not just ASCII, and touches only the two
    // ends. Text with nothing left after trimming takes the removal path, so its expected value is
    // null.
    const Case cases[] = {
        {"tok", "tok"},
        {"  tok \n", "tok"},
        {"\t\r\v\f tok", "tok"},
        {"a b", "a b"},                          // inner space stays
        {"\u00A0\u3000tok\u2028\u202F", "tok"},  // Unicode White_Space
        {"\u0085tok\u1680\u205F\u2029", "tok"},
        {"\u200Btok\u200B", "\u200Btok\u200B"},  // zero-width space is not White_Space
        {"", nullptr},
        {" \t\n", nullptr},
        {"\u2000\u200A\u3000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.given)));
        // Both items start as "old" so that a save that did nothing would show up, and so that the
        // blank rows have something to remove.
        store.put(kService, "discogs-token:u", "old");
        store.put(kService, "catalog-dsn", "old");
        ASSERT_TRUE(save_discogs_token(store, "u", c.given));
        ASSERT_TRUE(save_catalog_dsn(store, c.given));
        // One expected value serves both views. For a row such as " \t\n" the fake must hold no
        // item (nullopt), while the loads must answer "" through value_or.
        const auto expected = c.stored == nullptr ? std::nullopt : std::optional<std::string>(c.stored);
        EXPECT_EQ(token_item("u"), expected);
        EXPECT_EQ(dsn_item(), expected);
        EXPECT_EQ(load_discogs_token(store, "u"), expected.value_or(""));
        EXPECT_EQ(load_catalog_dsn(store), expected.value_or(""));
    }
}

TEST_F(CredentialStoreTest, BlankSaveWithoutAnItemSucceeds) {
    EXPECT_TRUE(save_discogs_token(store, "u", "   "));
    EXPECT_TRUE(save_catalog_dsn(store, ""));
    // The log shows that a blank save goes straight to remove, with no read beforehand and no
    // write of an empty text. It also shows that removing an absent item counts as success.
    EXPECT_THAT(store.calls(), ElementsAre("remove discogs-token:u", "remove catalog-dsn"));
}

TEST_F(CredentialStoreTest, DeleteRemovesTheItemAndSucceedsWithoutOne) {
    store.put(kService, "discogs-token:u", "tok");
    store.put(kService, "catalog-dsn", "dsn");
    EXPECT_TRUE(delete_discogs_token(store, "u"));
    EXPECT_TRUE(delete_catalog_dsn(store));
    EXPECT_TRUE(store.items().empty());
    // The items are already gone here, so these repeated deletes cover the case where nothing is
    // found.
    EXPECT_TRUE(delete_discogs_token(store, "u"));
    EXPECT_TRUE(delete_catalog_dsn(store));
}

TEST_F(CredentialStoreTest, LoadWithoutAnItemAnswersTheEmptyText) {
    EXPECT_EQ(load_discogs_token(store, "u"), "");
    EXPECT_EQ(load_catalog_dsn(store), "");
}

// Unlike load, get treats a missing item and an item of white space alone as the same failure,
// with one text for the token and another for the DSN.
TEST_F(CredentialStoreTest, LookupsWithoutAnItemOrWithABlankOneFailWithTheirOwnTexts) {
    EXPECT_EQ(get_discogs_token(store, "u"), std::unexpected(std::string(gs::testing::kNoDiscogsToken)));
    EXPECT_EQ(get_catalog_dsn(store), std::unexpected(std::string(kNoDsn)));
    // put bypasses the trimming in save, which would have removed such blank items instead of
    // storing them.
    store.put(kService, "discogs-token:u", " \u3000\n");
    store.put(kService, "catalog-dsn", "\t");
    EXPECT_EQ(get_discogs_token(store, "u"), std::unexpected(std::string(gs::testing::kNoDiscogsToken)));
    EXPECT_EQ(get_catalog_dsn(store), std::unexpected(std::string(kNoDsn)));
    // A load of a blank item answers it unchanged.
    EXPECT_EQ(load_discogs_token(store, "u"), " \u3000\n");
}

// White space around a stored value is treated differently by the two lookups. The token " tok\n"
// comes back whole from get as well as from load, while the DSN is trimmed by get and left as
// stored by load.
TEST_F(CredentialStoreTest, ItemsOfOtherSoftwareWithWhiteSpace) {
    store.put(kService, "discogs-token:u", " tok\n");
    store.put(kService, "catalog-dsn", "\tpostgres://h/db \n");
    EXPECT_EQ(load_discogs_token(store, "u"), " tok\n");
    EXPECT_EQ(get_discogs_token(store, "u"), " tok\n");
    EXPECT_EQ(load_catalog_dsn(store), "\tpostgres://h/db \n");
    EXPECT_EQ(get_catalog_dsn(store), "postgres://h/db");
}

// User ids are compared exactly: "u", " u", "U" and the empty id each have an item of their own.
// Trimming or folding the case of an id would merge some of them and make one save overwrite
// another.
TEST_F(CredentialStoreTest, UserIdsNameSeparateItemsAndShareOneDsn) {
    ASSERT_TRUE(save_discogs_token(store, "u", "plain"));
    ASSERT_TRUE(save_discogs_token(store, " u", "leading"));
    ASSERT_TRUE(save_discogs_token(store, "U", "upper"));
    ASSERT_TRUE(save_discogs_token(store, "", "empty"));
    ASSERT_TRUE(save_catalog_dsn(store, "dsn"));
    EXPECT_EQ(token_item(" u"), "leading");
    EXPECT_EQ(token_item(""), "empty");
    EXPECT_EQ(get_discogs_token(store, "u"), "plain");
    EXPECT_EQ(get_discogs_token(store, "U"), "upper");

    // One item is replaced and another deleted, then the rest are read back to show that neither
    // change spilled over to a neighbour or to the DSN.
    ASSERT_TRUE(save_discogs_token(store, "u", "replaced"));
    ASSERT_TRUE(delete_discogs_token(store, " u"));
    EXPECT_EQ(token_item("u"), "replaced");
    EXPECT_EQ(token_item(" u"), std::nullopt);
    EXPECT_EQ(token_item("U"), "upper");
    EXPECT_EQ(token_item(""), "empty");
    EXPECT_EQ(dsn_item(), "dsn");
}

TEST_F(CredentialStoreTest, DataThatIsNotUtf8FailsTheLoadAndTheLookup) {
    // The bytes ff and fe never occur in UTF-8. In the second text c3 opens a two-byte sequence,
    // but "(" is not a valid second byte.
    store.put(kService, "discogs-token:u", "to\xff\xfek");
    store.put(kService, "catalog-dsn", "\xc3(");
    const std::unexpected<std::string> bad("Data is not UTF-8 encoded");
    EXPECT_EQ(load_discogs_token(store, "u"), bad);
    EXPECT_EQ(get_discogs_token(store, "u"), bad);
    EXPECT_EQ(load_catalog_dsn(store), bad);
    EXPECT_EQ(get_catalog_dsn(store), bad);
}

// Every operation, as a text result (success values "" for the void ones).
struct Operation {
    const char* name;
    std::function<std::expected<std::string, std::string>(FakeSecretStore&)> run;
};

// Gives the operations without a value the same result type as the loads, so that the table can
// hold them all. An error passes through unchanged.
std::expected<std::string, std::string> done(std::expected<void, std::string> result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return "";
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The blank saves have their own rows because they reach the storage through remove instead of
// write.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"load_discogs_token", [](FakeSecretStore& s) { return load_discogs_token(s, "user-7"); }},
        {"save_discogs_token", [](FakeSecretStore& s) { return done(save_discogs_token(s, "user-7", "sekrit")); }},
        {"save_discogs_token blank", [](FakeSecretStore& s) { return done(save_discogs_token(s, "user-7", " ")); }},
        {"delete_discogs_token", [](FakeSecretStore& s) { return done(delete_discogs_token(s, "user-7")); }},
        {"get_discogs_token", [](FakeSecretStore& s) { return get_discogs_token(s, "user-7"); }},
        {"load_catalog_dsn", [](FakeSecretStore& s) { return load_catalog_dsn(s); }},
        {"save_catalog_dsn", [](FakeSecretStore& s) { return done(save_catalog_dsn(s, "sekrit")); }},
        {"save_catalog_dsn blank", [](FakeSecretStore& s) { return done(save_catalog_dsn(s, "")); }},
        {"delete_catalog_dsn", [](FakeSecretStore& s) { return done(delete_catalog_dsn(s)); }},
        {"get_catalog_dsn", [](FakeSecretStore& s) { return get_catalog_dsn(s); }},
    };
    return all;
}

struct FailureCase {
    SecretError error;
    const char* text;
};

TEST_F(CredentialStoreTest, FailuresOfTheStorageEndEveryOperationWithTheirDisplayText) {
    // The start of the text follows from the error's kind and the rest is the detail unchanged, so
    // "error code 42" as a platform_failure reads "Platform secure storage failure: error code
    // 42".
    const std::vector<FailureCase> failures = {
        {{SecretErrorKind::no_storage_access, "Cannot autolaunch D-Bus"},
         "Couldn't access platform secure storage: Cannot autolaunch D-Bus"},
        {{SecretErrorKind::platform_failure, "The secret was transferred or encrypted in an invalid way."},
         "Platform secure storage failure: The secret was transferred or encrypted in an invalid way."},
        {{SecretErrorKind::platform_failure, "error code 42"}, "Platform secure storage failure: error code 42"},
    };
    for (const auto& failure : failures) {
        for (const auto& operation : operations()) {
            SCOPED_TRACE(std::string(operation.name) + " / " + failure.text);
            // A new store for each pair of failure and operation, so that no items or calls carry
            // over from the pair before.
            FakeSecretStore failing;
            failing.put(kService, "discogs-token:user-7", "sekrit");
            failing.put(kService, "catalog-dsn", "sekrit");
            // All three calls fail, so the operation is caught whichever of them it makes.
            failing.read_failure = failing.write_failure = failing.remove_failure = failure.error;
            // A copy taken before the run, for checking that a failed operation leaves the items
            // as they were.
            const auto before = failing.items();
            auto result = operation.run(failing);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), failure.text);
            EXPECT_EQ(failing.items(), before);
            // The error text must not contain the stored or given secret, the user id or the
            // account name.
            EXPECT_EQ(result.error().find("sekrit"), std::string::npos);
            EXPECT_EQ(result.error().find("user-7"), std::string::npos);
            EXPECT_EQ(result.error().find("discogs-token"), std::string::npos);
        }
    }
}

TEST_F(CredentialStoreTest, NoEntryFromTheStorageMeansSuccessOnlyWhereNothingIsNeeded) {
    const SecretError no_entry{SecretErrorKind::no_entry, {}};
    // Writes still work at this point. Only reads and removals report no_entry, which load, delete
    // and a blank save take as an ordinary absence.
    store.read_failure = store.remove_failure = no_entry;
    EXPECT_EQ(load_discogs_token(store, "u"), "");
    EXPECT_TRUE(delete_catalog_dsn(store));
    EXPECT_TRUE(save_discogs_token(store, "u", ""));
    EXPECT_EQ(get_discogs_token(store, "u"), std::unexpected(std::string(gs::testing::kNoDiscogsToken)));
    EXPECT_EQ(get_catalog_dsn(store), std::unexpected(std::string(kNoDsn)));
    // A write that finds nothing is a failure like any other.
    store.write_failure = no_entry;
    // The text to store is not blank, so this save does go through write, and there no_entry is
    // passed on as an error.
    EXPECT_EQ(save_catalog_dsn(store, "dsn"),
              std::unexpected(std::string("No matching entry found in secure storage")));
}

TEST_F(CredentialStoreTest, EachOperationTouchesOnlyItsOwnItem) {
    ASSERT_TRUE(save_discogs_token(store, "u", " t "));
    (void)get_catalog_dsn(store);
    ASSERT_TRUE(delete_discogs_token(store, "v"));
    // One call is logged for each operation: the save does not read first, and the lookup reads
    // just the DSN. The lookup's own result, a failure here, does not matter.
    EXPECT_THAT(store.calls(), ElementsAre("write discogs-token:u", "read catalog-dsn", "remove discogs-token:v"));
}

}  // namespace
