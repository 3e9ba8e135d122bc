#pragma once
// The one client of the product's catalog server.
//
// Every request is a POST of a JSON body to a path under the server's base
// address, authorized with "Bearer " and the signed-in user's account token.
// The base address comes from the pages, so only http and https addresses
// are taken; the HTTP client never hands the Authorization header on through
// a redirect to another host or port.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "http/http_client.hpp"

namespace gs::catalog {

// The base address with surrounding white space and then every trailing "/"
// removed.
[[nodiscard]] std::string trim_catalog_base(std::string_view address);

// The trimmed base address of an http or https server; otherwise the text
// shown to the user, before anything is sent.
[[nodiscard]] std::expected<std::string, std::string> catalog_server_base(std::string_view address);

// The largest answer read; past it the request fails with a text naming the limit.
inline constexpr std::size_t kCatalogMaxBodyBytes = 32U * 1024U * 1024U;

// A failure to read the server's answer (`Response::bytes`) in words: an
// answer past the limit says it was the catalog server's.
[[nodiscard]] std::string catalog_answer_failure(const http::Error& error);

class CatalogServerClient {
public:
    // The run's HTTP client (shared, not copied) and the pages' base address.
    [[nodiscard]] static std::expected<CatalogServerClient, std::string> create(http::Client client,
                                                                                std::string_view address);

    // POST {base}{path_and_query} with `body` (JSON text) and the bearer token.
    // The HTTP client's own answer or failure, for the caller to word.
    [[nodiscard]] std::expected<http::Response, http::Error> post(std::string_view path_and_query,
                                                                  std::string_view token, std::string body) const;

    [[nodiscard]] const std::string& base() const { return base_; }

private:
    CatalogServerClient(http::Client client, std::string base) : client_(std::move(client)), base_(std::move(base)) {}

    http::Client client_;
    std::string base_;
};

}  // namespace gs::catalog
