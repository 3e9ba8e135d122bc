/*
 * Checks the JSON text form of a command in both directions: a request is parsed into a name,
 * arguments and a raw flag, or an error, and an answer is wrapped into reply text. Replies are
 * compared as exact strings, so spacing and key order count.
 */
#include "framework/ipc_message.hpp"

#include <gtest/gtest.h>

namespace gs::framework {
namespace {

using base::Json;

TEST(IpcRequest, ReadsTheNameAndArguments) {
    auto call = parse_ipc_request(R"({"cmd":"start_discogs_search","args":{"userId":"u","filters":{}}})");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->cmd, "start_discogs_search");
    EXPECT_EQ(call->args, (Json{{"userId", "u"}, {"filters", Json::object()}}));
    EXPECT_FALSE(call->raw);

    auto bare = parse_ipc_request(R"({"cmd":"load_catalog_dsn"})");
    ASSERT_TRUE(bare.has_value());
    // Missing arguments become an empty object, not null.
    EXPECT_EQ(bare->args, Json::object());

    auto raw = parse_ipc_request(R"({"cmd":"save","raw":true})");
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->raw);

    auto array_args = parse_ipc_request(R"({"cmd":"x","args":[1,2]})");
    ASSERT_TRUE(array_args.has_value());
    EXPECT_EQ(array_args->args, Json::array({1, 2}));
}

TEST(IpcRequest, RefusesMessagesWithoutACommand) {
    // A missing or non-string cmd fails like malformed JSON does. Only the start of the error text
    // is fixed here.
    for (const char* text : {"", "not json", "[]", "{}", R"({"cmd":5})", R"({"args":{}})"}) {
        auto call = parse_ipc_request(text);
        ASSERT_FALSE(call.has_value()) << text;
        EXPECT_TRUE(call.error().starts_with("invalid command message")) << call.error();
    }
}

TEST(IpcReply, WrapsTheAnswer) {
    // A successful answer is already JSON and goes in unchanged, quotes included, while an error
    // is plain text that must be escaped into a JSON string.
    EXPECT_EQ(ipc_reply(true, "\"search-1\""), R"({"ok":true,"value":"search-1"})");
    EXPECT_EQ(ipc_reply(true, "null"), R"({"ok":true,"value":null})");
    // A record keeps its declaration order.
    EXPECT_EQ(ipc_reply(true, R"({"b":1,"a":2})"), R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(ipc_reply(false, "Command nope not found"), R"({"ok":false,"error":"Command nope not found"})");
    EXPECT_EQ(ipc_reply(false, "say \"no\"\n"), R"({"ok":false,"error":"say \"no\"\n"})");
}

}  // namespace
}  // namespace gs::framework
