#pragma once
// Asking the update endpoints for the manifest, and the redirect rule every
// request of the updater follows.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.hpp"
#include "updater/update_manifest.hpp"

namespace gs::updater {

// 20-second time-out per request, no User-Agent.
[[nodiscard]] std::expected<http::Client, std::string> updater_client();

// The limits of an archive's download: a transfer slower than the low speed
// for its time is stalled and ends, and none lasts past the total.
struct DownloadLimits {
    std::chrono::milliseconds total = std::chrono::minutes(30);
    std::chrono::milliseconds connect = std::chrono::seconds(20);
    http::LowSpeed low_speed{.bytes_per_second = 1024, .time = std::chrono::seconds(30)};
};

// The one rule for every address the updater asks (manifest, redirect,
// archive): an absolute https address with a host, or plain http on the
// loopback interface.
[[nodiscard]] bool is_updater_address(std::string_view url);

// Whether a redirect from `from` to `to` may be followed: `to` is an updater
// address, and never plain http after https.
[[nodiscard]] bool redirect_allowed(std::string_view from, std::string_view to);

// Sends `request` following at most 10 redirects by `redirect_allowed`; a
// refused one fails as too many would. The response's address is the last one asked.
[[nodiscard]] std::expected<http::Response, http::Error> send_following_redirects(const http::Client& client,
                                                                                  http::Request request);

struct FetchedManifest {
    UpdaterManifest manifest;
    std::string url;           // the endpoint asked
    std::string response_url;  // where the manifest came from, after any redirect
};

// Whether a manifest that was read can be used; a refusal (its text says
// which field is wrong) counts as an unreadable manifest.
using ManifestCheck = std::function<std::expected<void, std::string>(const FetchedManifest&)>;

// A longer manifest answer is unreadable (a manifest is a few KB).
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;

// The failure of a fetch from no endpoint at all.
inline constexpr std::string_view no_manifest_text = "No se pudo leer latest.json del updater.";

// The first endpoint that answers a readable manifest `usable` accepts, each
// asked once, in order; the last endpoint's failure otherwise.
[[nodiscard]] std::expected<FetchedManifest, std::string> fetch_updater_manifest(
    const http::Client& client, const std::vector<std::string>& endpoints, const ManifestCheck& usable = {});

}  // namespace gs::updater
