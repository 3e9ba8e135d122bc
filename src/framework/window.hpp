#pragma once
// What the application needs of a window, without any toolkit type.
// Calls may come from any thread; the window layer carries them out on the
// main thread and waits for the answer.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace gs::framework {

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
    [[nodiscard]] virtual std::expected<std::string, std::string> title() = 0;
    [[nodiscard]] virtual std::expected<PhysicalSize, std::string> inner_size() = 0;
    virtual std::expected<void, std::string> set_inner_size(PhysicalSize size) = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    // The web-view window with that label, or null.
    [[nodiscard]] virtual std::shared_ptr<Window> get(std::string_view label) = 0;
};

}  // namespace gs::framework
