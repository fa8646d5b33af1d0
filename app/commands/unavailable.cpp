// Page commands whose owners are not part of this build yet. Their arguments are
// still read and checked by the dispatcher; then each answers one clear error. A
// subsystem that lands removes its names here and registers its own handlers.
#include <array>

#include "app/commands/register.h"

namespace kestil::app {
namespace {

// Every command has its owner in this build; a new command without one is listed here.
constexpr std::array<std::string_view, 0> kNotInThisBuild{};

}  // namespace

std::span<const std::string_view> unavailable_commands() { return kNotInThisBuild; }

std::string unavailable_text(std::string_view command) {
    std::string text = "`";
    text.append(command).append("` is not available in this build");
    return text;
}

Status register_unavailable_commands(CommandRegistry& registry) {
    for (auto name : kNotInThisBuild) {
        auto r = registry.add(
            name, [](CommandCall& call) { return error_reply(unavailable_text(call.command)); }, NeedsState::No);
        if (!r) return r;
    }
    return {};
}

}  // namespace kestil::app
