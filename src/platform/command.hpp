#pragma once
// One command call of the pages, as the window layer hands it to the
// application's command handler.
#include <functional>
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/json.hpp"

namespace gs::platform {

struct CommandCall {
    std::string name;
    json::Json payload = json::Json::object();
    bool bytes_payload = false;  // the call carried raw bytes instead of JSON
    std::string window_label = "main";
};

// Answers a call exactly once: resolve with a JSON value, or reject with one
// (the application's own rejections are JSON strings).
class CommandResponder {
public:
    using Answer = std::function<void(bool ok, json::Json value)>;
    explicit CommandResponder(Answer answer) : answer_(std::make_shared<Answer>(std::move(answer))) {}
    void resolve(json::Json value) const { finish(true, std::move(value)); }
    void reject(json::Json value) const { finish(false, std::move(value)); }

private:
    void finish(bool ok, json::Json value) const {
        if (auto answer = std::exchange(*answer_, nullptr)) {
            answer(ok, std::move(value));
        }
    }
    std::shared_ptr<Answer> answer_;
};

// True when the name is one of the application's commands (then the handler
// answers through the responder, now or later); false lets the window layer
// answer "Command {name} not found".
using CommandHandler = std::function<bool(const AppHandle& app, CommandCall call, CommandResponder responder)>;

}  // namespace gs::platform
