// The path a review item names: its folder made absolute and its stored file name joined to it,
// after the name was proved to be one plain name. Nothing on disk is opened or examined, so a file
// that no longer exists still resolves and a link is not followed.
#pragma once

#include <string>
#include <string_view>

#include "indexer/duplicates/duplicate_error.h"

namespace kestil::duplicates {


// Checks the name with is_plain_file_name (UnsafePath "ファイル名が不正です"), joins it to the absolute folder and
// normalises the result as roots::canonical_path does (Io with that failure's text).
DuplicateResult<std::string> join_plain_file_name(std::string_view absolute_folder, std::string_view file_name);

// Makes the stored folder absolute (Io on failure), then join_plain_file_name.
DuplicateResult<std::string> resolve_item_path(std::string_view folder, std::string_view file_name);

}  // namespace kestil::duplicates
