/*
 * Looks up arguments in a plugin call's JSON and converts them to typed values, turning a missing
 * key or an unusable value into the error text for the page. The string and number readers both go
 * through required first, then through a base reader whose own error becomes the reason.
 */
#include "framework/plugin_args.hpp"

namespace gs::framework {
namespace {

std::string invalid(const PluginCall& call, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(reason);
}

std::expected<const base::Json*, std::string> required(const PluginCall& call, std::string_view key) {
    if (const auto* value = find_arg(call, key)) {
        return value;
    }
    // The reason names the command again: a missing `url` of `open` ends in "command open missing
    // required key url".
    return std::unexpected(invalid(call, key, "command " + call.command + " missing required key " + std::string(key)));
}

}  // namespace

const base::Json* find_arg(const PluginCall& call, std::string_view key) { return base::member(call.args, key); }

std::expected<std::string, std::string> string_arg(const PluginCall& call, std::string_view key) {
    auto value = required(call, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto text = base::read_string(**value);
    if (!text) {
        return std::unexpected(invalid(call, key, text.error()));
    }
    return text;
}

std::expected<std::uint32_t, std::string> u32_arg(const PluginCall& call, std::string_view key) {
    auto value = required(call, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto number = base::read_u32(**value);
    if (!number) {
        return std::unexpected(invalid(call, key, number.error()));
    }
    return number;
}

// An absent label and an explicit null both mean the calling window. Any other value must pass
// string_arg, so a bad one is an error and not a fallback.
std::expected<std::string, std::string> label_arg(const PluginCall& call) {
    const auto* value = find_arg(call, "label");
    if (value == nullptr || value->is_null()) {
        return call.window_label;
    }
    return string_arg(call, "label");
}

}  // namespace gs::framework
