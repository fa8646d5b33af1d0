// Importing the sidecars of several folders for the scanner's synchronisation. Each folder is
// judged alone: a damaged sidecar makes that folder's result an error that applies nothing, while
// the other folders of the same call import normally. A missing sidecar also applies nothing, so
// the library's annotations are never wiped because a file vanished or broke.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "userdata/sidecar/reader.h"

namespace kestil::sidecar {

struct SidecarImportRequest {
    std::string path;
    std::int64_t folder_id = 0;
    // The sidecar time (ms) the scanner saw when it chose the folder; passed through.
    std::optional<std::int64_t> sidecar_mtime;
};

enum class SidecarImportState {
    Imported,  // the sidecar was read whole; replace the folder's annotations with it
    Missing,   // no sidecar file: apply nothing
    Failed,    // unreadable or damaged: apply nothing, report `error`
};

struct FolderSidecarImport {
    std::int64_t folder_id = 0;
    std::string path;
    std::optional<std::int64_t> sidecar_mtime;
    SidecarImportState state = SidecarImportState::Missing;
    std::optional<SidecarError> error;  // set exactly when state is Failed
    std::vector<SidecarFileState> file_states;
    NamedFaceScans face_scans;
    NamedAutoTags auto_tags;
    // (file name, why) of the entries whose edit holds more than a real edit: refused, the rest of
    // the entry still imports.
    std::vector<std::pair<std::string, std::string>> refused_edits;

    bool should_apply() const { return state == SidecarImportState::Imported; }
};

// A record of a folder's sidecar matched to its media row, as the scan hands it to the face and
// automatic-tag imports.
struct FaceImport {
    std::int64_t media_id = 0;
    std::string path;
    FaceScan scan;
};

struct AutoTagImport {
    std::int64_t media_id = 0;
    AutoTagSnapshot snapshot;
    std::string file_name;  // the entry's name in its folder's sidecar
};

// One result per request, in request order. A folder fails, with nothing gathered, when its sidecar
// cannot be read (I/O error, invalid UTF-8), is not JSON ("sidecar.corrupt_json"), has a root that is
// not an object ("sidecar.not_object"), lacks a "files" object ("sidecar.invalid_files"), or holds a
// bad face or automatic-tag record ("sidecar.invalid_face_data", "sidecar.invalid_auto_tag_data"),
// or goes beyond what the program takes in (limits.h: "sidecar.not_regular_file", "sidecar.too_large",
// "sidecar.too_deep", "sidecar.too_many_values", or the record or item error naming the count).
// Members the program does not know are skipped unread, whatever they hold.
std::vector<FolderSidecarImport> import_sidecars(const std::vector<SidecarImportRequest>& requests);

// The same judgement for one folder.
FolderSidecarImport import_folder_sidecar(const SidecarImportRequest& request);

}  // namespace kestil::sidecar
