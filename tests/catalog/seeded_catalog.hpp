#pragma once
// A test on the seeded catalog: one connection to the plain test server,
// opened before each test.
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "catalog/catalog_connection.hpp"
#include "support/pg_test_server.hpp"

namespace gs::testing {

class SeededCatalogTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        auto connection = gs::catalog::connect_catalog(server.dsn());
        ASSERT_TRUE(connection) << connection.error().text;
        db_.emplace(std::move(*connection));
    }

    std::optional<gs::catalog::PgConnection> db_;
};

}  // namespace gs::testing
