// Per-window access tokens of the loopback transport. A request proves which window
// sent it by its token; tokens come from the kernel's random source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kestil::shell {

// 64 hex digits from getrandom().
Result<std::string> random_token();

// A token given from outside (ORMELA_HTTP_TOKEN): 16 to 256 characters of
// A-Z a-z 0-9 . _ ~ -, so it travels unchanged in a URL path and a header.
Status check_fixed_token(std::string_view token);

// Comparison whose time does not depend on where the texts differ.
bool tokens_equal(std::string_view a, std::string_view b);

class WindowTokens {
public:
    void add(std::string label, std::string token);
    // The label of the window that holds `token`.
    std::optional<std::string> label_for(std::string_view token) const;
    std::optional<std::string> token_for(std::string_view label) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // label, token
};

}  // namespace kestil::shell
