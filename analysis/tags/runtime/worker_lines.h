// Reading members of the prepare-mode worker's lines.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace kestil::tags {

// The member when it is an integer of at least 0 (a float such as 768.0 is not one).
inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace kestil::tags
