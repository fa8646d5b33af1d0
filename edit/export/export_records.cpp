// Writing, holding and sweeping the records of exports under way.
#include "edit/export/export_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "common/diagnostic_line.h"
#include "common/path_key.h"
#include "edit/export/export_staging.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/tree_ops.h"
#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/random_bytes.h"

namespace kestil::edit {

namespace {

// Keeps one locked file per running batch in the records folder and clears up after batches that
// died. Writing creates a file under a temporary prefixed name, locks it, fills it and renames it;
// the object then owns the descriptors until its destructor unlinks the name. The sweep takes each
// entry in turn and relies on that lock alone to tell a live batch from a dead one, since the
// kernel drops a flock once its descriptors are closed, even by a kill.
constexpr std::string_view kPartPrefix = ".part-";
constexpr int kNameTries = 100;

// Eight random bytes become 16 hex digits, high half first: 0xAF gives "af". The result holds no
// dot, so a finished record can't be mistaken for one with the temporary prefix, which the sweep
// treats differently.
Result<std::string> random_record_name() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<unsigned char, 8> bytes{};
    if (auto got = platform::random_bytes(bytes); !got) return err(got.error());
    std::string name;
    for (unsigned char b : bytes) {
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 15]);
    }
    return name;
}

Status os_failure(std::string_view what, int e) { return err(std::string(what) + ": " + platform::os_error_text(e)); }

Result<platform::UniqueFd> open_records_dir(const std::string& records_dir) {
    // A folder that is already there is fine; when something else has that name, the open below
    // refuses it, be it a file or a link.
    if (::mkdir(records_dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_failure(records_dir, errno).error());
    platform::UniqueFd dir(::open(records_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return err(os_failure(records_dir, errno).error());
    return dir;
}

// At most kMaxExportRecordBytes from the start of `fd`; none when there are more.
std::optional<std::string> read_bounded(int fd) {
    // One byte more than the limit is asked for, so that too large can be told from just full:
    // 4096 bytes are accepted, while a 4097th makes the result empty.
    std::string text(kMaxExportRecordBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxExportRecordBytes) return std::nullopt;
    text.resize(got);
    return text;
}

void report(const std::string& text) { diagnostic_line("[export] " + text); }

// One entry of the records folder, unless a running batch holds it.
void sweep_record(int dir_fd, const std::string& records_dir, const std::string& name) {
    const std::string path = join_path(records_dir, name);
    auto file = platform::open_regular_file(path);
    if (!file) return;  // gone meanwhile, or not a record
    // Non-blocking, because a live batch keeps its lock until it ends and the sweep must not wait
    // for it. Once taken, the lock is held until this function returns.
    if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) return;
    // A name still carrying the prefix was never renamed, so its text may be incomplete; it is
    // removed without being read as a path.
    if (!name.starts_with(kPartPrefix)) {
        const auto folder_path = read_bounded(file->get());
        if (!folder_path) return report("not an export record: " + path);
        auto folder = ExportFolder::open_existing(*folder_path);
        if (folder) remove_stale_staging(*folder);  // a folder that is gone holds nothing to clear
    }
    // The record goes last: a kill during the clean-up above leaves it for the next sweep to
    // repeat the work.
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        report("could not remove " + path + ": " + platform::os_error_text(errno));
}

}  // namespace

Result<ExportRecord> ExportRecord::write(const std::string& records_dir, const std::string& export_folder) {
    auto dir = open_records_dir(records_dir);
    if (!dir) return err(std::move(dir).error());
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        auto name = random_record_name();
        if (!name) return err(std::move(name).error());
        const std::string part = std::string(kPartPrefix) + *name;
        platform::UniqueFd file(
            ::openat(dir->get(), part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only a taken name is worth another random one; other failures end the attempts at once.
        if (!file.valid() && errno == EEXIST) continue;
        if (!file.valid()) return err(os_failure(join_path(records_dir, part), errno).error());
        // Locked before it has its final name, so a sweep never takes a running batch's record.
        Status written = ::flock(file.get(), LOCK_EX) == 0 ? platform::write_all(file.get(), export_folder)
                                                           : os_failure("flock", errno);
        if (written && ::renameat(dir->get(), part.c_str(), dir->get(), name->c_str()) != 0)
            written = os_failure(join_path(records_dir, *name), errno);
        // The rename is the last step that can fail, so on failure the file is still under its
        // temporary name.
        if (!written) {
            (void)::unlinkat(dir->get(), part.c_str(), 0);
            return err(written.error());
        }
        return ExportRecord(std::move(dir).value(), std::move(*name), std::move(file));
    }
    return err("no free name for an export record in " + records_dir);
}

ExportRecord::~ExportRecord() {
    // A moved-from record has no directory descriptor and removes nothing. The unlink runs before
    // the members are destroyed, so the lock still covers the name while it exists.
    if (!dir_.valid()) return;
    if (::unlinkat(dir_.get(), name_.c_str(), 0) != 0 && errno != ENOENT)
        report("could not remove the export record " + name_ + ": " + platform::os_error_text(errno));
}

void sweep_recorded_exports(const std::string& records_dir) {
    platform::UniqueFd dir(::open(records_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno != ENOENT) report(records_dir + ": " + platform::os_error_text(errno));
        return;
    }
    auto names = platform::entry_names(dir.get());
    if (!names) return report("could not list " + records_dir + ": " + names.error());
    for (const std::string& name : *names) sweep_record(dir.get(), records_dir, name);
}

}  // namespace kestil::edit
