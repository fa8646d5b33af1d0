// The command dispatcher.
#include "app/dispatch/dispatcher.h"

#include <exception>
#include <future>
#include <initializer_list>
#include <memory>

#include "app/core/app_services.h"

namespace kestil::app {

namespace {
// The views only have to live until the call returns, since their text is copied into the result.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}
}  // namespace

std::string command_not_found_text(std::string_view name) { return cat({"Command ", name, " not found"}); }

std::string state_not_ready_text(std::string_view command) {
    return cat({"application state is not ready yet for command `", command, "`"});
}

// Takes over the registry but only refers to the services and the pool, which must outlive the
// dispatcher.
Dispatcher::Dispatcher(CommandRegistry registry, AppServices& services, BlockingPool& pool)
    : registry_(std::move(registry)), services_(services), pool_(pool) {}

shell::CommandReply Dispatcher::invoke(std::string_view window, std::string_view command, std::string_view args_json) {
    const CommandSpec* spec = find_page_command(command);
    if (!spec) return error_reply(command_not_found_text(command));
    if (spec->runs != Runs::Async) {
        // Held for the whole handler. The mutex is not recursive, so a sync handler must not
        // invoke another sync command on the same thread.
        std::lock_guard lock(sync_mutex_);
        return run(*spec, window, args_json);
    }
    // A promise cannot be copied; sharing it keeps the job copyable and lets this function and the
    // job both hold it.
    auto reply = std::make_shared<std::promise<shell::CommandReply>>();
    auto done = reply->get_future();
    // The job owns copies of the window label and arguments, while `spec` can stay a pointer
    // because it refers to the static table.
    bool queued = pool_.submit([this, spec, reply, window = std::string(window), args = std::string(args_json)] {
        reply->set_value(run(*spec, window, args));
    });
    // Has to return before done.get(): a refused job never sets the promise, and the wait would
    // not end.
    if (!queued) return error_reply(cat({"command `", command, "` cannot start: the application is stopping"}));
    return done.get();
}

shell::CommandReply Dispatcher::run(const CommandSpec& spec, std::string_view window, std::string_view args_json) {
    try {
        // Empty argument text counts as an empty object, so commands without arguments need not
        // send "{}".
        nlohmann::json parsed = nlohmann::json::object();
        if (!args_json.empty()) {
            // The false turns parse exceptions off; bad text comes back as a discarded value
            // instead.
            parsed = nlohmann::json::parse(args_json, nullptr, false);
            if (parsed.is_discarded())
                return error_reply(cat({"invalid args for command `", spec.name, "`: not a JSON value"}));
        }
        if (auto checked = check_args(spec, parsed); !checked) return error_reply(checked.error());
        // Reads the raw text because parsing has already merged repeated keys in `parsed`.
        if (auto unique = check_repeated_keys(spec, args_json); !unique) return error_reply(unique.error());
        const CommandEntry* entry = registry_.find(spec.name);
        if (!entry) return error_reply(cat({"`", spec.name, "` has no handler in this build"}));
        // Read once, so the pointer tested here is the one the handler gets.
        AppState* state = services_.state();
        if (entry->needs_state == NeedsState::Yes && !state) return error_reply(state_not_ready_text(spec.name));
        // `args` lives on this stack frame and the call only refers to it, so a handler must copy
        // whatever a longer job needs.
        Args args(std::move(parsed));
        CommandCall call{spec.name, window, args, services_, state, &pool_};
        return entry->run(call);
    } catch (const std::exception& e) {
        // Turns a handler's exception into a reply, which also lets the async job fulfil its
        // promise.
        return error_reply(cat({"command `", spec.name, "` failed: ", e.what()}));
    } catch (...) {
        return error_reply(cat({"command `", spec.name, "` failed"}));
    }
}

}  // namespace kestil::app
