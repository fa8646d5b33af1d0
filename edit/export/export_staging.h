// Every export file is written beside the export folder's names and moved under one only when
// complete, in a step that never replaces a file, so a kill at any moment leaves no empty or
// half-written file under a name the user sees.
//
// One batch owns a private folder ".kestil-staging-XXXXXX" (mode 0700) inside the export folder
// (same file system, so a finished file moves into place in one step), locked with flock for as
// long as the batch runs. An item writes its file there under a private name and, once it is
// complete and flushed, moves it under the first free export name (export_names.h). A killed
// batch leaves only its private folder: it is removed by the next batch into that folder, and
// at the next start of the program (export_records.h), whichever comes first.
//
// Batches of earlier versions made ".kestil-export-XXXXXX" folders whose files each named an
// empty file claimed in the export folder before the bytes were written; the clean-up removes
// such a claim with its folder when it is still empty and was made after its record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "edit/export/export_folder.h"
#include "edit/export/export_names.h"
#include "platform/unique_fd.h"

namespace kestil::edit {

inline constexpr std::string_view kStagingPrefix = ".kestil-staging-";
inline constexpr std::string_view kLegacyStagingPrefix = ".kestil-export-";

class ExportStaging {
public:
    // Removes what killed batches left in `folder`, then makes and locks this batch's folder.
    static Result<ExportStaging> create(const ExportFolder& folder, NoReplaceMove move = {});
    ExportStaging(ExportStaging&& other) noexcept = default;
    ExportStaging& operator=(ExportStaging&&) = delete;
    ExportStaging(const ExportStaging&) = delete;
    ~ExportStaging();  // removes the private folder and the files left in it

    const ExportFolder& folder() const { return *folder_; }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    const NoReplaceMove& move() const { return move_; }
    // A name no other item of this batch is given.
    std::string next_private_name() const;

private:
    ExportStaging(const ExportFolder& folder, std::string name, platform::UniqueFd fd, NoReplaceMove move)
        : folder_(&folder), name_(std::move(name)), fd_(std::move(fd)), move_(move),
          next_(std::make_unique<std::atomic<std::uint64_t>>(0)) {}
    const ExportFolder* folder_;
    std::string name_;
    platform::UniqueFd fd_;
    NoReplaceMove move_;
    std::unique_ptr<std::atomic<std::uint64_t>> next_;
};

// Removes the private folders of killed batches in `folder` (and the empty claims that
// folders of earlier versions name); folders another batch holds locked, and anything that
// is not ours, stay. What cannot be removed is told in an "[export] " line.
void remove_stale_staging(const ExportFolder& folder);

// One item's file, written in the private folder and moved under its export name when done.
class StagedExport {
public:
    // Errors: kNoFreeName or the look-up's text when no export name is free now (no work
    // should start then), or the creation of the private file's text.
    static Result<StagedExport> begin(const ExportStaging& staging, const std::string& source,
                                      std::string_view extension);
    StagedExport(StagedExport&&) noexcept = default;
    StagedExport& operator=(StagedExport&&) = delete;
    ~StagedExport();  // an export never finished is abandoned

    int fd() const { return fd_.get(); }  // the private file, open for reading and writing
    // The private file's path until the commit, then the exported file's.
    const std::string& path() const { return path_; }

    // Flushes the file and moves it under the first free export name. Errors: those of
    // move_to_free_name, or the flush's text; the private file is removed then.
    Status commit();
    // Removes the private file. Fails with the removal's text.
    Status abandon();

private:
    StagedExport(const ExportStaging& staging, std::string private_name, std::string stem, std::string extension,
                 platform::UniqueFd fd);
    const ExportStaging* staging_;
    std::string private_name_;
    std::string stem_;
    std::string extension_;
    std::string path_;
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
