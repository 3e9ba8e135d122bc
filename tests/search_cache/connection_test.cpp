/*
 * Runs Connection::transaction with a body that succeeds, returns an error or throws, and checks
 * what is left in the table. A returned error reaches the caller unchanged and an exception passes
 * through; in both cases the insert is rolled back. A second transaction then shows that the
 * connection can still be used.
 */
#include "search_cache/connection.hpp"

#include <expected>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace gs::search_cache {
namespace {

enum class BodyEnd { succeeds, fails, throws };

struct TransactionCase {
    const char* name;
    BodyEnd end;
    // Rows left by the first transaction. The second adds one more, so the final counts are 2, 1
    // and 1.
    std::int64_t rows_after;
};

class ConnectionTransaction : public ::testing::TestWithParam<TransactionCase> {};

TEST_P(ConnectionTransaction, CommitsOnlyASucceedingBodyAndLeavesNoTransactionOpen) {
    // An in-memory database belongs to its connection, so the cases share no rows.
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error().text;
    ASSERT_TRUE(db->execute("CREATE TABLE t (v INTEGER)"));
    const auto end = GetParam().end;
    auto run = [&] {
        return db->transaction([&]() -> std::expected<void, std::string> {
            // Writes before ending, so that the failing and throwing bodies have a row to undo.
            if (auto wrote = db->write("INSERT INTO t (v) VALUES (1)"); !wrote) {
                return wrote;
            }
            if (end == BodyEnd::throws) {
                throw std::runtime_error("body threw");
            }
            if (end == BodyEnd::fails) {
                return std::unexpected(std::string("body failed"));
            }
            return {};
        });
    };
    if (end == BodyEnd::throws) {
        EXPECT_THROW((void)run(), std::runtime_error);
    } else {
        auto done = run();
        EXPECT_EQ(done.has_value(), end == BodyEnd::succeeds);
        if (!done) {
            EXPECT_EQ(done.error(), "body failed");
        }
    }
    EXPECT_FALSE(db->in_transaction());
    EXPECT_EQ(db->query_int64("SELECT count(*) FROM t"), GetParam().rows_after);
    // The next transaction can begin: nothing was left open.
    auto again = db->transaction(
        [&]() -> std::expected<void, std::string> { return db->write("INSERT INTO t (v) VALUES (2)"); });
    EXPECT_TRUE(again) << again.error();
    EXPECT_EQ(db->query_int64("SELECT count(*) FROM t"), GetParam().rows_after + 1);
}

INSTANTIATE_TEST_SUITE_P(Bodies, ConnectionTransaction,
                         ::testing::Values(TransactionCase{"Succeeds", BodyEnd::succeeds, 1},
                                           TransactionCase{"Fails", BodyEnd::fails, 0},
                                           TransactionCase{"Throws", BodyEnd::throws, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace gs::search_cache
