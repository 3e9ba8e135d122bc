/*
 * Turns a request into a response in three steps: check the method, map the request path to a file
 * path, then load that file or the not-found page. The file path finally used decides the MIME
 * type and, for HTML, the script hashes added to the policy header. The server changes none of its
 * own members while answering.
 */
#include "framework/asset_server.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/url.hpp"
#include "framework/content_security_policy.hpp"
#include "framework/mime_type.hpp"

namespace gs::framework {
namespace {

constexpr std::string_view not_found_page = "/404.html";

bool is_html(std::string_view path) { return mime_type_for(path).starts_with("text/html"); }

}  // namespace

// Compares names without case and gives the first match; the pointer refers into `headers`, so
// changing that vector can invalidate it.
const std::string* AssetResponse::header(std::string_view name) const {
    const auto wanted = base::to_lower(name);
    auto it = std::ranges::find_if(headers, [&](const auto& h) { return base::to_lower(h.first) == wanted; });
    return it == headers.end() ? nullptr : &it->second;
}

std::optional<std::string> asset_path_for(std::string_view request_path) {
    // Cut before decoding, so an escaped "%3F" stays part of the file name instead of starting a
    // query. With neither mark present the whole text is kept.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    if (!request_path.starts_with('/')) {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t i = 0; i < request_path.size(); ++i) {
        if (request_path[i] != '%') {
            path.push_back(request_path[i]);
            continue;
        }
        // Both digits must exist: in "/a%4" the escape starts at index 2 of 4 characters, 2 + 2 >=
        // 4, and the path is refused.
        if (i + 2 >= request_path.size() || base::hex_digit_value(request_path[i + 1]) < 0 ||
            base::hex_digit_value(request_path[i + 2]) < 0) {
            return std::nullopt;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        path.push_back(static_cast<char>(base::hex_digit_value(request_path[i + 1]) * 16 +
                                         base::hex_digit_value(request_path[i + 2])));
        i += 2;
    }
    // Tested on the decoded text, so "/x%2F" also becomes "/x/index.html".
    if (path.ends_with('/')) {
        path += "index.html";
    }
    return path;
}

AssetServer::AssetServer(std::shared_ptr<const AssetProvider> assets, std::string policy)
    : assets_(std::move(assets)), policy_(std::move(policy)) {}

AssetResponse AssetServer::respond(const AssetRequest& request) const {
    AssetResponse response;
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        response.status = 405;
        response.reason = "Method Not Allowed";
        response.mime = "text/plain; charset=utf-8";
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }

    auto path = asset_path_for(request.path);
    std::optional<std::string> body = path ? assets_->get(*path) : std::nullopt;
    if (!body) {
        response.status = 404;
        response.reason = "Not Found";
        // From here on the path names the error page, so its type and script hashes are used, not
        // those of the requested path.
        path = std::string(not_found_page);
        body = assets_->get(not_found_page);
        if (!body) {
            response.mime = "text/plain; charset=utf-8";
            response.body = head ? "" : "Not Found";
            return response;
        }
    }

    response.mime = std::string(mime_type_for(*path));
    if (is_html(*path)) {
        if (auto policy = with_script_sources(policy_, assets_->csp_hashes(*path)); !policy.empty()) {
            response.headers.emplace_back("Content-Security-Policy", std::move(policy));
        }
    }
    // The file is loaded for HEAD as well, because its presence decides the status; only the bytes
    // are left out.
    if (!head) {
        response.body = std::move(*body);
    }
    return response;
}

}  // namespace gs::framework
