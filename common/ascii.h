// ASCII case folding: only A-Z change, every other byte (UTF-8 included) stays as it is, whatever
// the process locale says.
#pragma once

#include <string>
#include <string_view>

namespace kestil {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_ascii_in_place(std::string& text) noexcept;
std::string to_ascii_lower(std::string_view text);

// Same length and the same bytes but for the case of A-Z.
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

}  // namespace kestil
