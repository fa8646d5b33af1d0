// Every export file is written beside its name and moved into place only when complete, so
// a kill at any moment leaves no half-written file under a name the user sees.
//
// One batch owns a private folder ".kestil-export-XXXXXX" (mode 0700) inside the export folder
// (same file system, so a finished file moves into place with one rename), locked with
// flock for as long as the batch runs. An item first creates its file in the private folder
// under the name it is about to claim, then claims that name in the export folder (an empty
// file, export_names.h), and writes to the private file; a finished file replaces the claim
// only while the name still holds it. A killed batch thus leaves its private folder, naming
// every claim it may have made: the next batch into that folder removes a private folder that
// nobody holds locked, together with each claim it names that is still an empty regular file
// made after the private file (a private file still empty may have been killed before its
// claim, beside somebody else's empty file of that name, which must stay).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "edit/export/export_folder.h"
#include "edit/export/export_names.h"
#include "platform/unique_fd.h"

namespace kestil::edit {

inline constexpr std::string_view kStagingPrefix = ".kestil-export-";

class ExportStaging {
public:
    // Removes what killed batches left in `folder`, then makes and locks this batch's folder.
    static Result<ExportStaging> create(const ExportFolder& folder);
    ExportStaging(ExportStaging&& other) noexcept = default;
    ExportStaging& operator=(ExportStaging&&) = delete;
    ExportStaging(const ExportStaging&) = delete;
    ~ExportStaging();  // removes the private folder and the files left in it

    const ExportFolder& folder() const { return *folder_; }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

private:
    ExportStaging(const ExportFolder& folder, std::string name, platform::UniqueFd fd)
        : folder_(&folder), name_(std::move(name)), fd_(std::move(fd)) {}
    const ExportFolder* folder_;
    std::string name_;
    platform::UniqueFd fd_;
};

// Removes the private folders of killed batches in `folder` and the empty claims they name;
// folders another batch holds locked, and anything that is not ours, stay.
void remove_stale_staging(const ExportFolder& folder);

// One item's file: its claimed name and the file beside it that receives the bytes.
class StagedExport {
public:
    // Errors: those of free_export_path, or the creation of the private file's text.
    static Result<StagedExport> begin(const ExportStaging& staging, const std::string& source,
                                      std::string_view extension);
    StagedExport(StagedExport&&) noexcept = default;
    StagedExport& operator=(StagedExport&&) = delete;
    ~StagedExport();  // an export never finished is abandoned

    int fd() const { return fd_.get(); }  // the private file, open for reading and writing
    const std::string& path() const { return claim_.path; }

    // Flushes the file and renames it over the claim. Errors: `indexer.export_file_replaced` {path}
    // when the name no longer holds the claim (nothing is renamed) or no longer holds the
    // finished file right after the rename, else the flush's or the rename's text.
    Status commit();
    // Removes the private file and the claim (a claim replaced by another file stays).
    // Fails with the removal's text.
    Status abandon();

private:
    StagedExport(const ExportStaging& staging, ClaimedExportFile claim, platform::UniqueFd fd)
        : staging_(&staging), claim_(std::move(claim)), fd_(std::move(fd)) {}
    const ExportStaging* staging_;
    ClaimedExportFile claim_;
    platform::UniqueFd fd_;
    bool done_ = false;
};

// True when the private file holds bytes (the check after ffmpeg reported success).
bool staged_output_written(const StagedExport& staged);

// A photo's JPEG under a free ".jpg" name, written whole beside it and then moved into place.
// Errors: those of StagedExport, the write error, or "write failed: " W "; removing incomplete
// export " P " failed: " D when the removal fails too.
Status write_export_file(const ExportStaging& staging, const std::string& source, std::span<const std::uint8_t> bytes);

}  // namespace kestil::edit
