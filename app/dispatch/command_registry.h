// Which handler answers each page command. Every subsystem registers its own
// handlers from its own file; the dispatcher core never changes for that.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/args/args.h"
#include "app/args/command_spec.h"
#include "common/result.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

class AppServices;
class BlockingPool;
struct AppState;

// One call of one command, after its arguments passed the checks.
struct CommandCall {
    std::string_view command;
    std::string_view window;  // label of the calling window
    const Args& args;
    AppServices& services;
    AppState* state;  // never null for handlers registered with NeedsState::Yes
    BlockingPool* pool = nullptr;  // for the long jobs a sync command starts and does not wait for
};

using CommandFn = std::function<shell::CommandReply(CommandCall&)>;

// Whether the handler needs the application state; without it the dispatcher
// answers the state error and the handler does not run.
enum class NeedsState : bool { No, Yes };

struct CommandEntry {
    CommandFn run;
    NeedsState needs_state = NeedsState::Yes;
};

class CommandRegistry {
public:
    CommandRegistry();

    // Refused for a name that is not a page command or that already has a handler.
    Status add(std::string_view name, CommandFn run, NeedsState needs_state = NeedsState::Yes);
    // Null when the command has no handler.
    const CommandEntry* find(std::string_view name) const;
    // Page commands without a handler, in protocol order.
    std::vector<std::string_view> missing() const;

private:
    std::vector<CommandEntry> entries_;  // indexed like page_commands()
    std::vector<bool> present_;
};

// A JSON reply built from already-serialised text, and the null reply.
inline shell::CommandReply json_reply(std::string text) { return shell::CommandReply::json(std::move(text)); }
inline shell::CommandReply null_reply() { return shell::CommandReply::json("null"); }
inline shell::CommandReply error_reply(std::string text) { return shell::CommandReply::error(std::move(text)); }
// A JSON array of the texts (the warnings or failed folders a command reports).
shell::CommandReply text_list_reply(const std::vector<std::string>& texts);

}  // namespace kestil::app
