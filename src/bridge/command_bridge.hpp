#pragma once
// The application's one command handler: matches the call's name against the
// command table, decodes the arguments and answers with the body's result.
#include "bridge/command_table.hpp"
#include "framework/command.hpp"

namespace gs::bridge {

// Matches `framework::CommandHandler`. False for a name that is not a command;
// otherwise the call is answered now (sync) or when its task ends (async).
bool command_bridge(const framework::AppHandle& app, framework::CommandCall call,
                    framework::CommandResponder responder);

// Runs one command for a call: on this thread, or for an async command on the
// runtime, where its arguments are decoded too.
void dispatch(const Command& command, const framework::AppHandle& app, framework::CommandCall call,
              framework::CommandResponder responder);

}  // namespace gs::bridge
