// The batch's private folder, the stale ones of killed batches, and an item's file moved into place.
#include "edit/export/export_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "common/diagnostic_line.h"
#include "platform/fs/tree_ops.h"
#include "platform/os_error.h"
#include "platform/process/pipe_io.h"
#include "platform/random_bytes.h"

namespace kestil::edit {

namespace {

// Gives a batch a locked private folder and carries each item's file from there to its export
// name. Creating the folder first clears those of dead batches, recognised by name and by a lock
// that can be taken. An item then begins, has its bytes written through its descriptor, and is
// committed or abandoned; a destructor abandons one left unfinished. Items keep a pointer to the
// staging object and that keeps one to the export folder, so each must stay in place and outlive
// what points to it.
constexpr std::size_t kRandomChars = 6;
constexpr int kNameTries = 100;

Result<std::string> random_staging_name() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, kRandomChars> bytes{};
    if (auto got = platform::random_bytes(bytes); !got) return err(got.error());
    std::string name(kStagingPrefix);
    // The alphabet's size less one leaves out the terminating NUL, so the index runs from 0 to 61.
    for (unsigned char b : bytes) name.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    return name;
}

// The exact length matters as well as the prefix: a current name has 16 + 6 = 22 characters, so a
// longer name with the same start is left alone.
bool is_staging_name(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + kRandomChars && name.starts_with(prefix);
}

// The entries of a folder; none (told in an "[export] " line) when it cannot be listed.
std::vector<std::string> listed(int dir_fd, const std::string& shown) {
    auto names = platform::entry_names(dir_fd);
    if (names) return std::move(names).value();
    diagnostic_line("[export] could not list " + shown + ": " + names.error());
    return {};
}

bool regular_at(int dir_fd, const std::string& name, struct stat& st) {
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void report_leftover(const std::string& what, int e) {
    diagnostic_line("[export] could not remove " + what + ": " + platform::os_error_text(e));
}

void remove_entry(int dir_fd, const std::string& name, const std::string& path) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) report_leftover(path, errno);
}

// Whether an empty claim was made by the batch whose private file is `record`. Bytes reach a
// private file only once its claim is made; an empty one was made just before its claim, and
// is never written to until then, so its change time is the moment it was made.
bool claim_made_after(const struct stat& claim, const struct stat& record) {
    if (record.st_size > 0) return true;
    if (claim.st_ctim.tv_sec != record.st_ctim.tv_sec) return claim.st_ctim.tv_sec > record.st_ctim.tv_sec;
    return claim.st_ctim.tv_nsec >= record.st_ctim.tv_nsec;
}

// A killed batch's folder, unless a live batch holds it. In a folder of an earlier version each
// private file names an empty claim it may have made in the export folder.
void remove_stale(const ExportFolder& folder, const std::string& staging_name, bool legacy) {
    platform::UniqueFd dir(
        ::openat(folder.fd(), staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The lock is kept until the function returns, so two clean-ups can't work on the same folder
    // at once.
    if (!dir.valid() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live batch's, or not ours
    for (const std::string& name : listed(dir.get(), folder.file(staging_name))) {
        struct stat st {};
        if (!regular_at(dir.get(), name, st)) continue;
        struct stat claim {};
        // The claim is removed before the private file that names it; in the other order a kill
        // between the two would leave an empty file nothing points to.
        if (legacy && regular_at(folder.fd(), name, claim) && claim.st_size == 0 && claim_made_after(claim, st))
            remove_entry(folder.fd(), name, folder.file(name));
        remove_entry(dir.get(), name, folder.file(staging_name + "/" + name));
    }
    // This succeeds only on an empty folder, so anything skipped above, such as a subfolder, keeps
    // it in place and is reported.
    if (::unlinkat(folder.fd(), staging_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        report_leftover(folder.file(staging_name), errno);
}

}  // namespace

void remove_stale_staging(const ExportFolder& folder) {
    for (const std::string& name : listed(folder.fd(), folder.path())) {
        if (is_staging_name(name, kStagingPrefix)) remove_stale(folder, name, false);
        else if (is_staging_name(name, kLegacyStagingPrefix)) remove_stale(folder, name, true);
    }
}

Result<ExportStaging> ExportStaging::create(const ExportFolder& folder, NoReplaceMove move) {
    remove_stale_staging(folder);
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        auto name = random_staging_name();
        if (!name) return err(std::move(name).error());
        if (::mkdirat(folder.fd(), name->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return err(platform::os_error_text(errno));
        }
        platform::UniqueFd fd(::openat(folder.fd(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A clean-up may hold the new folder's lock already and be about to remove it, so another
        // name is tried.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Another batch's clean-up may have taken the folder between its making and our lock.
        struct stat mine {}, named {};
        // The lock belongs to the opened directory, not to its name. Only when inode and device
        // both match does the name still lead to the folder that is locked; otherwise files would
        // be made in one already removed.
        if (::fstat(fd.get(), &mine) != 0 ||
            ::fstatat(folder.fd(), name->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev)
            continue;
        return ExportStaging(folder, std::move(*name), std::move(fd), move);
    }
    return err("no free name for the export's private folder");
}

ExportStaging::~ExportStaging() {
    // After a move the descriptor is gone, so only the object that received it removes the folder.
    if (!fd_.valid()) return;
    for (const std::string& name : listed(fd_.get(), folder_->file(name_)))
        remove_entry(fd_.get(), name, folder_->file(name_ + "/" + name));
    if (::unlinkat(folder_->fd(), name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        report_leftover(folder_->file(name_), errno);
}

// The first item gets "item-0". The counter is atomic, so items working at the same time get
// different names, and it sits behind a pointer because an atomic itself can't be moved with the
// object.
std::string ExportStaging::next_private_name() const { return "item-" + std::to_string(next_->fetch_add(1)); }

// The path is built from the member private_name_, as the parameter of that name has been moved
// from by then; this needs the member to stay declared before path_.
StagedExport::StagedExport(const ExportStaging& staging, std::string private_name, std::string stem,
                           std::string extension, platform::UniqueFd fd)
    : staging_(&staging), private_name_(std::move(private_name)), stem_(std::move(stem)),
      extension_(std::move(extension)), path_(staging.folder().file(staging.name() + "/" + private_name_)),
      fd_(std::move(fd)) {}

Result<StagedExport> StagedExport::begin(const ExportStaging& staging, const std::string& source,
                                         std::string_view extension) {
    std::string stem = export_stem(source);
    if (auto free = free_name_exists(staging.folder(), stem, extension); !free) return err(free.error());
    std::string name = staging.next_private_name();
    // Created with 0666 less the umask, because this same file becomes the exported one; until
    // then the folder's 0700 mode keeps other users out.
    platform::UniqueFd fd(
        ::openat(staging.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return err(platform::os_error_text(errno));
    return StagedExport(staging, std::move(name), std::move(stem), std::string(extension), std::move(fd));
}

StagedExport::~StagedExport() {
    // Moving copies done_ unchanged, so the descriptor check is what stops a moved-from item from
    // deleting the file its successor is writing.
    if (!done_ && fd_.valid()) (void)abandon();
}

Status StagedExport::commit() {
    done_ = true;
    if (::fdatasync(fd_.get()) != 0) {
        // The error text is taken before abandoning, since closing and unlinking can change errno.
        const Status failed = err(platform::os_error_text(errno));
        (void)abandon();
        return failed;
    }
    fd_.reset();
    // The data was flushed before this move, so the export name appears only after its contents
    // were handed to the disk.
    auto name = move_to_free_name(staging_->fd(), private_name_, staging_->folder(), stem_, extension_, staging_->move());
    if (!name) {
        (void)abandon();
        return err(std::move(name).error());
    }
    path_ = staging_->folder().file(*name);
    return {};
}

Status StagedExport::abandon() {
    done_ = true;
    fd_.reset();
    // A private file that is already gone counts as removed.
    if (::unlinkat(staging_->fd(), private_name_.c_str(), 0) != 0 && errno != ENOENT)
        return err(platform::os_error_text(errno));
    return {};
}

bool staged_output_written(const StagedExport& staged) {
    struct stat st {};
    return ::fstat(staged.fd(), &st) == 0 && st.st_size > 0;
}

Status write_export_file(const ExportStaging& staging, const std::string& source, std::span<const std::uint8_t> bytes) {
    auto staged = StagedExport::begin(staging, source, "jpg");
    if (!staged) return err(std::move(staged).error());
    Status written = platform::write_all(
        staged->fd(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written) return staged->commit();
    // The write error is returned alone when the removal works; when it fails, both texts and the
    // path are given, so the leftover can be found.
    if (auto removed = staged->abandon(); !removed)
        return err("write failed: " + written.error() + "; removing incomplete export " + staged->path() +
                   " failed: " + removed.error());
    return written;
}

}  // namespace kestil::edit
