// Names of exported files: the source's stem with the new extension, or with "-1" to
// "-9999" added when that is taken. A name is claimed by creating the file exclusively,
// so an export never replaces a file and two items of one export (or another program)
// never receive the same name; no lock guards the folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "edit/export/export_folder.h"
#include "platform/unique_fd.h"

namespace kestil::edit {

inline constexpr const char* kNoFreeName = "no free name";
// Candidates per claim: the plain name and the numbers 1 to 9999.
inline constexpr std::uint32_t kExportNameCandidates = 10000;

// A newly created, empty file that this export owns, open for writing. It holds the name
// until the finished export is renamed over it (export_staging.h).
struct ClaimedExportFile {
    std::string path;  // the folder's path joined with the name, for texts
    std::string name;
    int folder_fd = -1;  // the export folder's, borrowed
    platform::UniqueFd fd;
    dev_t device = 0;  // identity of the created file, to tell it from a later replacement
    ino_t inode = 0;
};

// The file name's part before its last dot; the whole name when it has no dot or its only
// dot comes first (".hidden"); empty for a path without a file name. Invalid UTF-8 is
// replaced by U+FFFD.
std::string export_stem(std::string_view source_path);

// The text after the last dot of the file name, case kept; empty when there is none (no
// dot, a leading dot only, or no file name).
std::string source_extension(std::string_view source_path);

// "stem.ext" for n = 0, else "stem-n.ext"; without the dot when `extension` is empty.
std::string export_file_name(std::string_view stem, std::uint32_t n, std::string_view extension);

// Called for each candidate before its claim is tried: true to try it, false to pass it by.
// `refused` is called when that name turned out to be taken.
struct ClaimRecord {
    std::function<Result<bool>(const std::string& name)> before;
    std::function<void(const std::string& name)> refused;
};

// Claims the first free candidate in `folder`. Errors: kNoFreeName when all are taken,
// else the creation's own error text (or the record's) at once (no further name is tried).
Result<ClaimedExportFile> free_export_path(const ExportFolder& folder, const std::string& source,
                                           std::string_view extension, const ClaimRecord* record = nullptr);

// True while the claimed name still holds the file this export created.
bool claim_still_held(const ClaimedExportFile& claim);
// True while `name` in the folder is the regular file `device`/`inode`.
bool name_holds(int folder_fd, const std::string& name, dev_t device, ino_t inode);

// Closes the claim and removes its file, unless the name no longer holds that file (then
// nothing is removed). Fails with the removal's error text.
Status discard_claim(ClaimedExportFile& claim);

}  // namespace kestil::edit
