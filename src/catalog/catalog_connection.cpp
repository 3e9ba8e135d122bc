/*
 * Opens the catalog database connection with certificate settings worked out beforehand.
 * connect_catalog parses the connection string, make_pg_tls derives the root certificate and the
 * ordered sslmode list from it and the environment, and each mode is then tried until one
 * connects.
 */
#include "catalog/catalog_connection.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace gs::catalog {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the fallbacks in the callers apply.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> option(const std::vector<std::pair<std::string, std::string>>& options,
                                  std::string_view keyword) {
    for (const auto& [key, value] : options) {
        // Empty values are passed over, so "sslmode=" falls through to the environment just as a
        // missing key does.
        if (key == keyword && !value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string system_trust_store() { return environment("SSL_CERT_FILE").value_or(kSystemBundle); }

std::vector<std::string> catalog_tls_attempts(std::string_view sslmode) {
    if (sslmode == "disable") {
        return {"disable"};
    }
    if (sslmode == "allow") {
        return {"disable", "verify-full"};
    }
    if (sslmode == "prefer") {
        return {"verify-full", "disable"};
    }
    if (sslmode == "require" || sslmode == "verify-ca" || sslmode == "verify-full") {
        return {"verify-full"};
    }
    return {std::string(sslmode)};
}

PgTls make_pg_tls(const std::vector<std::pair<std::string, std::string>>& options) {
    std::string sslmode = option(options, "sslmode").or_else([] { return environment("PGSSLMODE"); }).value_or("");
    if (sslmode.empty()) {
        // requiressl counts only when neither the options nor PGSSLMODE gave a mode; "1" then
        // leads to the single attempt verify-full.
        sslmode = option(options, "requiressl") == "1" ? "require" : "prefer";
    }
    std::string root =
        option(options, "sslrootcert").or_else([] { return environment("PGSSLROOTCERT"); }).value_or("system");
    // Reached both by default and when the user writes "system" themselves; either way it becomes
    // a file path.
    if (root == "system") {
        root = system_trust_store();
    }
    return {std::move(root), catalog_tls_attempts(sslmode)};
}

std::expected<PgConnection, PgError> connect_catalog(std::string_view dsn) {
    auto options = parse_conninfo(dsn);
    if (!options) {
        return std::unexpected(PgError::client(std::move(options.error())));
    }
    const PgTls tls = make_pg_tls(*options);
    std::vector<std::pair<std::string, std::string>> overrides = {{"sslrootcert", tls.root_certificate}};
    std::vector<std::string> failures;
    for (const auto& mode : tls.sslmodes) {
        // The mode is added for one attempt and popped again, so the next attempt does not carry
        // two sslmode entries, while sslrootcert stays throughout.
        overrides.emplace_back("sslmode", mode);
        auto connection = PgConnection::connect(dsn, overrides);
        overrides.pop_back();
        if (connection) {
            return connection;
        }
        // With "prefer", two attempts failing with the same text report it once; different texts
        // "A" and "B" become "A; B".
        if (std::ranges::find(failures, connection.error().text) == failures.end()) {
            failures.push_back(std::move(connection.error().text));
        }
    }
    std::string text;
    for (const auto& failure : failures) {
        text += text.empty() ? failure : "; " + failure;
    }
    return std::unexpected(PgError::client(std::move(text)));
}

}  // namespace gs::catalog
