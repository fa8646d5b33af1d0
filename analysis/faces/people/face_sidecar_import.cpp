// The scan-side adapter of the face import.
#include "analysis/faces/people/face_sidecar_import.h"

#include "analysis/faces/people/face_store.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"

namespace kestil::people {

namespace {

// Hands one sidecar entry to the store and, once that has succeeded, builds translated notes,
// writes each as a diagnostic line and returns them. The notes name the file without its folder:
// "/a/b.jpg" gives "b.jpg", and a path without a slash is used whole.
std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::vector<std::string>> import_sidecar_face_scan(db::Connection& library, const sidecar::FaceImport& entry) {
    FaceStore store(library);
    auto r = store.import_faces_from_sidecar(entry.media_id, entry.scan.size, entry.scan.mtime_ns, entry.scan.faces);
    // A failed import returns before any note is built, so the caller gets either the error or the
    // notes.
    if (!r) return err(r.error().text());
    const std::string file = file_name_of(entry.path);
    std::vector<std::string> notes;
    if (r->names_shortened > 0)
        notes.push_back(i18n::tr("face.sidecar_name_shortened",
                                 {{"file", file}, {"max", std::to_string(kMaxPersonNameChars)}}));
    for (auto length : r->refused_embeddings)
        notes.push_back(i18n::tr("face.sidecar_embedding_too_long", {{"file", file},
                                                                     {"count", std::to_string(length)},
                                                                     {"max", std::to_string(kMaxImportedEmbedding)}}));
    // The full path goes in front here because files of the same name in different folders give
    // identical notes.
    for (const auto& note : notes) diagnostic_line("[faces] " + entry.path + ": " + note);
    return notes;
}

}  // namespace kestil::people
