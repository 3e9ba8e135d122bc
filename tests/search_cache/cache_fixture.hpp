/*
 * Gives cache tests a store in a temporary folder, driven by a settable clock. SetUp opens the
 * store; sql, count and text go through raw(), which connects on first use. What they read is
 * therefore what the store has committed to the file, not what it holds in memory.
 */
#pragma once
// A cache on a private folder with a clock the test sets, plus a second
// connection to the same file for looking at (and tampering with) rows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "search_cache/search_cache_db.hpp"
#include "support/temp_dir.hpp"

namespace gs::testing {

class ManualClock {
public:
    explicit ManualClock(std::int64_t millis = 1'700'000'000'000)
        : millis_(std::make_shared<std::atomic<std::int64_t>>(millis)) {}
    [[nodiscard]] framework::Clock clock() const {
        // Captures the shared counter by value: the returned clock sees later set and advance
        // calls and stays valid after this object is gone.
        return [millis = millis_] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis->load()));
        };
    }
    void set(std::int64_t millis) const { millis_->store(millis); }
    void advance(std::int64_t millis = 1) const { millis_->fetch_add(millis); }
    [[nodiscard]] std::string text() const { return std::to_string(millis_->load()); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> millis_;
};

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = search_cache::SearchCacheDb::open(dir.path(), clock.clock());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        cache = std::move(*opened);
    }

    [[nodiscard]] std::filesystem::path db_path() const { return dir.path() / search_cache::database_file_name; }

    // A separate connection to the cache file.
    search_cache::Connection& raw() {
        if (!raw_) {
            auto opened = search_cache::Connection::open(db_path().string());
            EXPECT_TRUE(opened.has_value());
            raw_.emplace(std::move(*opened));
            // SQLite switches foreign keys on per connection, so without this line, edits made
            // here could leave broken references.
            EXPECT_TRUE(raw_->execute("PRAGMA foreign_keys = ON").has_value());
        }
        return *raw_;
    }

    void sql(const std::string& statement) {
        auto done = raw().execute(statement);
        ASSERT_TRUE(done.has_value()) << done.error();
    }

    [[nodiscard]] std::int64_t count(const std::string& query) {
        auto value = raw().query_int64(query);
        EXPECT_TRUE(value.has_value()) << (value ? "" : value.error());
        // No real count is -1, so a failed query also fails the caller's comparison.
        return value.value_or(-1);
    }

    [[nodiscard]] std::string text(const std::string& query) {
        auto statement = raw().prepare(query);
        EXPECT_TRUE(statement.has_value());
        auto row = statement->step();
        EXPECT_TRUE(row.has_value() && *row) << query;
        auto value = statement->column_text(0);
        EXPECT_TRUE(value.has_value());
        return value.value_or("");
    }

    // Declared first and so destroyed last, after the members cache and raw_ have let go of the
    // file inside.
    TempDir dir;
    ManualClock clock;
    std::shared_ptr<search_cache::SearchCacheDb> cache;

private:
    std::optional<search_cache::Connection> raw_;
};

}  // namespace gs::testing
