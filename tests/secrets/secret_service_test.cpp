// The Secret Service layer against a real gnome-keyring daemon.
#include "secrets/secret_service.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/keyring.hpp"
#include "support/print_expected.hpp"

namespace gs::secrets {
// GoogleTest finds PrintTo through the argument's namespace, so it has to stand in gs::secrets;
// failed comparisons then show the error's message.
void PrintTo(const SecretError& error, std::ostream* out) { *out << error.message(); }
}  // namespace gs::secrets

namespace {

using gs::secrets::secret_service;
using gs::secrets::SecretEntry;
using gs::secrets::SecretError;
using gs::secrets::SecretErrorKind;
using gs::testing::delete_raw_items;
using gs::testing::find_raw_items;
using gs::testing::plant_item;
using gs::testing::unique_name;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Shared by all entries of this suite, and also the label expected on stored items.
constexpr const char* kService = "grooveseek-layer-test";

// Each test works on an account name of its own, so items of one test do not answer the lookups of
// another on the same daemon.
class SecretServiceTest : public ::testing::Test {
protected:
    // The entry is filled in after the keyring check. If that check leaves SetUp early, the
    // account stays empty, which TearDown takes as a sign that there is nothing to delete.
    void SetUp() override {
        GS_NEED_KEYRING();
        entry = SecretEntry{kService, unique_name("account-")};
    }
    // GoogleTest runs this after a failed or skipped test too, so items are removed even when an
    // ASSERT ended the body early.
    void TearDown() override {
        if (!entry.account.empty()) {
            delete_raw_items(attributes());
        }
    }
    // The pair that identifies an entry. Items carrying further attributes match it as well, which
    // the tests on foreign items and duplicates rely on.
    [[nodiscard]] std::map<std::string, std::string> attributes() const {
        return {{"service", entry.service}, {"account", entry.account}};
    }
    SecretEntry entry;
};

TEST_F(SecretServiceTest, WriteReadReplaceAndRemove) {
    auto& store = *secret_service();
    EXPECT_EQ(store.read(entry), std::unexpected(SecretError{SecretErrorKind::no_entry, {}}));
    EXPECT_EQ(store.remove(entry), std::unexpected(SecretError{SecretErrorKind::no_entry, {}}));

    // The accented letter takes two bytes in UTF-8, so this also checks that text beyond ASCII
    // comes back unchanged.
    ASSERT_TRUE(store.write(entry, "first \u00e9"));
    EXPECT_EQ(store.read(entry), "first \u00e9");
    ASSERT_TRUE(store.write(entry, "second"));
    EXPECT_EQ(store.read(entry), "second");
    // The second write has to replace the first item; a second item beside it would make this 2.
    EXPECT_EQ(find_raw_items(attributes()).size(), 1U);

    ASSERT_TRUE(store.remove(entry));
    EXPECT_EQ(store.read(entry), std::unexpected(SecretError{SecretErrorKind::no_entry, {}}));
    EXPECT_TRUE(find_raw_items(attributes()).empty());
}

TEST_F(SecretServiceTest, StoredItemsCarryOnlyServiceAndAccount) {
    ASSERT_TRUE(secret_service()->write(entry, "data"));
    auto items = find_raw_items(attributes());
    ASSERT_EQ(items.size(), 1U);
    // A copy, so that the daemon's marker can be taken out before the exact comparison below,
    // which fails on any further attribute.
    auto stored = items[0].attributes;
    // gnome-keyring itself adds its generic item type to items it has read
    // back from its file (seen when several tests write at once); that marker
    // is the daemon's, not one the layer set.
    if (auto it = stored.find("xdg:schema"); it != stored.end() && it->second == "org.freedesktop.Secret.Generic") {
        stored.erase(it);
    }
    EXPECT_THAT(stored, UnorderedElementsAre(Pair("service", kService), Pair("account", entry.account)));
    EXPECT_EQ(items[0].data, "data");
    // The label shows in keyring browsers: the service, never the account.
    EXPECT_EQ(items[0].label, kService);
}

TEST_F(SecretServiceTest, ItemsOfOtherSoftwareMatchByServiceAndAccount) {
    auto other = attributes();
    // A foreign schema name must not hide the item: lookup goes by service and account alone.
    other["xdg:schema"] = "org.example.Other";
    other["application"] = "other";
    // The spaces and the newline must come back as they are, so a read may not trim.
    plant_item(other, "  theirs\n");
    auto& store = *secret_service();
    EXPECT_EQ(store.read(entry), "  theirs\n");

    // A write replaces their data and keeps their attributes.
    ASSERT_TRUE(store.write(entry, "ours"));
    auto items = find_raw_items(attributes());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].data, "ours");
    EXPECT_EQ(items[0].attributes, other);

    ASSERT_TRUE(store.remove(entry));
    EXPECT_TRUE(find_raw_items(attributes()).empty());
}

TEST_F(SecretServiceTest, TheAccountMustMatchExactly) {
    // The account must match exactly: a prefix or a longer name is another item.
    plant_item({{"service", kService}, {"account", entry.account + "x"}}, "other");
    // A lookup by prefix would find the planted item and return "other" here.
    EXPECT_EQ(secret_service()->read(entry), std::unexpected(SecretError{SecretErrorKind::no_entry, {}}));
    // TearDown looks for the exact account only, so the longer name has to be deleted here.
    delete_raw_items({{"service", kService}, {"account", entry.account + "x"}});
}

TEST_F(SecretServiceTest, DataThatIsNotUtf8IsABadEncoding) {
    // The bytes 0xff and 0xfe cannot occur in UTF-8. The length 6 counts those two and the four
    // characters of " tok".
    plant_item(attributes(), std::string("\xff\xfe tok", 6));
    EXPECT_EQ(secret_service()->read(entry), std::unexpected(SecretError{SecretErrorKind::bad_encoding, {}}));
    EXPECT_EQ(secret_service()->read(entry).error().message(), "Data is not UTF-8 encoded");
}

TEST_F(SecretServiceTest, EmptyDataReadsAsTheEmptyText) {
    plant_item(attributes(), "");
    // An entry with empty data is still an entry: the result is a value, not no_entry.
    EXPECT_EQ(secret_service()->read(entry), "");
}

TEST_F(SecretServiceTest, DuplicatesAreWrittenAndRemovedTogether) {
    auto second = attributes();
    // The extra attribute tells the two items apart, while both still match the entry's service
    // and account.
    second["application"] = "other";
    plant_item(attributes(), "one");
    plant_item(second, "two");
    auto& store = *secret_service();
    ASSERT_TRUE(store.write(entry, "new"));
    auto items = find_raw_items(attributes());
    ASSERT_EQ(items.size(), 2U);
    // Both items must take the new data; if one kept its old text, a read could return "one" or
    // "two" depending on which it picked.
    EXPECT_EQ(items[0].data, "new");
    EXPECT_EQ(items[1].data, "new");
    EXPECT_EQ(store.read(entry), "new");
    ASSERT_TRUE(store.remove(entry));
    EXPECT_TRUE(find_raw_items(attributes()).empty());
}

TEST_F(SecretServiceTest, CallsFromSeveralThreadsAtOnce) {
    // Worker threads read tokens while the main thread saves them.
    std::vector<SecretEntry> entries;
    // One entry per thread, such as "...-0" to "...-3", so a wrong read cannot be explained by
    // another thread writing to the same entry.
    for (int i = 0; i < 4; ++i) {
        entries.push_back(SecretEntry{kService, entry.account + "-" + std::to_string(i)});
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const auto& own : entries) {
        // The entry is copied into the thread, while failures is shared by reference and outlives
        // the threads because they are joined below.
        threads.emplace_back([&, own] {
            auto& store = *secret_service();
            for (int round = 0; round < 10; ++round) {
                // Account and round are both in the data, so a value from an earlier round or from
                // another thread's entry shows up as a mismatch.
                const std::string data = own.account + "#" + std::to_string(round);
                if (!store.write(own, data) || store.read(own) != data) {
                    ++failures;
                }
            }
            // These accounts carry a suffix that TearDown does not look for, so each thread
            // removes its own item.
            if (!store.remove(own)) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Read only after the joins, when no thread can still add to it.
    EXPECT_EQ(failures.load(), 0);
}

// The inputs of one error and the full message expected from it.
struct ErrorCase {
    SecretErrorKind kind;
    const char* message;
    int code;
    const char* text;
};

TEST(SecretServiceErrors, UseTheServiceMessageOrTheErrorCode) {
    // The code shows only when the service gave no message: code 2 is left out beside a text,
    // while 36 and -7 stand in for the empty one, sign included.
    const ErrorCase cases[] = {
        {SecretErrorKind::no_storage_access, "The name is not activatable", 2,
         "Couldn't access platform secure storage: The name is not activatable"},
        {SecretErrorKind::no_storage_access, "", 36, "Couldn't access platform secure storage: error code 36"},
        {SecretErrorKind::platform_failure, "Cannot create an item", 1,
         "Platform secure storage failure: Cannot create an item"},
        {SecretErrorKind::platform_failure, "", -7, "Platform secure storage failure: error code -7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gs::secrets::secret_service_error(c.kind, c.message, c.code).message(), c.text);
    }
}

TEST(SecretEntries, NeedAServiceAndAnAccount) {
    EXPECT_TRUE(gs::secrets::make_secret_entry("s", "a"));
    // An empty service or account is refused when the entry is made, and as platform_failure, so
    // it cannot be mistaken for a missing entry.
    EXPECT_EQ(gs::secrets::make_secret_entry("", "a").error().kind, SecretErrorKind::platform_failure);
    EXPECT_EQ(gs::secrets::make_secret_entry("s", "").error().kind, SecretErrorKind::platform_failure);
    EXPECT_EQ(SecretError{SecretErrorKind::no_entry}.message(), "No matching entry found in secure storage");
}

}  // namespace
