#pragma once
// The application's one command handler: matches the call's name against the
// command table, decodes the arguments and answers with the body's result.
#include "bridge/command_table.hpp"
#include "platform/command.hpp"

namespace gs::bridge {

// Matches `platform::CommandHandler`. False for a name that is not a command;
// otherwise the call is answered now (sync) or when its task ends (async).
bool command_bridge(const platform::AppHandle& app, platform::CommandCall call, platform::CommandResponder responder);

// Runs one command for a call: on this thread, or for an async command on the
// runtime, where its arguments are decoded too.
void dispatch(const Command& command, const platform::AppHandle& app, platform::CommandCall call,
              platform::CommandResponder responder);

}  // namespace gs::bridge
