// Where ffmpeg writes an export. It never writes into a name it did not create itself:
// each run gets "-n" (never overwrite) and an output in a private folder made for this
// one export inside the target folder (same file system, so the finished file moves into
// place with one rename). The finished file then replaces the empty file that claimed
// the export's name, only while that name still holds the claim.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "edit/export/export_names.h"

namespace kestil::edit {

class ExportStaging {
public:
    // A new folder ".kestil-export-XXXXXX" (mode 0700) inside `folder`.
    static Result<ExportStaging> create(const std::string& folder);
    ExportStaging(ExportStaging&& other) noexcept;
    ExportStaging& operator=(ExportStaging&&) = delete;
    ExportStaging(const ExportStaging&) = delete;
    ~ExportStaging();  // removes the folder and anything left in it

    const std::string& dir() const { return dir_; }
    std::string file(std::string_view name) const;

private:
    explicit ExportStaging(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

// Removes what an earlier attempt left at `staged`, so the next "-n" run can write.
Status clear_staged_output(const std::string& staged);

// The check after ffmpeg reported success: a non-empty regular file stands at `staged`.
bool staged_output_written(const std::string& staged);

// Moves a finished output over the claim and closes it. Errors: "export file was
// replaced: PATH" when the claim's name no longer holds the claimed file, or the rename's
// error text.
Status place_staged_output(const std::string& staged, ClaimedExportFile& claim);

}  // namespace kestil::edit
