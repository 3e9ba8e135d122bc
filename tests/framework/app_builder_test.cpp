/*
 * Checks how Builder collects plugins, managed objects, the setup hook and the command handler
 * before an application runs. Duplicates are the main concern: a later plugin replaces one of the
 * same name, while the first managed object of a type stays.
 */
#include "framework/app_builder.hpp"

#include <gtest/gtest.h>

namespace gs::framework {
namespace {

class NamedPlugin final : public Plugin {
public:
    // The tag tells apart two plugins that share a name.
    NamedPlugin(std::string name, int plugin_tag) : tag(plugin_tag), name_(std::move(name)) {}
    [[nodiscard]] std::string name() const override { return name_; }
    int tag;

private:
    std::string name_;
};

TEST(Builder, APluginOfTheSameNameReplacesTheEarlierOne) {
    Builder builder;
    builder.plugin(std::make_shared<NamedPlugin>("opener", 1))
        .plugin(std::make_shared<NamedPlugin>("probe", 2))
        .plugin(std::make_shared<NamedPlugin>("opener", 3))
        .plugin(nullptr);
    // Four calls leave two plugins: the second "opener" takes over index 0 instead of moving
    // behind "probe", and the null pointer is ignored.
    ASSERT_EQ(builder.plugins().size(), 2u);
    EXPECT_EQ(builder.plugins()[0]->name(), "opener");
    EXPECT_EQ(std::static_pointer_cast<NamedPlugin>(builder.plugins()[0])->tag, 3);
    EXPECT_EQ(builder.plugins()[1]->name(), "probe");
}

TEST(Builder, KeepsOneManagedObjectPerType) {
    Builder builder;
    auto first = std::make_shared<int>(1);
    builder.manage(first).manage(std::make_shared<int>(2)).manage(std::make_shared<std::string>("x"));
    // Compares pointers, so the very object registered first must be the one kept.
    EXPECT_EQ(builder.state()->get<int>(), first);
    EXPECT_EQ(*builder.state()->get<std::string>(), "x");
    // Registering a type that is already held reports false.
    EXPECT_FALSE(builder.state()->manage(std::make_shared<int>(3)));
}

TEST(Builder, RecordsTheHookAndTheHandler) {
    Builder builder;
    // Both start empty, so the checks after registration show that the calls had an effect.
    EXPECT_FALSE(builder.setup_hook());
    EXPECT_FALSE(builder.handler());
    builder.setup([](const AppHandle&) -> std::expected<void, std::string> { return {}; })
        .invoke_handler([](const AppHandle&, CommandCall, CommandResponder) { return false; });
    EXPECT_TRUE(builder.setup_hook());
    EXPECT_TRUE(builder.handler());
}

}  // namespace
}  // namespace gs::framework
