// Where exports are under way, so that the program's next start clears what a killed one left
// even in a folder no export goes to again. Each batch keeps a record in the data directory's
// "export-records" folder: a file holding the path of its export folder, locked with flock for
// as long as the batch runs and removed when it ends. A record is written beside its final
// name and renamed into place, so none is ever half-written. A killed batch leaves its record,
// and the sweep at the next start removes that folder's stale private folders
// (remove_stale_staging) and then the record.
#pragma once

#include <string>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::edit {

// The most a record may hold (a path); a larger file is not ours.
inline constexpr std::size_t kMaxExportRecordBytes = 4096;

class ExportRecord {
public:
    // Makes the records folder (0700) when missing and writes the record of `export_folder`.
    // Errors: the file system's text.
    static Result<ExportRecord> write(const std::string& records_dir, const std::string& export_folder);
    ExportRecord(ExportRecord&&) noexcept = default;
    ExportRecord& operator=(ExportRecord&&) = delete;
    ExportRecord(const ExportRecord&) = delete;
    ~ExportRecord();  // removes the record

private:
    ExportRecord(platform::UniqueFd dir, std::string name, platform::UniqueFd file)
        : dir_(std::move(dir)), name_(std::move(name)), file_(std::move(file)) {}
    platform::UniqueFd dir_;
    std::string name_;
    platform::UniqueFd file_;  // holds the lock
};

// Every record no running batch holds: the stale private folders in its export folder are
// removed, then the record (also one whose folder is gone). Records a running batch holds,
// and entries that are not records (a link, a folder, a file too large), stay. Nothing to do
// when the records folder does not exist. Problems are told in "[export] " lines.
void sweep_recorded_exports(const std::string& records_dir);

}  // namespace kestil::edit
