#pragma once
// One command call of the pages, as the window layer hands it to the
// application's command handler.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "framework/app.hpp"

namespace gs::framework {

struct CommandCall {
    std::string name;
    base::Json payload = base::Json::object();
    bool bytes_payload = false;  // the call carried raw bytes instead of JSON
    std::string window_label = "main";
};

// Answers a call exactly once; later answers are dropped.
class CommandResponder {
public:
    // ok: `text` is the result as JSON text (records keep their own key
    // order); otherwise it is the rejection's message, which the page
    // receives as a JSON string.
    using Answer = std::function<void(bool ok, std::string text)>;
    explicit CommandResponder(Answer answer);

    void resolve(const base::Json& value) const;
    void resolve(const base::OrderedJson& value) const;
    // The result already written as JSON text.
    void resolve_text(std::string json_text) const;
    void reject(std::string message) const;

private:
    struct State;
    void finish(bool ok, std::string text) const;
    std::shared_ptr<State> state_;
};

// Holds a call's responder for a task that answers it later: once the guard
// is gone (the task ended, threw or never ran) a call still unanswered is
// rejected with `text`.
class ResponderGuard {
public:
    ResponderGuard(CommandResponder responder, std::string text)
        : responder_(std::move(responder)), text_(std::move(text)) {}
    ResponderGuard(const ResponderGuard&) = delete;
    ResponderGuard& operator=(const ResponderGuard&) = delete;
    ~ResponderGuard() { responder_.reject(std::move(text_)); }  // dropped when already answered

    [[nodiscard]] const CommandResponder& responder() const { return responder_; }

private:
    CommandResponder responder_;
    std::string text_;
};

// The framework's rejection of a name that no handler knows: "Command {name} not found".
[[nodiscard]] std::string command_not_found(std::string_view name);

// True when the name is one of the application's commands (then the handler
// answers through the responder, now or later); false lets the window layer
// answer "Command {name} not found".
using CommandHandler = std::function<bool(const AppHandle& app, CommandCall call, CommandResponder responder)>;

}  // namespace gs::framework
