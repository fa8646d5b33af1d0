// Routes each command the page sends to its handler: recognises the name, checks the
// arguments, runs sync commands one at a time on the calling thread and async ones on
// the blocking pool (the calling thread waits for the reply). It never replies on
// behalf of a known command except for argument and state errors.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "app/dispatch/blocking_pool.h"
#include "app/dispatch/command_registry.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

class AppServices;

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);
// The answer to a command that needs the application state before the set-up has registered it.
std::string state_not_ready_text(std::string_view command);

class Dispatcher {
public:
    Dispatcher(CommandRegistry registry, AppServices& services, BlockingPool& pool);

    // Thread-safe; blocks until the command has its reply.
    shell::CommandReply invoke(std::string_view window, std::string_view command, std::string_view args_json);

private:
    shell::CommandReply run(const CommandSpec& spec, std::string_view window, std::string_view args_json);

    CommandRegistry registry_;
    AppServices& services_;
    BlockingPool& pool_;
    // Sync commands run one at a time, as if on a single delivering thread.
    std::mutex sync_mutex_;
};

}  // namespace kestil::app
