/*
 * Passes the result of a command to its callback at most once. Copies of a responder share one
 * state, and every resolve or reject ends in `finish`, where the first caller takes the callback.
 */
#include "framework/command.hpp"

#include <mutex>
#include <utility>

namespace gs::framework {

// Copies of a responder may answer from different threads.
struct CommandResponder::State {
    std::mutex mutex;
    Answer answer;
};

CommandResponder::CommandResponder(Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
}

void CommandResponder::resolve(const base::Json& value) const { finish(true, base::dump(value)); }

void CommandResponder::resolve(const base::OrderedJson& value) const { finish(true, base::dump(value)); }

void CommandResponder::resolve_text(std::string json_text) const { finish(true, std::move(json_text)); }

void CommandResponder::reject(std::string message) const { finish(false, std::move(message)); }

void CommandResponder::finish(bool ok, std::string text) const {
    Answer answer;
    {
        // The exchange empties the shared slot under the lock, so a second answer finds null. The
        // callback runs after the lock is released; otherwise one that used the same responder
        // again would lock the mutex twice.
        std::lock_guard lock(state_->mutex);
        answer = std::exchange(state_->answer, nullptr);
    }
    if (answer) {
        answer(ok, std::move(text));
    }
}

std::string command_not_found(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

}  // namespace gs::framework
