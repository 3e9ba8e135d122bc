#pragma once
// The PostgreSQL servers the test command starts (scripts/test.sh): one
// plain, one that speaks only TLS, both on 127.0.0.1 with the seeded catalog.
// Tests built on `PgTest` skip without them, or fail when GS_REQUIRE_PG is
// set (as the test command sets it).
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace gs::testing {

struct PgTestServer {
    std::string port;
    std::string tls_port;
    std::string user;
    std::string password;
    std::string database;
    std::string ca;        // signed the TLS server's certificate
    std::string other_ca;  // signed nothing of ours

    [[nodiscard]] static std::optional<PgTestServer> from_environment() {
        const auto get = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
        };
        auto port = get("GS_PG_PORT");
        if (!port) {
            return std::nullopt;
        }
        return PgTestServer{*port,
                            get("GS_PG_TLS_PORT").value_or(""),
                            get("GS_PG_USER").value_or(""),
                            get("GS_PG_PASSWORD").value_or(""),
                            get("GS_PG_DATABASE").value_or(""),
                            get("GS_PG_CA").value_or(""),
                            get("GS_PG_OTHER_CA").value_or("")};
    }

    // The plain server, key=value form; `extra` is appended.
    [[nodiscard]] std::string dsn(std::string_view extra = "") const {
        return "host=127.0.0.1 port=" + port + " user=" + user + " password=" + password + " dbname=" + database + " " +
               std::string(extra);
    }
    // The TLS server under the name its certificate carries.
    [[nodiscard]] std::string tls_dsn(std::string_view extra = "") const {
        return "host=localhost hostaddr=127.0.0.1 port=" + tls_port + " user=" + user + " password=" + password +
               " dbname=" + database + " " + std::string(extra);
    }
};

class PgTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = PgTestServer::from_environment();
        if (!found) {
            if (std::getenv("GS_REQUIRE_PG") != nullptr) {
                FAIL() << "GS_REQUIRE_PG is set but no PostgreSQL server was given (GS_PG_PORT)";
            }
            GTEST_SKIP() << "no PostgreSQL server (run the tests through scripts/test.sh)";
        }
        server = *found;
        // The system trust store of these tests is the test CA.
        trust(server.ca);
    }

    static void trust(const std::string& ca_file) { ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1); }

    PgTestServer server;
};

}  // namespace gs::testing
