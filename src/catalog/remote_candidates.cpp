/*
 * Asks the catalog server for one page of candidates and gives back either the page or a text for
 * the user. The path and body are built once, then posted until an answer arrives, the send is
 * cancelled or the attempts run out. A 2xx body goes through read_candidates_page, which reads
 * every item against the field table, while another status becomes a failure at once. A failure
 * after an answer carries the HTTP status, which lets the caller tell an expired sign-in from the
 * rest.
 */
#include "catalog/remote_candidates.hpp"

#include <array>
#include <chrono>

#include "base/json_record.hpp"

namespace gs::catalog {

namespace {

using base::OrderedJson;
using base::Presence;
using C = HybridCatalogCandidate;

// The texts in sending_failure_text spell this count out as "/3", so the two have to change
// together.
constexpr int kAttempts = 3;
constexpr auto kRetryStep = std::chrono::milliseconds(1200);

constexpr std::string_view kExpired = "Tu sesion expiro. Cierra sesion y vuelve a entrar para seguir buscando.";
constexpr std::string_view kNoCandidates = "El catalogo remoto respondio, pero no devolvio candidatos validos.";

// The order counts: a candidate sent as an array is read by position, so moving an entry changes
// which value lands in which field. Only master_id and year may be absent.
constexpr std::array kCandidateFields{
    base::field<&C::release_id, OrderedJson>("release_id"),
    base::field<&C::master_id, OrderedJson>("master_id", Presence::optional),
    base::field<&C::title, OrderedJson>("title"),
    base::field<&C::artist, OrderedJson>("artist"),
    base::field<&C::year, OrderedJson>("year", Presence::optional),
    base::field<&C::country, OrderedJson>("country"),
    base::field<&C::uri, OrderedJson>("uri"),
    base::field<&C::thumb, OrderedJson>("thumb"),
};

// Null for a value that is no object as well as for an absent key, so an answer such as [1, 2] is
// treated as one without "items". The pointer reaches into `value` and lasts no longer than it
// does.
const OrderedJson* member(const OrderedJson& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    // The first of two equal keys, as the record reader would see it.
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::expected<HybridCatalogCandidate, std::string> HybridCatalogCandidate::deserialize(const OrderedJson& value) {
    return base::read_record(value, "HybridCatalogCandidate", kCandidateFields);
}

std::string candidates_path(std::int64_t offset, std::int64_t limit) {
    return "/catalog/candidates?offset=" + std::to_string(offset) + "&limit=" + std::to_string(limit);
}

// The tests are ordered: an error that counts as both a timeout and a connection failure gets the
// timeout text.
std::string sending_failure_text(const http::Error& error, int attempt) {
    const std::string n = std::to_string(attempt);
    if (error.is_timeout()) {
        return "No se pudo consultar el catalogo remoto: timeout en el intento " + n +
               "/3. El servidor respondio demasiado lento.";
    }
    if (error.is_connect()) {
        return "No se pudo consultar el catalogo remoto: fallo de conexion en el intento " + n +
               "/3. Revisa el servidor remoto o la red.";
    }
    if (error.kind() == http::ErrorKind::request) {
        return "No se pudo consultar el catalogo remoto: request invalida en el intento " + n + "/3.";
    }
    return "No se pudo consultar el catalogo remoto en el intento " + n + "/3: " + error.message();
}

std::expected<RemoteCatalogPage, std::string> read_candidates_page(std::expected<std::string_view, http::Error> body) {
    auto unreadable = [](std::string_view why) {
        return std::unexpected(
            std::string("No se pudo leer la respuesta del catalogo remoto: respuesta invalida o incompleta (")
                .append(why)
                .append(")"));
    };
    if (!body) {
        return unreadable(body.error().message());
    }
    // Repeated keys survive this parse, so that read_record can still notice one inside a
    // candidate and refuse it.
    auto document = base::parse_keeping_duplicates(*body);
    if (!document) {
        return unreadable(document.error());
    }
    const OrderedJson* items = member(*document, "items");
    // An empty array passes this test and gives a page without items, which is a success.
    if (items == nullptr || !items->is_array()) {
        return std::unexpected(std::string(kNoCandidates));
    }
    RemoteCatalogPage page;
    page.items.reserve(items->size());
    for (const auto& element : *items) {
        auto candidate = HybridCatalogCandidate::deserialize(element);
        // One unreadable candidate refuses the whole page; skipping it would shift the indexes
        // that callers store as their position.
        if (!candidate) {
            return std::unexpected(
                "No se pudieron interpretar los candidatos remotos: estructura de datos inesperada (" +
                candidate.error() + ")");
        }
        page.items.push_back(std::move(*candidate));
    }
    page.total = static_cast<std::int64_t>(page.items.size());
    if (const OrderedJson* total = member(*document, "total")) {
        if (auto value = base::read_i64(*total)) {
            page.total = *value;
        }
    }
    const OrderedJson* has_more = member(*document, "has_more");
    // The type is tested before the value is taken, so 1, "true" and an absent key all count as
    // false.
    page.has_more = has_more != nullptr && has_more->is_boolean() && has_more->get<bool>();
    return page;
}

std::expected<RemoteCatalogPage, RemoteCandidatesFailure> fetch_remote_catalog_candidates(
    const framework::AppHandle& app, const CatalogServerClient& server, std::string_view token,
    const search::SearchFilters& filters, std::int64_t offset, std::int64_t limit) {
    const std::string path = candidates_path(offset, limit);
    const std::string body = filters.serialize();
    std::string failure;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto response = server.post(path, token, body);
        if (response) {
            const int status = response->status();
            auto refused = [status](std::string text) {
                return std::unexpected(RemoteCandidatesFailure{std::move(text), status});
            };
            if (status == 401) {
                return refused(std::string(kExpired));
            }
            if (status < 200 || status > 299) {
                auto text = response->bytes();
                return refused("El catalogo remoto devolvio un error HTTP " + std::to_string(status) + ": " +
                               std::string(text ? *text : std::string_view()));
            }
            // A 2xx answer with an unreadable body fails with its own status, such as 200, and is
            // not sent again.
            auto page = read_candidates_page(response->bytes());
            if (!page) {
                return refused(std::move(page.error()));
            }
            return std::move(*page);
        }
        // Overwritten on each failed send, so the text returned after the loop tells of the last
        // attempt.
        failure = sending_failure_text(response.error(), attempt);
        if (response.error().is_cancelled()) {
            break;  // the run is ending: no attempt follows
        }
        if (attempt < kAttempts) {
            // The factor is the attempt that just failed: 1200 ms after the first, 2400 ms after
            // the second, and no wait after the third.
            app.sleep(kRetryStep * attempt);
        }
    }
    return std::unexpected(RemoteCandidatesFailure{std::move(failure), std::nullopt});
}

}  // namespace gs::catalog
