#pragma once
// The application handle that commands and tasks receive.
//
// Everything that reaches outside the process or the clock goes through here,
// so tests replace it: event delivery, time, sleeps, windows and folders.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/clock.hpp"
#include "framework/path_resolver.hpp"
#include "framework/runtime.hpp"
#include "framework/state_manager.hpp"
#include "framework/window.hpp"

namespace gs::framework {

// Receives every application event, already written as JSON text.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

class Plugin;

// What only the running window layer can do.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    // Adds a plugin component at run time; its set-up may refuse it.
    virtual std::expected<void, std::string> register_plugin(std::shared_ptr<Plugin> plugin) = 0;
    // Ends the event loop; `run` then answers the code. Callable from any thread.
    virtual void exit(int code) = 0;
};

struct AppServices {
    std::shared_ptr<StateManager> state = std::make_shared<StateManager>();
    std::shared_ptr<EventSink> events;            // null: events are dropped
    std::shared_ptr<Runtime> runtime;             // null: Runtime::shared()
    Clock now;                                    // null: the system clock
    Sleeper sleep;                                // null: a real sleep
    std::shared_ptr<Windows> windows;             // null: no windows
    std::function<std::filesystem::path()> home;  // null: $HOME
    std::shared_ptr<const PathResolver> paths;    // null: no data directory
    std::shared_ptr<RunningApplication> running;  // null: not inside the window layer
};

class AppHandle {
public:
    AppHandle() : AppHandle(std::make_shared<AppServices>()) {}
    explicit AppHandle(std::shared_ptr<AppServices> services);

    [[nodiscard]] StateManager& state() const { return *services_->state; }
    template <class T>
    [[nodiscard]] std::shared_ptr<T> try_state() const {
        return services_->state->get<T>();
    }

    // Failures of delivery are dropped silently.
    void emit(std::string_view event, std::string payload_json) const;

    [[nodiscard]] Runtime& runtime() const;
    void spawn(std::function<void()> task) const { runtime().spawn(std::move(task)); }

    [[nodiscard]] std::chrono::system_clock::time_point now() const;
    void sleep(std::chrono::nanoseconds duration) const;

    // Null when the window does not exist.
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const;

    // The per-user local data directory of the application.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> local_data_dir() const;
    std::expected<void, std::string> register_plugin(std::shared_ptr<Plugin> plugin) const;
    void exit(int code) const;

    [[nodiscard]] const std::shared_ptr<AppServices>& services() const { return services_; }

private:
    std::shared_ptr<AppServices> services_;
};

// The managed state's own handle when `object` is it, so a task may keep it
// alive; otherwise a handle that refers to `object` without owning it.
template <class T>
[[nodiscard]] std::shared_ptr<T> held_state(const AppHandle& app, T& object) {
    auto managed = app.try_state<T>();
    if (managed && managed.get() == &object) {
        return managed;
    }
    return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

}  // namespace gs::framework
