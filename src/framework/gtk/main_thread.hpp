#pragma once
// The one way to reach the toolkit from another thread: work is posted to
// the main loop, and a caller that needs an answer waits for it there.
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace gs::framework::gtk {

// Called by the window layer on the main thread when its loop starts and ends.
void main_loop_started();
void main_loop_ended();

[[nodiscard]] bool on_main_thread();
[[nodiscard]] bool main_loop_running();

// Runs the task on the main loop later (also when called on the main thread).
void post(std::function<void()> task);

// Runs the task on the main thread and answers its result: at once on the
// main thread, else after the loop carried it out; `stopped` when the loop
// has ended before it could.
template <class R>
R call_on_main(std::function<R()> task, R stopped) {
    if (on_main_thread()) {
        return task();
    }
    if (!main_loop_running()) {
        return stopped;
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([task = std::move(task), promise] { promise->set_value(task()); });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (!main_loop_running()) {
            return stopped;
        }
    }
    return future.get();
}

}  // namespace gs::framework::gtk
