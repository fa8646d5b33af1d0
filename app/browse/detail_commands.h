// The detail commands of one item (`media_info`, `camera_info`) and the captions of
// many (`thumbnail_labels`). Each opens its own read-only connections and takes no
// process-wide lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/browse/camera_info_reader.h"
#include "app/browse/edit_view.h"
#include "common/result.h"
#include "library/db.h"
#include "library/query/concept_index.h"

namespace kestil::browse {

// Command `media_info`: the MediaInfo JSON object, or "null" when the id is not a
// managed item. `locale` is the process locale code ("ja" or "en").
Result<std::string> media_info_command(const DataPaths& paths, std::int64_t id, std::string_view locale,
                                       const query::ConceptIndex& concepts,
                                       const EditFieldsWriter& edit_fields = write_stored_edit_fields);

// Command `camera_info`: a JSON array of [label, value] pairs. `locale` is the
// argument as given (absent: `process_locale`); any value other than "ja" or "en"
// fails with the invalid-locale message.
Result<std::string> camera_info_command(const DataPaths& paths, std::int64_t id,
                                        const std::optional<std::string>& locale, std::string_view process_locale,
                                        const CameraInfoReader& reader = read_camera_rows);

// Command `thumbnail_labels`: a JSON array of {id, filename, width, height, tags}.
// More than 512 ids fail with the limit message in the process locale.
Result<std::string> thumbnail_labels_command(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                             std::optional<bool> include_tags,
                                             const std::optional<std::string>& locale,
                                             const query::ConceptIndex& concepts);

}  // namespace kestil::browse
