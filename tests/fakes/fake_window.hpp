/*
 * Replaces a real window with stored values guarded by a mutex. Setters change the stored title or
 * size unless the matching flag makes them fail, and getters read it back, while resize requests
 * are also kept in a list. FakeWindows hands out such windows by label.
 */
#pragma once
// A window that records what is asked of it; failures can be switched on.
#include <mutex>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace gs::fakes {

class FakeWindow final : public framework::Window {
public:
    explicit FakeWindow(std::string label, framework::PhysicalSize size = {1440, 960})
        : label_(std::move(label)), size_(size) {}

    // Each flag stays in force until cleared. They are read under the mutex but set without it, so
    // change them while no other thread uses the window.
    bool fail_size = false;
    bool fail_resize = false;
    bool fail_title = false;

    // Needs no lock, as the label does not change after construction.
    [[nodiscard]] std::string label() const override { return label_; }
    std::expected<void, std::string> set_title(const std::string& title) override {
        std::lock_guard lock(mutex_);
        if (fail_title) {
            return std::unexpected(std::string("title refused"));
        }
        title_ = title;
        return {};
    }
    [[nodiscard]] std::expected<std::string, std::string> title() override {
        std::lock_guard lock(mutex_);
        return title_;
    }
    [[nodiscard]] std::expected<framework::PhysicalSize, std::string> inner_size() override {
        std::lock_guard lock(mutex_);
        if (fail_size) {
            return std::unexpected(std::string("size unknown"));
        }
        return size_;
    }
    std::expected<void, std::string> set_inner_size(framework::PhysicalSize size) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure check: a refused resize to 800 x 600 appears in resizes(),
        // while inner_size still gives 1440 x 960.
        resizes_.push_back(size);
        if (fail_resize) {
            return std::unexpected(std::string("resize refused"));
        }
        size_ = size;
        return {};
    }
    [[nodiscard]] std::vector<framework::PhysicalSize> resizes() const {
        std::lock_guard lock(mutex_);
        return resizes_;
    }

private:
    mutable std::mutex mutex_;
    std::string label_;
    std::string title_ = "Grooveseek";
    framework::PhysicalSize size_;
    std::vector<framework::PhysicalSize> resizes_;
};

// Windows by label, from a fixed list.
class FakeWindows final : public framework::Windows {
public:
    // Entries must not be null, since get dereferences each one it passes. With duplicate labels
    // the first wins.
    std::vector<std::shared_ptr<framework::Window>> windows;
    [[nodiscard]] std::shared_ptr<framework::Window> get(std::string_view label) override {
        for (const auto& w : windows) {
            if (w->label() == label) {
                return w;
            }
        }
        return nullptr;
    }
};

}  // namespace gs::fakes
