// Reading a command's arguments by key from the page's JSON object: the check that
// runs before any work, the error texts the page receives, and typed access afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args/command_spec.h"
#include "common/result.h"

namespace kestil::app {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);

// Checks the arguments in table order; the first failure is returned as the whole
// invalid-args text. Members the command does not declare are ignored.
Status check_args(const CommandSpec& spec, const nlohmann::json& args);

// The first key repeated inside the object value of the top-level member `key` of the raw
// argument text; none when there is no such member, it is no object, or nothing repeats.
std::optional<std::string> repeated_key_in(std::string_view args_json, std::string_view key);

// For every argument declared with unique_keys: "invalid args `{key}` for command
// `{command}`: duplicate field `{repeated}`". Run on the raw text the page sent.
Status check_repeated_keys(const CommandSpec& spec, std::string_view args_json);

// The reason text for one value of one kind ("invalid type: string \"a\", expected i64").
Status check_arg_value(const ArgSpec& spec, const nlohmann::json& value);

struct RootSettingArg {
    std::string path;
    RootPolicy policy;
};

// Typed access to arguments that check_args has accepted. Asking for a key the
// command does not declare gives the empty value of the type.
class Args {
public:
    Args() = default;
    explicit Args(nlohmann::json object) : json_(std::move(object)) {}

    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> opt_integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    std::vector<std::int64_t> integers(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // Records are handed over as JSON for their owner to decode.
    const nlohmann::json& record(std::string_view key) const;
    // The index of the word in its set; none when an optional word is absent or null.
    std::optional<std::size_t> word(std::string_view key, const WordSet& set) const;
    std::vector<RootSettingArg> root_settings(std::string_view key) const;

    const nlohmann::json& json() const { return json_; }

private:
    const nlohmann::json* find(std::string_view key) const;
    nlohmann::json json_ = nlohmann::json::object();
};

}  // namespace kestil::app
