/*
 * Maps a path to a content type by cutting out the last extension, lowering its case and searching
 * a fixed table.
 */
#include "framework/mime_type.hpp"

#include "base/unicode.hpp"

#include <array>
#include <string>
#include <utility>

namespace gs::framework {

std::string_view mime_type_for(std::string_view path) {
    // Route payloads (.txt) must read as text/plain: the pages' router only
    // accepts a payload of that type from a static export.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"pdf", "application/pdf"},
    }};
    const auto slash = path.rfind('/');
    // Only the last segment counts, so the dot in "v1.2/readme" is not taken for an extension.
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return "application/octet-stream";
    }
    // Text after the last dot, lower-cased because the table is: "a.min.JS" gives "js" and finds
    // the JavaScript type. A name ending in a dot gives an empty extension, which matches no row.
    const std::string ext = base::to_lower(name.substr(dot + 1));
    for (const auto& [extension, type] : types) {
        if (extension == ext) {
            // Returns a view of a literal, so it outlives both the path and the local extension
            // string.
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace gs::framework
