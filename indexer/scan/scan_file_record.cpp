// The UTF-8 gate on names entering a scan.
#include "indexer/scan/scan_file_record.h"

#include <cstdio>

#include "common/path_key.h"
#include "common/utf8.h"

namespace kestil::indexer {

// Lets a file become a scan job when both its folder path and its name are valid UTF-8. A refusal
// joins the two and renders the result byte by byte as printable text for the log line.
std::string show_invalid_utf8(std::string_view text) {
    std::string shown;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        // The shortest prefix that validates is one whole character: for C3 A9, n=1 fails and n=2
        // passes, so len is 2.
        for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
            if (is_valid_utf8(text.substr(i, n))) { len = n; break; }
        }
        if (len > 0 && static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F && text[i] != '\\') {
            shown.append(text.substr(i, len));
            i += len;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i]));
            shown += buf;
            // Steps one byte, so C3 41 shows as \xC3A and the valid A survives.
            ++i;
        }
    }
    return shown;
}

std::string non_utf8_name_line(std::string_view path) {
    return "[scan] skipped a name that is not valid UTF-8: " + show_invalid_utf8(path);
}

Result<FileJob> make_file_job(std::string folder_path, FileRecord record, std::int64_t folder_id, bool is_new) {
    if (!is_valid_utf8(folder_path) || !is_valid_utf8(record.filename))
        return err(non_utf8_name_line(join_path(folder_path, record.filename)));
    return FileJob{std::move(folder_path), std::move(record), folder_id, is_new};
}

}  // namespace kestil::indexer
