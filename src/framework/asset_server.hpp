#pragma once
// Answers the web view's requests on the app's own scheme from the asset
// provider: the request handling without any toolkit type.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/asset_provider.hpp"

namespace gs::framework {

struct AssetRequest {
    std::string method = "GET";
    std::string path;  // may still carry a query or fragment
};

struct AssetResponse {
    int status = 200;
    std::string reason = "OK";
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    [[nodiscard]] const std::string* header(std::string_view name) const;
};

class AssetServer {
public:
    // `policy`: the content-security policy sent with every HTML page, to
    // which each page's script hashes are added.
    AssetServer(std::shared_ptr<const AssetProvider> assets, std::string policy);

    // GET and HEAD; "/x/" serves "/x/index.html"; unknown paths get the
    // export's "/404.html" with status 404.
    [[nodiscard]] AssetResponse respond(const AssetRequest& request) const;

private:
    std::shared_ptr<const AssetProvider> assets_;
    std::string policy_;
};

// The file path a request path names: query and fragment dropped,
// percent-escapes decoded, "index.html" added to a directory. Nothing for a
// path that is not absolute or has a broken escape.
[[nodiscard]] std::optional<std::string> asset_path_for(std::string_view request_path);

}  // namespace gs::framework
