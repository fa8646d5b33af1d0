// The folder an export writes into, as the page names it: an absolute path, opened once at
// the start of the batch (created with its missing parents when it does not exist yet) and
// from then on reached only through that open descriptor. A link swapped in later for the
// folder or one of its parents changes nothing: every file of the batch lands in the folder
// that was opened. Parents that existed already may be links (the user picked the path);
// below the first folder we create, nothing is followed.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::edit {

class ExportFolder {
public:
    // Errors, translated: `indexer.export_folder_not_absolute` {path: DIR},
    // `indexer.export_folder_not_directory` {path: the part of DIR that exists as something
    // else, or a link where a folder of ours was made}, `indexer.export_folder_create_failed`
    // and `indexer.export_folder_open_failed` {path, error: the os error}.
    static Result<ExportFolder> open(std::string_view dir);
    // The folder when it exists already (nothing is made); the same errors.
    static Result<ExportFolder> open_existing(std::string_view dir);

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // The folder's path joined with `name`, for texts only.
    std::string file(std::string_view name) const;

private:
    ExportFolder(std::string path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    platform::UniqueFd fd_;
};

}  // namespace kestil::edit
