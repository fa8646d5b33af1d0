// Per-folder sidecar import: one read and one parse per folder, then the three readers' rules on
// the parsed document, with damage reported instead of read as "no annotations".
#include "userdata/sidecar/import.h"

#include "userdata/sidecar/document_read.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/limits.h"

namespace kestil::sidecar {

namespace {

// Turns each requested folder into one result: Missing, Failed or Imported. The text is read and
// parsed once, and the face scans, auto tags, refused edits and file states are all drawn from
// that one document. Every failure after the read passes through failed(), which empties the four
// lists, so a damaged sidecar never delivers a part of its content. One folder's failure does not
// stop the others.
FolderSidecarImport failed(FolderSidecarImport out, SidecarError error) {
    out.state = SidecarImportState::Failed;
    out.error = std::move(error);
    out.file_states.clear();
    out.face_scans.clear();
    out.auto_tags.clear();
    out.refused_edits.clear();
    return out;
}

}  // namespace

FolderSidecarImport import_folder_sidecar(const SidecarImportRequest& request) {
    FolderSidecarImport out;
    out.folder_id = request.folder_id;
    out.path = request.path;
    out.sidecar_mtime = request.sidecar_mtime;

    auto text = read_sidecar_text(sidecar_path(request.path));
    if (!text) {
        // Only an absent file is Missing; an unreadable one is Failed, so the caller can tell "no
        // annotations" from "unknown".
        if (text.error().not_found) {
            out.state = SidecarImportState::Missing;
            return out;
        }
        return failed(std::move(out), std::move(text).error());
    }
    auto read = read_sidecar_document(*text, ReadParts::all());
    if (!read) return failed(std::move(out), std::move(read).error());
    if (!read->root_is_object) return failed(std::move(out), keyed_error("sidecar.not_object"));
    if (!read->files_is_object) return failed(std::move(out), keyed_error("sidecar.invalid_files"));

    // Faces and tags wait in locals until every check has passed.
    auto faces = take_face_scans(*read);
    if (!faces) return failed(std::move(out), std::move(faces).error());
    auto tags = take_auto_tags(*read);
    if (!tags) return failed(std::move(out), std::move(tags).error());
    // facts and states are parallel, index i being the same file in both. The error takes its file
    // name from states, so this loop runs before take_file_states(). A count equal to the limit
    // passes; one more in a single file fails the whole folder.
    for (std::size_t i = 0; i < read->facts.size(); ++i)
        if (read->facts[i].tag_count > kMaxTagsPerFile)
            return failed(std::move(out),
                          keyed_error("sidecar.invalid_file_item",
                                      read->states[i].file_name + ": " +
                                          count_beyond(read->facts[i].tag_count, kMaxTagsPerFile, "tags")));
    // No check follows from here on, so the results can go into out.
    out.refused_edits = refused_edits_of(*read);
    auto states = take_file_states(*read);

    out.state = SidecarImportState::Imported;
    out.file_states = std::move(states);
    out.face_scans = std::move(faces).value();
    out.auto_tags = std::move(tags).value();
    return out;
}

std::vector<FolderSidecarImport> import_sidecars(const std::vector<SidecarImportRequest>& requests) {
    std::vector<FolderSidecarImport> out;
    out.reserve(requests.size());
    // Results keep the order of the requests, and a folder requested twice is read twice.
    for (const auto& request : requests) out.push_back(import_folder_sidecar(request));
    return out;
}

}  // namespace kestil::sidecar
