#pragma once
// Runs follow the page that started them: when a window's page goes away
// (reload, crash, navigation, close) its runs are interrupted, their saved
// searches left resumable for the page that comes next.
#include <string>

#include "framework/plugin.hpp"

namespace gs::bridge {

class PageRunsPlugin final : public framework::Plugin {
public:
    [[nodiscard]] std::string name() const override { return "page-runs"; }
    void on_page_gone(const framework::AppHandle& app, const std::string& window_label) override;
};

}  // namespace gs::bridge
