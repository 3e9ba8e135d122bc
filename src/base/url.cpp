/*
 * Splits absolute addresses into parts and resolves references against a base, leaving the grammar
 * to GLib. Input is screened for unwanted characters, then copied into terminated strings for the
 * C calls, and GLib's error text becomes the failure. Percent escapes in path, query and fragment
 * stay encoded.
 */
#include "base/url.hpp"

#include <algorithm>

#include <glib.h>

#include "base/unicode.hpp"

namespace gs::base {

std::expected<Url, std::string> parse_url(std::string_view text) {
    // Raw blanks and control characters never belong in an address; refusing
    // them here keeps "https://a b" from slipping past a scope check.
    if (std::ranges::any_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return std::unexpected(std::string("invalid URL: it contains white space or a control character"));
    }
    // The C call needs a terminating NUL, which a view need not have. A NUL inside the text was
    // refused above, so nothing is cut off.
    const std::string owned(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (uri == nullptr) {
        std::string message = error != nullptr ? error->message : "invalid URL";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    // GLib gives null for a part that is absent; absent and empty parts both end up as empty
    // strings.
    auto text_of = [](const char* value) { return value != nullptr ? std::string(value) : std::string(); };
    Url url;
    // Scheme and host compare without case.
    url.scheme = base::to_lower(text_of(g_uri_get_scheme(uri)));
    url.host = base::to_lower(text_of(g_uri_get_host(uri)));
    url.port = g_uri_get_port(uri);
    url.path = text_of(g_uri_get_path(uri));
    url.query = text_of(g_uri_get_query(uri));
    url.fragment = text_of(g_uri_get_fragment(uri));
    // The getters return pointers owned by uri, so it is released only after the parts are copied.
    g_uri_unref(uri);
    return url;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
    // A plain space passes here, while parse_url refuses it.
    if (std::ranges::any_of(reference, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return std::unexpected(std::string("invalid URL: it contains a control character"));
    }
    const std::string owned_base(base);
    const std::string owned_reference(reference);
    GError* error = nullptr;
    char* resolved = g_uri_resolve_relative(owned_base.c_str(), owned_reference.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (resolved == nullptr) {
        std::string message = error != nullptr ? error->message : "invalid URL";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    std::string out(resolved);
    // The resolved string belongs to the caller and must be freed with g_free once copied.
    g_free(resolved);
    return out;
}

}  // namespace gs::base
