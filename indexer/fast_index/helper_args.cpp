// Validation of the helper mode's arguments.
#include "indexer/fast_index/helper_args.h"

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/fast_index/session_nonce.h"

namespace kestil::fast_index {

namespace {

// Accepts one leading plus: "+42" gives 42, while "+", "++1" and "-1" are refused. `out` is
// written only on success.
bool parse_parent(std::string_view text, std::uint32_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from overflowing however long the text is:
        // 4294967295 passes, 4294967296 stops here.
        if (value > 0xFFFFFFFFull) return false;
    }
    // Catches "0" and also "000", since leading zeros are accepted.
    if (value == 0) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

std::string socket_name(std::string_view session_id) {
    std::string name(kSocketNamePrefix);
    name.append(session_id);
    return name;
}

Result<HelperArgs> parse_helper_args(std::string_view socket_path, std::string_view session_id,
                                     std::string_view parent_pid, bool extra_argument) {
    if (extra_argument || !is_nonce_text(session_id)) return err(i18n::tr("fastIndex.helperArgsInvalid"));
    const std::string path(socket_path);
    // The name is compared byte for byte with one rebuilt from the session, so even the case of
    // the hexadecimal digits must agree between the two arguments.
    if (path.empty() || path.front() != '/' || parent_path(path).empty() || file_name(path) != socket_name(session_id))
        return err(i18n::tr("fastIndex.helperArgsInvalid"));
    HelperArgs args;
    if (!parse_parent(parent_pid, args.parent_pid)) return err(i18n::tr("fastIndex.parentPidInvalid"));
    args.socket_path = path;
    args.session_id = std::string(session_id);
    return args;
}

std::vector<std::string> helper_arguments(const std::string& socket_path, const std::string& session_id,
                                          std::uint32_t parent_pid) {
    // After the switch, the order must stay that of parse_helper_args' parameters, as the values
    // are told apart by position alone.
    return {std::string(kHelperSwitch), socket_path, session_id, std::to_string(parent_pid)};
}

}  // namespace kestil::fast_index
