// One pass over a sidecar's text that keeps only what the readers use. Members the program does not
// know, and the members of entries a reader does not ask for, are skipped as they are read and never
// built; the rest is counted as it is read, and a sidecar beyond a count of limits.h is refused as
// damaged before it can exhaust the process. Each reader (reader.h) then gives its own answer from
// the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "userdata/sidecar/error.h"
#include "userdata/sidecar/reader.h"
#include "userdata/sidecar/records.h"

namespace kestil::sidecar {

// The members of the entries a reader asks for.
struct ReadParts {
    bool file_states = false;  // rating, star, rotate, tags, edit
    bool face_scans = false;
    bool auto_tags = false;
    bool excluded = false;

    static ReadParts all() { return {true, true, true, true}; }
};

// The face and automatic-tag records of one entry, decoded (or the decoding error) when present,
// and why its edit is not taken when it holds more than a real edit.
struct EntryRecords {
    std::optional<Result<FaceScan>> face_scan;
    std::optional<Result<AutoTagSnapshot>> auto_tags;
    std::optional<std::string> edit_refused;
};

// What the readers need of one member of "files" beside its file state.
struct EntryFacts {
    std::uint32_t tag_count = 0;  // string tags the entry held; its state keeps at most kMaxTagsPerFile + 1
    bool is_object = false;
    bool excluded = false;
    std::unique_ptr<EntryRecords> records;  // only for the entries that have one
};

struct SidecarRead {
    bool root_is_object = false;
    bool has_files = false;        // the root has a "files" member
    bool files_is_object = false;  // and it is an object
    // The entries, objects only, in ascending byte order of their names, of a repeated name the
    // last: each one's file state (its file_name the member's name; the rest read only for
    // file_states) and, at the same index, its facts. Kept apart so that the states go to the
    // import whole, without a copy.
    std::vector<SidecarFileState> states;
    std::vector<EntryFacts> facts;
};

// Fails with "sidecar.too_deep" (nested beyond the limit, refused before anything is read),
// "sidecar.corrupt_json" (not one JSON document; the parser's message as cause),
// "sidecar.too_many_values" (more files or tags than the limits), "sidecar.invalid_face_data" or
// "sidecar.invalid_auto_tag_data" (more faces, persons, embedding numbers or automatic tags than the
// limits). A face or automatic-tag record that does not decode is no failure here: it is kept as its
// error, and the readers that want it decide.
SidecarResult<SidecarRead> read_sidecar_document(std::string_view text, ReadParts parts);

// Each reader's answer from a read document, taken out of it. File states: the entries with
// something to restore (this empties the document, so it comes last). Refused edits: (file name, why) of the entries
// whose edit holds more than a real edit. Face scans and automatic tags: the decoded records, or
// "sidecar.invalid_face_data" / "sidecar.invalid_auto_tag_data" with the first decoding error (in
// name order) as cause.
std::vector<SidecarFileState> take_file_states(SidecarRead& read);
std::vector<std::pair<std::string, std::string>> refused_edits_of(const SidecarRead& read);
SidecarResult<NamedFaceScans> take_face_scans(SidecarRead& read);
SidecarResult<NamedAutoTags> take_auto_tags(SidecarRead& read);
ExcludedFiles excluded_files_of(const SidecarRead& read);

}  // namespace kestil::sidecar
