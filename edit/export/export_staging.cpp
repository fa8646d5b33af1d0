// The private output folder of an ffmpeg export and the move of its result into place.
#include "edit/export/export_staging.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/path_key.h"
#include "platform/fs/tree_ops.h"
#include "platform/os_error.h"

namespace kestil::edit {

Result<ExportStaging> ExportStaging::create(const std::string& folder) {
    std::string tmpl = join_path(folder, ".kestil-export-XXXXXX");
    if (!::mkdtemp(tmpl.data())) return err(platform::os_error_text(errno));
    return ExportStaging(std::move(tmpl));
}

ExportStaging::ExportStaging(ExportStaging&& other) noexcept : dir_(std::exchange(other.dir_, std::string())) {}

ExportStaging::~ExportStaging() {
    if (!dir_.empty()) (void)platform::remove_tree(dir_);
}

std::string ExportStaging::file(std::string_view name) const { return join_path(dir_, name); }

Status clear_staged_output(const std::string& staged) {
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return err(platform::os_error_text(errno));
    return {};
}

bool staged_output_written(const std::string& staged) {
    struct stat st {};
    return ::lstat(staged.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Status place_staged_output(const std::string& staged, ClaimedExportFile& claim) {
    if (!claim_still_held(claim)) return err("export file was replaced: " + claim.path);
    if (::rename(staged.c_str(), claim.path.c_str()) != 0) return err(platform::os_error_text(errno));
    claim.fd.reset();
    return {};
}

}  // namespace kestil::edit
