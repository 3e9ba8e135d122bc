/*
 * Gives callers one handle over a shared set of services and forwards each call to the service
 * behind it. State, runtime and secrets are filled in at construction, so their accessors
 * dereference without a check. Events, windows, clock and sleeper may stay absent and are tested
 * at each use.
 */
#include "platform/app.hpp"

#include <thread>

#include "platform/secret_service.hpp"

namespace gs::platform {

// The pointer must not be null. Defaults are written into the shared object, so its other holders
// see them too.
AppHandle::AppHandle(std::shared_ptr<AppServices> services) : services_(std::move(services)) {
    if (!services_->state) {
        services_->state = std::make_shared<StateManager>();
    }
    if (!services_->runtime) {
        services_->runtime = Runtime::shared();  // threads start on the first spawn
    }
    if (!services_->secrets) {
        services_->secrets = secret_service();  // connects on the first call
    }
}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
    if (services_->events) {
        services_->events->emit(event, std::move(payload_json));
    }
}

Runtime& AppHandle::runtime() const { return *services_->runtime; }

SecretStore& AppHandle::secrets() const { return *services_->secrets; }

std::chrono::system_clock::time_point AppHandle::now() const {
    return services_->now ? services_->now() : std::chrono::system_clock::now();
}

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

}  // namespace gs::platform
