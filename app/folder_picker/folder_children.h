// The folder picker of the Folder Manager: its start locations (the user's XDG folders, then the
// drive roots) and the subfolders of one folder, one level per call. Reads only the file system;
// a folder that cannot be read is an empty listing with an error text, never a failed call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/data_dir.h"
#include "common/result.h"
#include "platform/desktop/drive_roots.h"

namespace kestil::app {

struct PickerEntry {
    std::string path;
    std::string name;  // a translated label for a known folder, the path for a drive root
};

struct FolderChildrenReply {
    std::vector<PickerEntry> entries;
    std::optional<std::string> error;
};

// The names of the subdirectories of `path` in listing order (links and files left out), or the
// system's error text when the folder cannot be opened. A failure while reading ends the list.
using ListSubfolders = std::function<Result<std::vector<std::string>>(const std::string& path)>;
Result<std::vector<std::string>> list_subfolder_names(const std::string& path);

// Where the picker looks; the defaults are the process's own.
struct FolderPickerSources {
    EnvLookup env = process_env;
    ListSubfolders list_subfolders = list_subfolder_names;
    std::function<std::vector<std::string>()> drive_roots = platform::list_drive_roots;
    platform::IsDirectory is_directory;  // follows links; a stat test when empty
};

// path absent: the start locations. Otherwise the subfolders of that absolute path, sorted by
// cmp_case_insensitive (stable), or no entries and the translated "app.open_folder_failed".
FolderChildrenReply list_folder_children(const std::optional<std::string>& path,
                                         const FolderPickerSources& sources = {});

// Known folders in table order (each existing directory once, by path key), then the drive roots.
std::vector<PickerEntry> list_start_locations(const FolderPickerSources& sources = {});

// True when a sorts before b after both are mapped to lower case (full Unicode mapping); the
// lower-cased texts compare byte by byte, which is code-point order.
bool cmp_case_insensitive(std::string_view a, std::string_view b);

// {"entries":[{"path","name"}...],"error":text|null}
std::string folder_children_json(const FolderChildrenReply& reply);

}  // namespace kestil::app
