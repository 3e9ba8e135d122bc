/*
 * Checks the catalog server's base address once, when a client is created, then joins paths to it
 * for authorized JSON posts. catalog_server_base trims and validates, create keeps the result, and
 * post relies on it without checking again.
 */
#include "catalog/catalog_server_client.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"

namespace gs::catalog {

namespace {

constexpr std::string_view kNotHttp =
    "La direccion del catalogo remoto no es valida (solo se admiten direcciones http o https): ";
constexpr std::string_view kTooLarge = "el catalogo remoto envio una respuesta demasiado grande (mas de ";

}  // namespace

std::string trim_catalog_base(std::string_view address) {
    std::string_view trimmed = base::trim(address);
    // Paths are appended to the base as they are, so the trailing slashes go here: "base//" ends
    // as "base", and an address made of slashes alone ends empty and is refused by
    // catalog_server_base.
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    return std::string(trimmed);
}

std::string catalog_answer_failure(const http::Error& error) {
    // Only the size failure is reworded, with the limit taken from the error itself; other
    // failures keep the HTTP client's message.
    if (error.kind() == http::ErrorKind::too_large) {
        return std::string(kTooLarge).append(http::size_text(error.limit())).append(")");
    }
    return error.message();
}

std::expected<std::string, std::string> catalog_server_base(std::string_view address) {
    std::string base = trim_catalog_base(address);
    auto url = base::parse_url(base);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
        return std::unexpected(std::string(kNotHttp).append(base));
    }
    return base;
}

std::expected<CatalogServerClient, std::string> CatalogServerClient::create(http::Client client,
                                                                            std::string_view address) {
    auto base = catalog_server_base(address);
    if (!base) {
        return std::unexpected(std::move(base.error()));
    }
    return CatalogServerClient(std::move(client), std::move(*base));
}

std::expected<http::Response, http::Error> CatalogServerClient::post(std::string_view path_and_query,
                                                                     std::string_view token, std::string body) const {
    auto request = http::Request::post(base_ + std::string(path_and_query));
    request.header("Authorization", "Bearer " + std::string(token));
    request.json_body(std::move(body));
    // The limit is set on each request, so it holds whatever client was passed to create.
    request.max_body_bytes = kCatalogMaxBodyBytes;
    return client_.send(request);
}

}  // namespace gs::catalog
