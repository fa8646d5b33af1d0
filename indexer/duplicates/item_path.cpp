// Item paths from a folder and a stored file name.
#include "indexer/duplicates/item_path.h"

#include "common/path_key.h"
#include "indexer/roots/root_paths.h"

namespace kestil::duplicates {

// Builds an item's path by making the folder absolute, then checking the name, then joining and
// normalising. The name is checked before the join because normalising could fold a name such as
// ../x into a path outside the folder, where nothing would show it any more.
DuplicateResult<std::string> join_plain_file_name(std::string_view absolute_folder, std::string_view file_name) {
    if (!is_plain_file_name(file_name)) return err(DuplicateError{kUnsafeFileNameText, DuplicateErrorKind::UnsafePath});
    auto joined = roots::canonical_path(join_path(absolute_folder, file_name));
    if (!joined) return err(io_error(std::move(joined).error()));
    return std::move(joined).value();
}

DuplicateResult<std::string> resolve_item_path(std::string_view folder, std::string_view file_name) {
    auto absolute = roots::canonical_path(folder);
    if (!absolute) return err(io_error(std::move(absolute).error()));
    return join_plain_file_name(*absolute, file_name);
}

}  // namespace kestil::duplicates
