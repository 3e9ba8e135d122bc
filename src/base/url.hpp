#pragma once
// Absolute URL parsing (RFC 3986), shared wherever an address is checked.
#include <expected>
#include <string>
#include <string_view>

namespace gs::base {

struct Url {
    std::string scheme;  // lower-case, without ':'
    std::string host;    // lower-case; empty when the address has no authority (mailto:)
    int port = -1;       // -1: none given
    std::string path;
    std::string query;  // without '?'
    std::string fragment;
};

// Fails with the parser's text for relative or malformed addresses.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view text);

// The value of one hexadecimal digit of a percent escape; -1 for any other character.
[[nodiscard]] int hex_digit_value(char c);

// A reference (such as a Location header) resolved against an absolute base
// address; the parser's text when either cannot be read.
[[nodiscard]] std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace gs::base
