#pragma once
// Records the addresses it is asked to open instead of opening them.
#include <mutex>
#include <string>
#include <vector>

#include "framework/opener_plugin.hpp"

namespace gs::fakes {

class RecordingUrlOpener final : public framework::UrlOpener {
public:
    std::expected<void, std::string> open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        return {};
    }
    [[nodiscard]] std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace gs::fakes
