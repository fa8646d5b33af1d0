// The sidecar writers, one per kind of change, each a thin layer over update_folder_sidecar. All take
// the folder path first and change only the entries of the files they are given; callers gather the
// files of one folder into one call. Callers never hold the library writer lock
// (userdata/lock_order.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "userdata/sidecar/records.h"
#include "userdata/sidecar/update.h"

namespace kestil::sidecar {

using EditValue = std::optional<nlohmann::json>;

// Patch mode: "star" removed; "rating" set, or removed for 0. A rating above 5 fails the whole call
// with "rating must be between 0 and 5" before anything is read.
SidecarResult<SidecarTime> sidecar_set_rating(const std::string& folder,
                                              const std::vector<std::pair<std::string, std::uint8_t>>& ratings);

// Patch mode: starred keeps a non-negative integer rating clamped to 1..5 (else 1); unstarred
// removes "rating"; "star" is removed in both cases.
SidecarResult<SidecarTime> sidecar_set_star(const std::string& folder, const std::vector<std::string>& file_names,
                                            bool starred);

// Patch mode: "rotate" = degrees mod 360, removed when 0.
SidecarResult<SidecarTime> sidecar_set_rotate(const std::string& folder,
                                              const std::vector<std::pair<std::string, std::uint16_t>>& rotations);

// Patch mode: the string tags are kept in order, every copy of `tag` removed, and `tag` appended
// when adding; "tags" removed when the list ends empty.
SidecarResult<SidecarTime> sidecar_set_tags(const std::string& folder, const std::vector<std::string>& file_names,
                                            std::string_view tag, bool add);

struct EditWrite {
    SidecarTime time;
    EditValue previous;  // the entry's "edit" before the change; none when absent or skipped
};

// Patch mode: "edit" set to `edit`, removed for none.
SidecarResult<EditWrite> sidecar_set_edit(const std::string& folder, const std::string& file_name,
                                          const EditValue& edit);

struct ClearedEdits {
    SidecarTime time;
    // One element per file whose entry was an object, in call order.
    std::vector<std::pair<std::string, EditValue>> previous;
};

// Patch mode: "edit" removed; the earlier values are returned so they can be put back.
SidecarResult<ClearedEdits> sidecar_clear_edits(const std::string& folder, const std::vector<std::string>& file_names);

// Patch mode: "edit" set to each given edit, removed for none; normally given what clear returned.
SidecarResult<SidecarTime> sidecar_restore_edits(const std::string& folder,
                                                 const std::vector<std::pair<std::string, EditValue>>& edits);

// Patch mode: "library_excluded" set to true, or removed.
SidecarResult<SidecarTime> sidecar_set_library_excluded(const std::string& folder,
                                                        const std::vector<std::string>& file_names, bool excluded);

// Record mode: "auto_tags" / "face_scan" replaced whole. A record holding a non-finite number is
// refused and nothing is written.
SidecarResult<SidecarTime> sidecar_set_auto_tags(const std::string& folder,
                                                 const std::vector<std::pair<std::string, AutoTagSnapshot>>& snapshots);
SidecarResult<SidecarTime> sidecar_set_face_scan(const std::string& folder,
                                                 const std::vector<std::pair<std::string, FaceScan>>& scans);

inline constexpr const char* kRatingRangeText = "rating must be between 0 and 5";

}  // namespace kestil::sidecar
