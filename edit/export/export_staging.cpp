// The batch's private folder, the stale ones of killed batches, and an item's file moved into place.
#include "edit/export/export_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "platform/os_error.h"
#include "platform/random_bytes.h"

namespace kestil::edit {

namespace {

std::string replaced_text(const std::string& path) { return i18n::tr("indexer.export_file_replaced", {{"path", path}}); }

constexpr std::size_t kRandomChars = 6;
constexpr int kNameTries = 100;

Result<std::string> random_staging_name() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, kRandomChars> bytes{};
    if (auto got = platform::random_bytes(bytes); !got) return err(got.error());
    std::string name(kStagingPrefix);
    for (unsigned char b : bytes) name.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    return name;
}

bool is_staging_name(std::string_view name) {
    return name.size() == kStagingPrefix.size() + kRandomChars && name.starts_with(kStagingPrefix);
}

// The names of a folder's entries ("." and ".." left out); reads through a descriptor of its own.
std::vector<std::string> entry_names(int dir_fd) {
    std::vector<std::string> names;
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool regular_at(int dir_fd, const std::string& name, struct stat& st) {
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void report_leftover(const std::string& what, int e) {
    diagnostic_line("[export] could not remove " + what + ": " + platform::os_error_text(e));
}

// Whether an empty claim was made by the batch whose private file is `record`. Bytes reach a
// private file only once its claim is made; an empty one was made just before its claim, and
// is never written to until then, so its change time is the moment it was made.
bool claim_made_after(const struct stat& claim, const struct stat& record) {
    if (record.st_size > 0) return true;
    if (claim.st_ctim.tv_sec != record.st_ctim.tv_sec) return claim.st_ctim.tv_sec > record.st_ctim.tv_sec;
    return claim.st_ctim.tv_nsec >= record.st_ctim.tv_nsec;
}

// A killed batch's folder: each private file names a claim it may have made.
void remove_stale(const ExportFolder& folder, const std::string& staging_name) {
    platform::UniqueFd dir(
        ::openat(folder.fd(), staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live batch's, or not ours
    for (const std::string& name : entry_names(dir.get())) {
        struct stat st {};
        if (!regular_at(dir.get(), name, st)) continue;
        struct stat claim {};
        if (regular_at(folder.fd(), name, claim) && claim.st_size == 0 && claim_made_after(claim, st) &&
            ::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
            report_leftover(folder.file(name), errno);
        if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            report_leftover(folder.file(staging_name + "/" + name), errno);
    }
    if (::unlinkat(folder.fd(), staging_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        report_leftover(folder.file(staging_name), errno);
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        if (n == 0) return err(platform::os_error_text(EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

void remove_stale_staging(const ExportFolder& folder) {
    for (const std::string& name : entry_names(folder.fd()))
        if (is_staging_name(name)) remove_stale(folder, name);
}

Result<ExportStaging> ExportStaging::create(const ExportFolder& folder) {
    remove_stale_staging(folder);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        auto name = random_staging_name();
        if (!name) return err(std::move(name).error());
        if (::mkdirat(folder.fd(), name->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return err(platform::os_error_text(errno));
        }
        platform::UniqueFd fd(::openat(folder.fd(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Another batch's clean-up may have taken the folder between its making and our lock.
        struct stat mine {}, named {};
        if (::fstat(fd.get(), &mine) != 0 ||
            ::fstatat(folder.fd(), name->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev)
            continue;
        return ExportStaging(folder, std::move(*name), std::move(fd));
    }
    return err("no free name for the export's private folder");
}

ExportStaging::~ExportStaging() {
    if (!fd_.valid()) return;
    for (const std::string& name : entry_names(fd_.get()))
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            report_leftover(folder_->file(name_ + "/" + name), errno);
    if (::unlinkat(folder_->fd(), name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        report_leftover(folder_->file(name_), errno);
}

Result<StagedExport> StagedExport::begin(const ExportStaging& staging, const std::string& source,
                                         std::string_view extension) {
    // The private file comes first, so a kill between the two leaves no claim unnamed.
    platform::UniqueFd fd;
    const ClaimRecord record{
        [&](const std::string& name) -> Result<bool> {
            fd = platform::UniqueFd(
                ::openat(staging.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.valid()) return true;
            if (errno == EEXIST) return false;  // another item of this batch is claiming it
            return err(platform::os_error_text(errno));
        },
        [&](const std::string& name) {
            fd.reset();
            if (::unlinkat(staging.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
                report_leftover(staging.folder().file(staging.name() + "/" + name), errno);
        }};
    auto claim = free_export_path(staging.folder(), source, extension, &record);
    if (!claim) return err(std::move(claim).error());
    return StagedExport(staging, std::move(claim).value(), std::move(fd));
}

StagedExport::~StagedExport() {
    if (!done_ && fd_.valid()) (void)abandon();
}

Status StagedExport::commit() {
    done_ = true;
    struct stat st {};
    if (::fdatasync(fd_.get()) != 0 || ::fstat(fd_.get(), &st) != 0) {
        const Status failed = err(platform::os_error_text(errno));
        (void)abandon();
        return failed;
    }
    fd_.reset();
    if (!claim_still_held(claim_)) {
        (void)abandon();
        return err(replaced_text(claim_.path));
    }
    if (::renameat(staging_->fd(), claim_.name.c_str(), claim_.folder_fd, claim_.name.c_str()) != 0) {
        const Status failed = err(platform::os_error_text(errno));
        (void)abandon();
        return failed;
    }
    claim_.fd.reset();
    if (!name_holds(claim_.folder_fd, claim_.name, st.st_dev, st.st_ino))
        return err(replaced_text(claim_.path));
    return {};
}

Status StagedExport::abandon() {
    done_ = true;
    fd_.reset();
    Status removed;
    if (::unlinkat(staging_->fd(), claim_.name.c_str(), 0) != 0 && errno != ENOENT)
        removed = err(platform::os_error_text(errno));
    if (auto claim = discard_claim(claim_); !claim) return claim;
    return removed;
}

bool staged_output_written(const StagedExport& staged) {
    struct stat st {};
    return ::fstat(staged.fd(), &st) == 0 && st.st_size > 0;
}

Status write_export_file(const ExportStaging& staging, const std::string& source, std::span<const std::uint8_t> bytes) {
    auto staged = StagedExport::begin(staging, source, "jpg");
    if (!staged) return err(std::move(staged).error());
    Status written = write_all(staged->fd(), bytes);
    if (written) return staged->commit();
    if (auto removed = staged->abandon(); !removed)
        return err("write failed: " + written.error() + "; removing incomplete export " + staged->path() +
                   " failed: " + removed.error());
    return written;
}

}  // namespace kestil::edit
