#pragma once
// Opening the catalog connection of a search run.
//
// The connection string is the user's own (URI or key=value form). Whenever
// the session uses TLS, the server's certificate chain and host name are
// verified against the system trust store; how each sslmode value behaves
// follows from that (see `catalog_tls_attempts`).
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/pg_connection.hpp"

namespace gs::catalog {

// The trust store file: $SSL_CERT_FILE when set (OpenSSL's override of the
// system default), else the system's CA bundle.
[[nodiscard]] std::string system_trust_store();

// The sslmode values libpq is asked for, in order, for the connection
// string's own sslmode (or $PGSSLMODE, or "prefer" when neither says one):
// "disable" -> {disable}; "allow" -> {disable, verify-full};
// "prefer" -> {verify-full, disable}; "require", "verify-ca",
// "verify-full" -> {verify-full}. Any other value is handed on as it is, so
// that libpq names the fault.
[[nodiscard]] std::vector<std::string> catalog_tls_attempts(std::string_view sslmode);

// The TLS set-up of a catalog session from the options of its connection
// string: the root of trust (the user's own sslrootcert, else the system
// trust store) and the sslmode values to try in order.
struct PgTls {
    std::string root_certificate;
    std::vector<std::string> sslmodes;
};
[[nodiscard]] PgTls make_pg_tls(const std::vector<std::pair<std::string, std::string>>& options);

// Connects with the connection string and the TLS set-up of `make_pg_tls`,
// trying each sslmode until one connects. The texts of every failed
// attempt, joined with "; " (each distinct text once), when none connects;
// like every connection text, they hold no part of the connection string.
[[nodiscard]] std::expected<PgConnection, PgError> connect_catalog(std::string_view dsn);

}  // namespace gs::catalog
