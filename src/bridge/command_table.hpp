#pragma once
// The application's commands: one table, matched by exact name.
//
// An entry is its name, its kind, the decoders of its arguments in the order
// they are read, and its body. The body receives the application handle and
// then the decoded values, and returns `std::expected<T, std::string>`: the
// value is the call's result (`void` answers null; `base::OrderedJson` keeps
// its key order), the error text its rejection.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/command_args.hpp"

namespace gs::bridge {

// Sync commands run on the thread that received the call; async ones are
// handed to the runtime before their arguments are read.
enum class Kind { sync, async };

template <class... T>
struct Args {
    std::tuple<Arg<T>...> decoders;
};

template <class... T>
[[nodiscard]] Args<T...> args(Arg<T>... decoders) {
    return {{std::move(decoders)...}};
}

// The decoded call: runs the body and answers the call.
using Invocation = std::function<void(const framework::CommandResponder&)>;

// A result already written as JSON text, answered as it is.
struct JsonText {
    std::string text;
};

template <class Result>
void answer(const framework::CommandResponder& responder, Result result) {
    using Value = typename Result::value_type;
    if (!result) {
        responder.reject(std::move(result.error()));
    } else if constexpr (std::is_same_v<Value, JsonText>) {
        responder.resolve_text(std::move(result->text));
    } else if constexpr (std::is_void_v<Value>) {
        responder.resolve(base::Json(nullptr));
    } else if constexpr (std::is_same_v<Value, base::OrderedJson>) {
        responder.resolve(*result);
    } else {
        responder.resolve(base::Json(std::move(*result)));
    }
}

struct Command {
    std::string_view name;
    Kind kind;
    // The first argument that fails answers the whole rejection text.
    std::function<std::expected<Invocation, std::string>(const CallContext&)> decode;

    template <class... T, class Body>
    Command(std::string_view command_name, Kind command_kind, Args<T...> arguments, Body body);
};

template <class... T, class Body>
Command::Command(std::string_view command_name, Kind command_kind, Args<T...> arguments, Body body)
    : name(command_name), kind(command_kind) {
    decode = [arguments = std::move(arguments),
              body = std::move(body)](const CallContext& context) -> std::expected<Invocation, std::string> {
        std::tuple<std::optional<T>...> values;
        std::string failure;
        auto in_order = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return ([&] {
                auto decoded = std::get<I>(arguments.decoders).decode(context);
                if (!decoded) {
                    failure = std::move(decoded.error());
                    return false;
                }
                std::get<I>(values).emplace(std::move(*decoded));
                return true;
            }() && ...);
        };
        if (!in_order(std::index_sequence_for<T...>{})) {
            return std::unexpected(std::move(failure));
        }
        return Invocation([body, app = context.app,
                           values = std::move(values)](const framework::CommandResponder& responder) mutable {
            answer(responder, std::apply([&](auto&... value) { return body(app, std::move(*value)...); }, values));
        });
    };
}

// Every command of the application.
[[nodiscard]] const std::vector<Command>& commands();

// Null when no command has exactly that name.
[[nodiscard]] const Command* find_command(std::string_view name);

}  // namespace gs::bridge
