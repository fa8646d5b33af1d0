/*
 * Builds the text of a trash record by percent-encoding the path byte by byte and joining it with
 * a formatted local time, so no newline within a path can start a line of its own.
 */
#include "platform/desktop/trash/trash_info.h"

namespace kestil::platform {

namespace {

bool kept_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string trash_path_escape(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        // A plain char may be negative for bytes from 0x80 up; as unsigned, both nibbles stay
        // within 0 to 15 and index kHex correctly.
        const auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string trash_deletion_date(std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

std::string trash_info_text(std::string_view path, std::time_t when) {
    return "[Trash Info]\nPath=" + trash_path_escape(path) + "\nDeletionDate=" + trash_deletion_date(when) + "\n";
}

}  // namespace kestil::platform
