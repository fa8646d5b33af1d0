// The ".trashinfo" record that goes with every trashed file: where it came from and when it was
// trashed, in the form file managers read to restore it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kestil::platform {

// Percent-encodes every byte except the unreserved ASCII letters, digits, "-", ".", "_", "~" and
// the separator "/"; escapes use upper-case hex ("a b" -> "a%20b", "写" -> "%E5%86%99").
std::string trash_path_escape(std::string_view path);

// Local time as "YYYY-MM-DDThh:mm:ss".
std::string trash_deletion_date(std::time_t when);

// "[Trash Info]\nPath=<escaped path>\nDeletionDate=<date>\n". `path` is absolute for the home
// trash and relative to the top directory for a trash at the top of a mount.
std::string trash_info_text(std::string_view path, std::time_t when);

}  // namespace kestil::platform
