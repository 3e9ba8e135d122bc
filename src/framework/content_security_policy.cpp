/*
 * Adds script sources to a policy by splitting it into directives, extending one of them and
 * joining the list again.
 */
#include "framework/content_security_policy.hpp"

#include "base/unicode.hpp"

#include <algorithm>
#include <vector>

namespace gs::framework {
namespace {

// Directive names compare without case.
bool names_directive(std::string_view directive, std::string_view name) {
    return base::to_lower(directive.substr(0, directive.find_first_of(" \t"))) == name;
}

}  // namespace

std::string with_script_sources(std::string_view policy, std::span<const std::string> sources) {
    std::vector<std::string> directives;
    std::size_t start = 0;
    // The last directive ends at the policy's size, so `start` becomes size + 1 and the loop
    // stops. Empty pieces, as after a trailing semicolon, are dropped.
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        if (auto d = base::trim(policy.substr(start, end - start)); !d.empty()) {
            directives.emplace_back(d);
        }
        start = end + 1;
    }
    auto script =
        std::ranges::find_if(directives, [](const std::string& d) { return names_directive(d, "script-src"); });
    if (script == directives.end()) {
        // Scripts fell back to default-src; keep that meaning. Without either,
        // scripts were unrestricted and hashes would only restrict them.
        auto fallback =
            std::ranges::find_if(directives, [](const std::string& d) { return names_directive(d, "default-src"); });
        if (fallback == directives.end()) {
            return std::string(policy);
        }
        // "default-src 'self'" gives "script-src 'self'", and default-src itself stays for the
        // other resource kinds. The iterator is taken after `push_back`, which may move the
        // elements and invalidate earlier ones.
        directives.push_back("script-src" + fallback->substr(std::string_view("default-src").size()));
        script = std::prev(directives.end());
    }
    // With no sources this adds nothing, but a script-src derived above is still part of the
    // result.
    for (const auto& source : sources) {
        *script += " ";
        *script += source;
    }
    std::string text;
    for (const auto& d : directives) {
        if (!text.empty()) {
            text += "; ";
        }
        text += d;
    }
    return text;
}

}  // namespace gs::framework
