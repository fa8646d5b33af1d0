// The process environment, read once. The start copies every variable into one record, and the
// application's settings (data directory and test mode, benchmark and timing switches, worker
// counts, the updater's overrides, the shell's options, the scan's worker plan) are read from it,
// never from the process again. Tests hand their own lookup instead of the record's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestil::app {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

class EnvironmentSettings {
public:
    // Every NAME=VALUE of the process environment, copied now.
    static EnvironmentSettings from_process();

    std::optional<std::string> get(const char* name) const;
    // The value's text, or null; valid as long as the record (or a lookup made from it) lives.
    const char* text(const char* name) const;

private:
    std::shared_ptr<const std::map<std::string, std::string, std::less<>>> values_ =
        std::make_shared<const std::map<std::string, std::string, std::less<>>>();
};

// The record of this process, read at the first call: the start makes that call first.
const EnvironmentSettings& process_environment();

// A look-up in the process's record.
std::optional<std::string> process_env(const char* name);

}  // namespace kestil::app
