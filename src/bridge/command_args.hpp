#pragma once
// Typed decoders of command arguments.
//
// Each decoder reads one argument of a call, from the payload by its
// camelCase key or from the managed state, and on failure answers the whole
// rejection text, e.g.
//   "invalid args `userId` for command `load_discogs_token`: command load_discogs_token missing required key userId"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace gs::bridge {

// What a decoder sees of one call.
struct CallContext {
    const framework::AppHandle& app;
    const framework::CommandCall& call;
};

template <class T>
struct Arg {
    using value_type = T;
    std::function<std::expected<T, std::string>(const CallContext&)> decode;
};

// "invalid args `{key}` for command `{name}`: {reason}".
[[nodiscard]] std::string invalid_args(const CallContext& context, std::string_view key, std::string_view reason);

// The payload's value under `key`; absent (or a payload that is not an
// object, or raw bytes) is the rejection.
[[nodiscard]] std::expected<const base::Json*, std::string> payload_value(const CallContext& context,
                                                                          std::string_view key);

// A payload argument read by a reader that answers the reason of a failure.
template <class T, class Read>
[[nodiscard]] Arg<T> payload_arg(std::string_view key, Read read) {
    return {[key = std::string(key), read](const CallContext& context) -> std::expected<T, std::string> {
        auto value = payload_value(context, key);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        std::expected<T, std::string> decoded = read(**value);
        if (!decoded) {
            return std::unexpected(invalid_args(context, key, decoded.error()));
        }
        return decoded;
    }};
}

[[nodiscard]] Arg<std::string> text(std::string_view key);
// Absent and null give no value.
[[nodiscard]] Arg<std::optional<std::string>> optional_text(std::string_view key);
// Only an integer token in the signed 64-bit range.
[[nodiscard]] Arg<std::int64_t> integer(std::string_view key);
[[nodiscard]] Arg<bool> boolean(std::string_view key);
[[nodiscard]] Arg<std::vector<std::string>> text_list(std::string_view key);
[[nodiscard]] Arg<std::vector<std::int64_t>> integer_list(std::string_view key);

// A record read by its own `T::deserialize(const base::Json&)`.
template <class T>
[[nodiscard]] Arg<T> record(std::string_view key) {
    return payload_arg<T>(key, [](const base::Json& value) { return T::deserialize(value); });
}

// "invalid type: {found}, expected a sequence" for a non-array.
[[nodiscard]] std::expected<void, std::string> expect_sequence(const base::Json& value);

// An array of records; the first bad element fails the argument.
template <class T>
[[nodiscard]] Arg<std::vector<T>> record_list(std::string_view key) {
    return payload_arg<std::vector<T>>(key, [](const base::Json& value) -> std::expected<std::vector<T>, std::string> {
        if (auto sequence = expect_sequence(value); !sequence) {
            return std::unexpected(std::move(sequence.error()));
        }
        std::vector<T> records;
        records.reserve(value.size());
        for (const auto& element : value) {
            auto decoded = T::deserialize(element);
            if (!decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
            records.push_back(std::move(*decoded));
        }
        return records;
    });
}

// Managed state handed to a body as `T&`.
template <class T>
class StateRef {
public:
    explicit StateRef(std::shared_ptr<T> object) : object_(std::move(object)) {}
    operator T&() const { return *object_; }  // NOLINT: bodies take the state by reference

private:
    std::shared_ptr<T> object_;
};

// The label of the window whose page made the call; never read from the payload.
[[nodiscard]] Arg<std::string> calling_window();

// "state not managed for field `{key}` on command `{name}`. ..." when the state manager lacks it.
[[nodiscard]] std::string state_not_managed(const CallContext& context, std::string_view key);

// A state argument: never read from the payload, found by its type.
template <class T>
[[nodiscard]] Arg<StateRef<T>> state(std::string_view key) {
    return {[key = std::string(key)](const CallContext& context) -> std::expected<StateRef<T>, std::string> {
        auto object = context.app.template try_state<T>();
        if (!object) {
            return std::unexpected(state_not_managed(context, key));
        }
        return StateRef<T>(std::move(object));
    }};
}

}  // namespace gs::bridge
