// One pass over the bytes with a counter: constant stack, whatever the input.
#include "platform/shell/json_depth.h"

namespace kestil::shell {

// Counts open brackets outside strings and stops at the first one past the limit: with limit 2,
// "[[[" fails on its third byte. Only depth is judged, so unbalanced text can still pass.
bool json_nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned counter round to a huge
                // depth.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace kestil::shell
