#pragma once
// Helpers for tests against a real Secret Service (the gnome-keyring that
// scripts/test.sh starts in a private D-Bus session).
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gs::testing {

// Whether a Secret Service answers on the session bus. Never autolaunches a
// bus: without DBUS_SESSION_BUS_ADDRESS there is none.
[[nodiscard]] bool keyring_reachable();

// Skips the test when no Secret Service answers, unless GS_REQUIRE_KEYRING is
// set, in which case the test fails.
#define GS_NEED_KEYRING()                                                                                  \
    do {                                                                                                   \
        if (!::gs::testing::keyring_reachable()) {                                                         \
            if (std::getenv("GS_REQUIRE_KEYRING") != nullptr) {                                            \
                FAIL() << "no Secret Service reachable on the session bus, and GS_REQUIRE_KEYRING is set"; \
            }                                                                                              \
            GTEST_SKIP() << "no Secret Service reachable on the session bus (run scripts/test.sh)";        \
        }                                                                                                  \
    } while (false)

// A name no other test process uses: prefix, pid and a random part.
[[nodiscard]] std::string unique_name(const std::string& prefix);

struct RawItem {
    std::map<std::string, std::string> attributes;
    std::string data;
    std::string label;
};

// Stores an item as other software would: any attributes, any bytes.
void plant_item(const std::map<std::string, std::string>& attributes, const std::string& data);

// Every item whose attributes include these, with its data.
[[nodiscard]] std::vector<RawItem> find_raw_items(const std::map<std::string, std::string>& attributes);

// Deletes every item whose attributes include these.
void delete_raw_items(const std::map<std::string, std::string>& attributes);

// A D-Bus session bus of our own with no services at all, for the runs where
// the bus answers but no Secret Service does. Stops the daemon on destruction.
class EmptyBus {
public:
    EmptyBus();
    ~EmptyBus();
    EmptyBus(const EmptyBus&) = delete;
    EmptyBus& operator=(const EmptyBus&) = delete;
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::string dir_;
    std::string address_;
    int pid_ = -1;
};

}  // namespace gs::testing
