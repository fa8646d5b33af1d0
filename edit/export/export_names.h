// Names of exported files: the source's stem with the new extension, or with "-1" to
// "-9999" added when that is taken. A finished file takes its name in one step that fails
// when the name exists (a move without replacing), so an export never replaces a file, two
// items of one export (or another program) never receive the same name, and a name never
// holds a file that is not complete; no lock guards the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "edit/export/export_folder.h"

namespace kestil::edit {

inline constexpr const char* kNoFreeName = "no free name";
// Candidates per export: the plain name and the numbers 1 to 9999.
inline constexpr std::uint32_t kExportNameCandidates = 10000;

// The file name's part before its last dot; the whole name when it has no dot or its only
// dot comes first (".hidden"); empty for a path without a file name. Invalid UTF-8 is
// replaced by U+FFFD.
std::string export_stem(std::string_view source_path);

// The text after the last dot of the file name, case kept; empty when there is none (no
// dot, a leading dot only, or no file name).
std::string source_extension(std::string_view source_path);

// "stem.ext" for n = 0, else "stem-n.ext"; without the dot when `extension` is empty.
std::string export_file_name(std::string_view stem, std::uint32_t n, std::string_view extension);

// renameat2 with RENAME_NOREPLACE, and linkat without flags.
int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to);
int link_at(int from_dir, const char* from, int to_dir, const char* to);

// How a finished file enters the export folder without replacing anything: renamed with
// RENAME_NOREPLACE; where the file system refuses that flag, linked under the new name
// (which fails as well when the name exists) and unlinked from where it was written.
struct NoReplaceMove {
    // Both 0, or -1 with errno set. Tests put a refusal here to take the other way on a file
    // system that has both.
    int (*rename_noreplace)(int from_dir, const char* from, int to_dir, const char* to) = &rename_without_replacing;
    int (*link)(int from_dir, const char* from, int to_dir, const char* to) = &link_at;
};

// Moves `from_name` of `from_dir` into `folder` under the first candidate that does not
// exist; returns that name. Errors: kNoFreeName when all are taken; the translated
// `indexer.export_move_unsupported` {path: the folder} when its file system can do neither;
// else the move's own error text at once (no further name is tried).
Result<std::string> move_to_free_name(int from_dir, const std::string& from_name, const ExportFolder& folder,
                                      std::string_view stem, std::string_view extension, const NoReplaceMove& move);

// Whether a candidate is free now, so that long work is not spent on an export that could
// not take a name; the move alone decides. Errors: kNoFreeName, or the look-up's error text.
Status free_name_exists(const ExportFolder& folder, std::string_view stem, std::string_view extension);

}  // namespace kestil::edit
