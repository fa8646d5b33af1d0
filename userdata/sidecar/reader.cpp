// The four sidecar readers. Each keeps its own answer to a missing, unreadable or damaged file; the
// import (import.cpp) applies stricter rules on top of the same pieces.
#include "userdata/sidecar/reader.h"

#include "userdata/sidecar/document_read.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/lock.h"

namespace kestil::sidecar {

namespace {

// Each of these four helpers switches on one part by position, in the order file states, face
// scans, automatic tags, excluded names. The order has to match ReadParts, or a reader would ask
// for the wrong part.
ReadParts only_file_states() { return {true, false, false, false}; }
ReadParts only_face_scans() { return {false, true, false, false}; }
ReadParts only_auto_tags() { return {false, false, true, false}; }
ReadParts only_excluded() { return {false, false, false, true}; }

// Whether a document that parsed holds entries at all: a root object with a "files" object.
bool has_entries(const SidecarRead& read) { return read.root_is_object && read.files_is_object; }

}  // namespace

// Every failure collapses to an empty list, so a caller cannot tell a damaged sidecar from one
// without entries. Code that replaces stored annotations needs the state that import_sidecars
// reports instead.
std::vector<SidecarFileState> read_sidecar_file_states(const std::string& folder) {
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) return {};
    auto read = read_sidecar_document(*text, only_file_states());
    if (!read) return {};
    return take_file_states(*read);
}

SidecarResult<NamedFaceScans> read_sidecar_face_scans(const std::string& folder) {
    auto text = read_sidecar_text(sidecar_path(folder));
    // Any read failure counts as no scans here, not just a missing file; only text that was read
    // and then failed to parse or decode is reported.
    if (!text) return NamedFaceScans{};
    auto read = read_sidecar_document(*text, only_face_scans());
    if (!read) return err(std::move(read).error());
    if (!has_entries(*read)) return NamedFaceScans{};
    return take_face_scans(*read);
}

SidecarResult<NamedAutoTags> read_sidecar_auto_tags(const std::string& folder) {
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) {
        // Only a missing file means there are no tags. Any other read failure reaches the caller
        // as an error, unlike in the face reader.
        if (text.error().not_found) return NamedAutoTags{};
        return err(std::move(text).error());
    }
    auto read = read_sidecar_document(*text, only_auto_tags());
    if (!read) return err(std::move(read).error());
    if (!has_entries(*read)) return NamedAutoTags{};
    return take_auto_tags(*read);
}

SidecarResult<ExcludedFiles> read_sidecar_excluded_files(const std::string& folder) {
    // The guard lives until the function returns, so the read cannot fall in the middle of another
    // thread's read-modify-write.
    auto guard = sidecar_lock().lock();
    if (guard.poisoned()) return err(plain_error(kSidecarLockPoisonedText));
    auto text = read_sidecar_text(sidecar_path(folder));
    if (!text) {
        if (text.error().not_found) return ExcludedFiles{};
        return err(std::move(text).error());
    }
    auto read = read_sidecar_document(*text, only_excluded());
    if (!read) return err(std::move(read).error());
    // The order of these two checks decides the outcome: {} has no "files" and gives an empty set,
    // while {"files": []} has one of the wrong type and is an error.
    if (!read->root_is_object || !read->has_files) return ExcludedFiles{};
    if (!read->files_is_object) return err(keyed_error("sidecar.invalid_files"));
    return excluded_files_of(*read);
}

}  // namespace kestil::sidecar
