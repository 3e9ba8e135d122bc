// Today's catalog statement against the statement as first written, on the
// seeded catalog: for every filter set, sort, mode and batch, the same
// columns of the same types and the same cells in the same order.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "catalog/keyset_batches.hpp"
#include "catalog_statement_oracle.hpp"
#include "seeded_catalog.hpp"
#include "support/catalog_filters.hpp"
#include "support/pg_test_server.hpp"

namespace {

using gs::catalog::CatalogQuery;
using gs::search::SearchFilters;

// A result as plain values: column names and types, then every cell.
struct Table {
    // Names and types are kept apart from the cells, so that two results without rows can still
    // differ.
    std::vector<std::string> columns;
    std::vector<unsigned> types;
    // nullopt stands for NULL, which keeps it distinct from an empty text.
    std::vector<std::vector<std::optional<std::string>>> rows;

    // Compares member by member; rows are compared in order, so the same rows in another order are
    // unequal.
    friend bool operator==(const Table&, const Table&) = default;
};

// Copies everything out of the result, so the table does not depend on the result's lifetime.
Table table_of(const gs::catalog::PgResult& result) {
    Table table;
    for (int c = 0; c < result.columns(); ++c) {
        table.columns.push_back(result.column_name(c));
        table.types.push_back(result.column_type(c));
    }
    for (int r = 0; r < result.rows(); ++r) {
        auto& row = table.rows.emplace_back();
        for (int c = 0; c < result.columns(); ++c) {
            const char* cell = result.cell(r, c);
            // The length comes from the result rather than from a search for a terminator. A null
            // pointer means SQL NULL.
            row.push_back(cell != nullptr ? std::optional<std::string>(std::string(cell, result.cell_length(r, c)))
                                          : std::nullopt);
        }
    }
    return table;
}

// A batch read by several statements as one table (none: no columns).
Table table_of(const gs::catalog::CatalogBatch& batch) {
    // Rows are appended in the order of the parts, which is the order the batch was read in. Each
    // part brings its own column names and types; those of the last part remain.
    Table table;
    for (const auto& part : batch.parts()) {
        Table one = table_of(part);
        table.columns = std::move(one.columns);
        table.types = std::move(one.types);
        for (auto& row : one.rows) {
            table.rows.push_back(std::move(row));
        }
    }
    return table;
}

// The release ids of a table, to show which rows differ.
std::string ids_of(const Table& table) {
    // Used in failure messages only. It relies on release_id being the first selected column, as
    // it is in the oracle's statement.
    std::string out;
    for (const auto& row : table.rows) {
        // The comma goes before every entry but the first, giving for example 14,1,2.
        out += (out.empty() ? "" : ",") + row.front().value_or("NULL");
    }
    return out;
}

// Holds no expected ids, unlike the cases of the seed test: the oracle's answer for the same
// filters is the expectation.
struct FilterSet {
    const char* name;
    void (*set)(SearchFilters&);
    friend void PrintTo(const FilterSet& c, std::ostream* os) { *os << c.name; }
};

// Both modes: the catalog-only run (market filters, lists) and the hybrid
// one (neither).
struct Mode {
    // Passed as market_filters to today's statement and as include_market_filters to the oracle,
    // so both sides always run in the same mode.
    bool market;
    bool lists;
};
// Only two of the four combinations are covered: both on, or both off.
constexpr Mode kModes[] = {{true, true}, {false, false}};

// For {250, 500} the filler set is large enough to give a last, short batch: at least 612 rows
// match, of 614 in the catalog. For small sets the same entry lies past the end, and both sides
// must then return no rows but equal columns.
struct Batch {
    std::int64_t limit;
    std::int64_t offset;
};
// Whole batches, a batch across the end, and small ones inside and across
// the 250-row boundary.
constexpr Batch kBatches[] = {{250, 0}, {250, 250}, {250, 500}, {7, 0}, {7, 5}, {7, 246}, {1, 12}};

class StatementMatchesOracle : public gs::testing::SeededCatalogTest, public testing::WithParamInterface<FilterSet> {
protected:
    // Runs one statement and copies its result. A failure is recorded with the statement's text
    // and gives an empty table; two failures would compare equal, but the test has already failed
    // by then.
    Table run(const CatalogQuery& query) {
        auto result = db_->query_texts(query.sql, query.params);
        EXPECT_TRUE(result) << (result ? "" : result.error().text) << "\n" << query.sql;
        return result ? table_of(*result) : Table{};
    }
};

// For each filter set this makes 3 sorts × 2 modes × 7 batches, 42 comparisons, each running both
// statements with the same filters.
TEST_P(StatementMatchesOracle, SameRowsColumnsAndOrder) {
    for (const char* sort : {"relevance", "year", "added"}) {
        // The filters are rebuilt for each sort. The set is applied last and changes only what it
        // names, so the sort chosen here stays.
        SearchFilters f = gs::testing::catalog_filters();
        f.sort_by = sort;
        GetParam().set(f);
        for (const Mode mode : kModes) {
            for (const Batch batch : kBatches) {
                const Table expected = run(gs::testing::oracle_catalog_query(f, mode.market, batch.limit,
                                                                             batch.offset, mode.lists));
                const Table actual = run(gs::catalog::build_catalog_search_query(
                    f, {.market_filters = mode.market, .list_columns = mode.lists}, batch.limit, batch.offset));
                // Not fatal, so one run shows every combination that differs, with the ids from
                // both sides.
                EXPECT_EQ(actual, expected) << "sort " << sort << ", market " << mode.market << ", limit "
                                            << batch.limit << ", offset " << batch.offset << "\nours:   "
                                            << ids_of(actual) << "\noracle: " << ids_of(expected);
            }
        }
    }
}

// A run reads one cursor 250 rows at a time; a resumed one starts it past
// the rows it had. Batch by batch, the oracle's OFFSET batches.
TEST_P(StatementMatchesOracle, RunCursorGivesTheOracleBatches) {
    for (const char* sort : {"relevance", "year", "added"}) {
        SearchFilters f = gs::testing::catalog_filters();
        f.sort_by = sort;
        GetParam().set(f);
        for (const Mode mode : kModes) {
            // 0 is a fresh run, 250 a run resumed after one full batch, and 3 a start that matches
            // no batch boundary, which shifts every later batch by three rows.
            for (const std::int64_t start : {0, 250, 3}) {
                const CatalogQuery query = gs::catalog::build_catalog_run_query(
                    f, {.market_filters = mode.market, .list_columns = mode.lists}, start);
                // Opened once per start and read to its end, so its position carries over from
                // fetch to fetch.
                auto cursor = db_->open_cursor(query.sql, query.params);
                ASSERT_TRUE(cursor) << cursor.error().text << "\n" << query.sql;
                for (std::int64_t offset = start;; offset += 250) {
                    auto rows = cursor->fetch(250);
                    ASSERT_TRUE(rows) << rows.error().text;
                    const Table actual = table_of(*rows);
                    const Table expected =
                        run(gs::testing::oracle_catalog_query(f, mode.market, 250, offset, mode.lists));
                    // Fatal, unlike the check in the test above: once a batch differs, those after
                    // it would only repeat the difference.
                    ASSERT_EQ(actual, expected) << "sort " << sort << ", market " << mode.market << ", start "
                                                << start << ", offset " << offset << "\nours:   " << ids_of(actual)
                                                << "\noracle: " << ids_of(expected);
                    // Checked after the comparison, so the empty fetch at the end is also held
                    // against the oracle, columns and types included.
                    if (actual.rows.empty()) {
                        break;
                    }
                }
            }
        }
    }
}

// The hybrid reads its candidates batch by batch, each batch read by
// statements of its own that start after the last row read, year by year.
// Small batches cut through rows of one year and cross years.
TEST_P(StatementMatchesOracle, KeysetBatchesGiveTheOracleBatches) {
    for (const char* sort : {"relevance", "year", "added"}) {
        SearchFilters f = gs::testing::catalog_filters();
        f.sort_by = sort;
        GetParam().set(f);
        for (const Mode mode : kModes) {
            // With 7 the default set's 12 rows come as 7 and 5; with 250 they fit in one short
            // batch.
            for (const std::int64_t size : {250, 7}) {
                // Declared before batches because the callback keeps a reference to it. It carries
                // the database's error text out to the assertion below, which sees only that the
                // batch failed.
                std::string failed;
                // The object builds the statements and remembers the last row read; the callback
                // only runs what it is given. One object must therefore serve all batches of a
                // run.
                gs::catalog::KeysetBatches batches(
                    f, {.market_filters = mode.market, .list_columns = mode.lists},
                    [&](const CatalogQuery& query) {
                        auto rows = db_->query_texts(query.sql, query.params);
                        if (!rows) {
                            failed = rows.error().text + "\n" + query.sql;
                        }
                        // The failure is also passed back, so that next can report it.
                        return rows;
                    });
                for (std::int64_t offset = 0;; offset += size) {
                    auto batch = batches.next(size);
                    ASSERT_TRUE(batch) << failed;
                    // The offset grows by the full size each time, which is right because the loop
                    // goes on only after a full batch.
                    const Table expected =
                        run(gs::testing::oracle_catalog_query(f, mode.market, size, offset, mode.lists));
                    Table actual = table_of(*batch);
                    // A batch read by no statement has no column names or types to compare. Taking
                    // the oracle's leaves the rows as the only test: the oracle must have none
                    // either.
                    if (batch->parts().empty()) {
                        actual.columns = expected.columns;
                        actual.types = expected.types;
                    }
                    ASSERT_EQ(actual, expected)
                        << "sort " << sort << ", market " << mode.market << ", size " << size << ", offset " << offset
                        << "\nours:   " << ids_of(actual) << "\noracle: " << ids_of(expected);
                    // Fewer rows than asked for means the end. When the total is an exact multiple
                    // of the size, the last batch is an empty one.
                    if (batch->rows() < size) {
                        // Asking again after the end must give an empty batch, not start over or
                        // return rows that were missed.
                        ASSERT_EQ(batches.next(size)->rows(), 0) << "rows after a short batch";
                        break;
                    }
                }
            }
        }
    }
}

// The filler releases (year 1900) join in where a set reaches back to 1900,
// so that batches cross.
void with_filler(SearchFilters& f) { f.year_start = 1900; }

// The names become test names, so they must be unique within this list. Sets without the filler
// match few rows and test conditions; those with it also test batch boundaries.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatementMatchesOracle,
    testing::Values(
        FilterSet{"Defaults", [](SearchFilters&) {}},
        FilterSet{"WithFiller", with_filler},
        FilterSet{"OneYear",
                  [](SearchFilters& f) {
                      // With a single year, the default order rests on the release id alone.
                      f.year_start = 1998;
                      f.year_end = 1998;
                  }},
        FilterSet{"WithoutYear", [](SearchFilters& f) { f.sin_anyo = true; }},
        FilterSet{"Countries", [](SearchFilters& f) { f.countries_selected = {"UK", "germany", "Atlantis"}; }},
        FilterSet{"ExcludedCountries",
                  [](SearchFilters& f) {
                      // The filler's country, Atlantis, is not excluded, so this set stays large
                      // and crosses batches.
                      with_filler(f);
                      f.exclude_countries = {"Japan", "UK"};
                  }},
        FilterSet{"LooseStyles", [](SearchFilters& f) { f.styles = {"Trip Hop"}; }},
        FilterSet{"StrictStyle",
                  [](SearchFilters& f) {
                      // Covers the count of distinct styles as well as the match itself.
                      f.styles = {"Techno"};
                      f.strict_style = true;
                  }},
        FilterSet{"StrictGenres",
                  [](SearchFilters& f) {
                      f.genres = {"Rock", "Jazz"};
                      f.strict_genre = true;
                  }},
        FilterSet{"Genre", [](SearchFilters& f) { f.genres = {"electronic"}; }},
        FilterSet{"ExcludedStyles",
                  [](SearchFilters& f) {
                      // Mixed letter case on purpose: the comparison ignores it.
                      with_filler(f);
                      f.exclude_styles = {"Punk", "TRIP HOP"};
                  }},
        FilterSet{"Formats", [](SearchFilters& f) { f.formats_selected = {"lp", "Cassette", "white label"}; }},
        FilterSet{"HaveWantRanges",
                  [](SearchFilters& f) {
                      // These bounds count only in the market mode. In the other mode the same set
                      // must give what the filler set gives.
                      with_filler(f);
                      f.have_min = 3;
                      f.have_max = 600;
                      f.want_max = 900;
                  }},
        FilterSet{"WantMin", [](SearchFilters& f) { f.want_min = 50; }},
        FilterSet{"Market",
                  [](SearchFilters& f) {
                      // All market limits on stock and price together, so that their combination
                      // is compared and not just each alone.
                      f.solo_en_venta = true;
                      f.max_copias_venta = 10;
                      f.precio_minimo = 4.5;
                      f.precio_maximo = 30;
                  }},
        FilterSet{"SoldOut", [](SearchFilters& f) { f.solo_sold_out = true; }},
        FilterSet{"Videos", [](SearchFilters& f) { f.youtube_status = "Si"; }},
        FilterSet{"NoVideos",
                  [](SearchFilters& f) {
                      // The video condition is dropped in the mode without market filters, so the
                      // two modes ask different questions here.
                      with_filler(f);
                      f.youtube_status = "No";
                  }},
        FilterSet{"Versions",
                  [](SearchFilters& f) {
                      // The version limit is not a market filter and applies in both modes.
                      with_filler(f);
                      f.max_versions = 2;
                  }},
        FilterSet{"Flags",
                  [](SearchFilters& f) {
                      // Like the version limit, these three exclusions hold in both modes.
                      f.exclude_various = true;
                      f.exclude_white_label = true;
                      f.exclude_no_photo = true;
                  }},
        FilterSet{"NotOnLabel", [](SearchFilters& f) { f.not_on_label_only = true; }},
        FilterSet{"NewReleases", [](SearchFilters& f) { f.new_releases_only = true; }},
        FilterSet{"Masters", [](SearchFilters& f) { f.type_selected = "Master"; }},
        FilterSet{"MastersOfOneCountry",
                  [](SearchFilters& f) {
                      // The country condition can remove a master's main release, which forces the
                      // choice of another one.
                      f.type_selected = "master";
                      f.countries_selected = {"UK"};
                  }},
        FilterSet{"MastersOfFilteredVersions",
                  [](SearchFilters& f) {
                      // With market filters, the choice per master is made among the releases that
                      // have a video and enough owners; without them, among all versions.
                      f.type_selected = "master";
                      f.youtube_status = "Si";
                      f.have_min = 10;
                  }},
        FilterSet{"MastersWithoutYear",
                  [](SearchFilters& f) {
                      // With no year to compare, the choice falls to the main release and then to
                      // the lowest id.
                      f.type_selected = "master";
                      f.sin_anyo = true;
                  }},
        FilterSet{"MastersWithFiller",
                  [](SearchFilters& f) {
                      // Combines the choice per master with the large year range.
                      with_filler(f);
                      f.type_selected = "master";
                  }},
        FilterSet{"MastersWithVersionLimit",
                  [](SearchFilters& f) {
                      // A master without a stored version count is taken to have one version, so
                      // it passes this limit.
                      f.type_selected = "master";
                      f.max_versions = 2;
                  }},
        FilterSet{"NothingMatches", [](SearchFilters& f) { f.countries_selected = {"Nowhere"}; }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
