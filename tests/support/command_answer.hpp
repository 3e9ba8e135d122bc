/*
 * Responders and the capture share one mutex-guarded state: a responder stores the answer and
 * wakes waiters, while the test polls with now, blocks with wait or checks count for repeated
 * answers.
 */
#pragma once
// Captures the answer of one command call, from whichever thread gives it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "framework/command.hpp"

namespace gs::testing {

struct CommandAnswer {
    bool ok = false;
    std::string text;  // JSON text of the result, or the rejection's message
    friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
    // Lets a failed comparison print, for example, rejected followed by the message.
    friend std::ostream& operator<<(std::ostream& out, const CommandAnswer& answer) {
        return out << (answer.ok ? "resolved " : "rejected ") << answer.text;
    }
};

[[nodiscard]] inline CommandAnswer resolved(std::string json_text) { return {true, std::move(json_text)}; }
[[nodiscard]] inline CommandAnswer rejected(std::string message) { return {false, std::move(message)}; }

class AnswerCapture {
public:
    AnswerCapture() : state_(std::make_shared<State>()) {}

    [[nodiscard]] framework::CommandResponder responder() const {
        // Holds the state by shared pointer, so an answer arriving after the capture is destroyed
        // still has somewhere to go.
        return framework::CommandResponder([state = state_](bool ok, std::string text) {
            std::lock_guard lock(state->mutex);
            ++state->count;
            // A second answer replaces the first; only the count tells that there were two.
            state->answer = CommandAnswer{ok, std::move(text)};
            state->changed.notify_all();
        });
    }
    // The answer given so far, without waiting.
    [[nodiscard]] std::optional<CommandAnswer> now() const {
        std::lock_guard lock(state_->mutex);
        return state_->answer;
    }
    // Waits up to 10 s for the answer.
    [[nodiscard]] std::optional<CommandAnswer> wait() const {
        std::unique_lock lock(state_->mutex);
        // The predicate returns at once if the answer came earlier and sees through spurious
        // wakeups. After a timeout the result is empty.
        state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->answer.has_value(); });
        return state_->answer;
    }
    [[nodiscard]] int count() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<CommandAnswer> answer;
        int count = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace gs::testing
