/*
 * Forwards what commands and tasks ask of the application to the services held in one shared
 * AppServices object. The constructor fills in the state and the runtime, so those two are used
 * without a check. The other services stay optional and are tested on each call, with a fallback
 * of dropping the request, using the real clock, or answering null or an error.
 */
#include "framework/app.hpp"

#include <thread>

#include "framework/user_dirs.hpp"

namespace gs::framework {

// The pointer must not be null, since it is dereferenced at once. Defaults are written into the
// caller's object, so whoever shares it sees them too.
AppHandle::AppHandle(std::shared_ptr<AppServices> services) : services_(std::move(services)) {
    if (!services_->state) {
        services_->state = std::make_shared<StateManager>();
    }
    if (!services_->runtime) {
        services_->runtime = Runtime::shared();  // threads start on the first spawn
    }
}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
    if (services_->events) {
        services_->events->emit(event, std::move(payload_json));
    }
}

Runtime& AppHandle::runtime() const { return *services_->runtime; }

std::chrono::system_clock::time_point AppHandle::now() const {
    return services_->now ? services_->now() : std::chrono::system_clock::now();
}

// Replaced separately from the clock: a test that sets only `now` still sleeps for real.
void AppHandle::sleep(std::chrono::nanoseconds duration) const {
    if (services_->sleep) {
        services_->sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
    return services_->windows ? services_->windows->get(label) : nullptr;
}

std::expected<std::filesystem::path, std::string> AppHandle::local_data_dir() const {
    if (!services_->paths) {
        return std::unexpected(std::string("unknown path: the application has no path resolver"));
    }
    return services_->paths->local_data_dir(home_dir(*this));
}

std::expected<void, std::string> AppHandle::register_plugin(std::shared_ptr<Plugin> plugin) const {
    if (!services_->running) {
        return std::unexpected(std::string("plugins can only be added to a running application"));
    }
    return services_->running->register_plugin(std::move(plugin));
}

void AppHandle::exit(int code) const {
    if (services_->running) {
        services_->running->exit(code);
    }
}

}  // namespace gs::framework
