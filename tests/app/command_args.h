// Arguments of the right type for any page command, built from the command table, so
// a test can call every command without knowing each one.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/args/command_spec.h"

namespace kestil::testing {

// A value each kind accepts: integers are 1, lists hold 1 and 2.
inline nlohmann::json valid_value(const app::ArgSpec& a) {
    using nlohmann::json;
    using app::ArgKind;
    switch (a.kind) {
        case ArgKind::Int: return 1;
        case ArgKind::U8: return 5;
        case ArgKind::U32: return 7;
        case ArgKind::I32: return -3;
        case ArgKind::Bool: return true;
        case ArgKind::Text: return "x";
        case ArgKind::IntList: return json::array({1, 2});
        case ArgKind::TextList: return json::array({"a"});
        case ArgKind::Record: return json::object();
        case ArgKind::RecordList: return json::array({json::object()});
        case ArgKind::Word: return std::string(a.words->words[0]);
        case ArgKind::RootSettings: return json::parse(R"([{"path":"/p","policy":"always"}])");
    }
    return nullptr;
}

inline nlohmann::json valid_args(const app::CommandSpec& spec) {
    nlohmann::json args = nlohmann::json::object();
    for (const auto& a : spec.args) args[std::string(a.key)] = valid_value(a);
    return args;
}

}  // namespace kestil::testing
