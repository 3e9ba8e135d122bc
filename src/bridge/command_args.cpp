/*
 * Builds the decoders that turn a command call into typed arguments, and words their rejections.
 * Each factory returns an Arg whose function runs later, for each call, so a decoder that needs a
 * key keeps its own copy. Payload decoders look the key up through payload_value, hand the value
 * to a reader and wrap the reader's reason with invalid_args.
 */
#include "bridge/command_args.hpp"

namespace gs::bridge {

std::string invalid_args(const CallContext& context, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(context.call.name).append("`: ").append(reason);
    return text;
}

// The pointer leads into the call's own payload, so it is good only as long as that call. A null
// under the key counts as present and is returned.
std::expected<const base::Json*, std::string> payload_value(const CallContext& context, std::string_view key) {
    const auto& name = context.call.name;
    if (context.call.bytes_payload) {
        std::string reason = "command " + name + " expected a value for key ";
        reason.append(key).append(" but the IPC call used a bytes payload");
        return std::unexpected(invalid_args(context, key, reason));
    }
    const auto& payload = context.call.payload;
    // An array or a scalar payload has no keys and falls through to the missing-key reason.
    if (payload.is_object()) {
        if (auto it = payload.find(key); it != payload.end()) {
            return &*it;
        }
    }
    std::string reason = "command " + name + " missing required key ";
    reason.append(key);
    return std::unexpected(invalid_args(context, key, reason));
}

Arg<std::string> calling_window() {
    return {[](const CallContext& context) -> std::expected<std::string, std::string> {
        return context.call.window_label;
    }};
}

Arg<std::string> text(std::string_view key) {
    // The reader supplies only the reason; payload_arg adds the key and the command name.
    return payload_arg<std::string>(key, [](const base::Json& value) { return base::read_string(value); });
}

Arg<std::optional<std::string>> optional_text(std::string_view key) {
    return {
        [key = std::string(key)](const CallContext& context) -> std::expected<std::optional<std::string>, std::string> {
            auto value = payload_value(context, key);
            if (!value) {
                // payload_value fails both for a bytes payload and for a missing key. Only the
                // second means absent, so the flag is tested again to tell them apart.
                if (context.call.bytes_payload) {
                    return std::unexpected(std::move(value.error()));
                }
                return std::nullopt;  // absent
            }
            if ((*value)->is_null()) {
                return std::nullopt;
            }
            auto decoded = base::read_string(**value);
            if (!decoded) {
                return std::unexpected(invalid_args(context, key, decoded.error()));
            }
            return std::move(*decoded);
        }};
}

Arg<std::int64_t> integer(std::string_view key) {
    return payload_arg<std::int64_t>(key, [](const base::Json& value) { return base::read_i64(value); });
}

Arg<bool> boolean(std::string_view key) {
    return payload_arg<bool>(key, [](const base::Json& value) { return base::read_bool(value); });
}

Arg<std::vector<std::string>> text_list(std::string_view key) {
    return payload_arg<std::vector<std::string>>(key,
                                                 [](const base::Json& value) { return base::read_string_list(value); });
}

Arg<std::vector<std::int64_t>> integer_list(std::string_view key) {
    return payload_arg<std::vector<std::int64_t>>(key,
                                                  [](const base::Json& value) { return base::read_i64_list(value); });
}

// The reason names neither key nor command, since record_list runs this inside payload_arg, which
// adds both.
std::expected<void, std::string> expect_sequence(const base::Json& value) {
    if (!value.is_array()) {
        return std::unexpected(base::invalid_type(value, "a sequence"));
    }
    return {};
}

// For key `cache` on `delete_saved_search` the text begins "state not managed for field `cache` on
// command `delete_saved_search`".
std::string state_not_managed(const CallContext& context, std::string_view key) {
    std::string text = "state not managed for field `";
    text.append(key)
        .append("` on command `")
        .append(context.call.name)
        .append("`. You must call `.manage()` before using this command");
    return text;
}

}  // namespace gs::bridge
