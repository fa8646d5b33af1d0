// The read stage of an export: for every requested id, what the export needs of its row, read
// through one read-only connection inside one read transaction, so the set of edits and
// rotations is consistent. This is the only part of an export that reads the library, and the
// only part that runs under the media write gate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/store/media/render_sources.h"

namespace kestil::edit {

struct ExportSources {
    std::vector<store::media::RenderSource> rows;  // the ids that were read, in request order
    std::vector<std::string> failures;             // one text per id that was not, in request order
    std::uint64_t total = 0;                       // ids asked for, repeats and unreadable ones included
};

// An id without a readable row (no row, a column of another type or out of range, an error while
// stepping it) becomes the translated `indexer.export_media_missing` text and the rest go on.
// Errors (nothing read): opening library.db, its pragma, BEGIN, the statement's preparation, COMMIT.
Result<ExportSources> export_source_rows(const std::string& library_db, std::span<const std::int64_t> ids);

// "ID {id}: Not found in the library." in the process locale.
std::string export_media_missing_text(std::int64_t id);

}  // namespace kestil::edit
