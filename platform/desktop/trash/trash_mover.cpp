// The Trash mover: check, record, rename without replacing, check again.
#include "platform/desktop/trash/trash_mover.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/desktop/trash/trash_info.h"
#include "platform/fs/regular_file.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// Bounds the search for a free name in recycle_bin_delete, which tries one name per attempt.
constexpr unsigned kMaxAttempts = 10000;

TrashError fail(TrashFailure reason, std::string message) { return TrashError{reason, std::move(message), {}}; }

std::string os_text(const std::string& what, int e) { return what + ": " + os_error_text(e); }

// A write may take only part of the text, so the loop goes on from `done`, and an interrupted call
// is repeated.
Result<void, TrashError> write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(fail(TrashFailure::info_not_written, os_text("cannot write the trash record", errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushes the record's contents before the caller renames the file, because the record holds
    // the only note of where the file came from.
    if (::fsync(fd) != 0) return err(fail(TrashFailure::info_not_written, os_text("cannot write the trash record", errno)));
    return {};
}

// Identity of `name` in `dir` without following a link; must be a regular file.
Result<RecycleTargetIdentity, TrashError> regular_file_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return err(fail(TrashFailure::not_a_file, os_text("cannot examine " + name, errno)));
    if (!S_ISREG(st.st_mode))
        return err(fail(TrashFailure::not_a_file, name + " is not a regular file but " + file_type_name(st.st_mode)));
    return RecycleTargetIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The Path value of the record: absolute for the home trash, relative to the top directory
// for a trash at the top of a mount.
std::string recorded_path(const TrashDirectory& trash, const std::string& canonical) {
    // The size test guards the substr calls below: a path no longer than the top directory has
    // nothing after it, and starting beyond its end would throw.
    if (trash.topdir.empty() || !path_is_within(canonical, trash.topdir) || canonical.size() <= trash.topdir.size())
        return canonical;
    // "/" already ends in the separator, so one character is dropped. Elsewhere the separator
    // after the top directory goes too: "/mnt/usb/docs/a.txt" below "/mnt/usb" becomes
    // "docs/a.txt".
    if (trash.topdir == "/") return canonical.substr(1);
    return canonical.substr(trash.topdir.size() + 1);
}

// Three outcomes of open_home_trash are kept apart: an error ends the search, an opened trash is
// taken, and an empty optional alone leads on to the mount's top directory. The effective user id
// decides whose trash is used, matching the owner of directories this process creates.
Result<TrashDirectory, TrashError> choose_trash(const MountInfoEntry& mount, std::uint64_t device) {
    auto home = open_home_trash(device, ::geteuid());
    if (!home) {
        const auto reason = home.error().linked ? TrashFailure::home_trash_linked : TrashFailure::home_trash_unusable;
        return err(TrashError{reason, home.error().text, home_trash_path().value_or("")});
    }
    if (*home) return std::move(**home);
    auto top = open_topdir_trash(mount.mount_point, device, ::geteuid());
    if (top) return std::move(top).value();
    return err(fail(TrashFailure::no_trash, top.error()));
}

// A record is written before its file is moved, so a kill between the two leaves a record without
// a file. One older than this is no move in flight, of this program or another.
constexpr auto kOrphanRecordAge = std::chrono::minutes(1);

bool is_orphan_record(int files, int info, const std::string& name, std::time_t now) {
    // A bare ".trashinfo" has no entry name in front of the suffix and is left alone.
    if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) return false;
    struct stat st {};
    if (::fstatat(info, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    // Wall-clock time is needed here because it is compared with the file's mtime. A record dated
    // in the future gives a negative age and stays.
    if (now - st.st_mtime < std::chrono::duration_cast<std::chrono::seconds>(kOrphanRecordAge).count()) return false;
    const std::string entry = name.substr(0, name.size() - kInfoSuffix.size());
    struct stat file {};
    // Only ENOENT proves that the file is gone. After another error the file may still be there,
    // and deleting its record would lose its original path.
    return ::fstatat(files, entry.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Sweeps a trash's records without files; at most once a minute per trash, so a batch of moves
// does not list the trash again for every file.
void remove_orphan_records(const TrashDirectory& trash) {
    struct stat info_st {};
    if (::fstat(trash.info.get(), &info_st) != 0) return;
    {
        static std::mutex mutex;
        // Shared by all calls in the process and guarded by the mutex. The device and inode in the
        // key make a trash that was deleted and created anew at the same path count as unswept.
        static std::map<std::tuple<std::string, dev_t, ino_t>, std::chrono::steady_clock::time_point> swept;
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        auto [it, first] = swept.try_emplace({trash.root, info_st.st_dev, info_st.st_ino}, now);
        if (!first && now - it->second < kOrphanRecordAge) return;
        // The time is stored before the listing starts, so a sweep that fails also waits a minute,
        // and a second thread does not sweep the same trash alongside. The lock is released before
        // the slow part.
        it->second = now;
    }
    // The O_PATH descriptor cannot be listed; the listing opens the folder it names.
    const UniqueFd listed(::openat(trash.info.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.valid()) return;
    DIR* dir = ::fdopendir(::dup(listed.get()));
    if (!dir) return;
    // Names are collected first and records removed afterwards, so the folder does not change
    // under readdir because of this sweep.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    const std::time_t now = std::time(nullptr);
    for (const auto& name : names)
        if (is_orphan_record(trash.files.get(), trash.info.get(), name, now))
            (void)::unlinkat(trash.info.get(), name.c_str(), 0);  // one that stays is tried at the next sweep
}

// Renames from the Trash back to where the file was; never replaces a file that took its place.
bool put_back(int files, const std::string& entry, int dir, const std::string& name) {
    return ::renameat2(files, entry.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

// The number goes before the last extension: "report.pdf" at attempt 1 gives "report.2.pdf", and
// "a.tar.gz" gives "a.tar.2.gz". A leading dot starts no extension, so ".profile" becomes
// ".profile.2".
std::string trash_entry_name(const std::string& name, unsigned attempt) {
    // 255 less the 10 bytes of ".trashinfo" leaves 245 for the entry. A 250-byte stem with ".pdf"
    // is cut to 241 bytes at attempt 0, and to 239 at attempt 1, where ".2" needs room as well.
    const std::size_t limit = kNameMax - kInfoSuffix.size();
    std::string stem = name;
    std::string ext;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    std::string suffix;
    if (attempt > 0) suffix.append(".").append(std::to_string(attempt + 1));
    // An extension that leaves no room for a stem is treated as part of the name. Without this the
    // unsigned subtraction below could wrap around, or the stem come out empty.
    if (suffix.size() + ext.size() >= limit) {
        stem = name;
        ext.clear();
    }
    return std::string(utf8_cut_bytes(stem, limit - suffix.size() - ext.size())) + suffix + ext;
}

Result<TrashedFile, TrashError> recycle_bin_delete(const std::string& path, const RecycleTargetIdentity& expected,
                                                   const TrashSeams& seams) {
    // The system calls below take C strings and would stop at a NUL, acting on a shorter path than
    // the one given.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return err(fail(TrashFailure::invalid_path, "not an absolute path"));
    const std::string trimmed = trim_path_separators(path);
    const std::string name = file_name(trimmed);
    if (name.empty() || name == "." || name == "..") return err(fail(TrashFailure::invalid_path, "no file name: " + path));

    // Everything below works relative to the opened folder, so the folder cannot be swapped.
    const std::string folder = parent_path(trimmed);
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return err(fail(TrashFailure::not_a_file, os_text("cannot open " + folder, errno)));
    // The identity is checked before a trash directory or record is created, so a wrong file
    // leaves no trace in the Trash.
    auto before = regular_file_at(dir.get(), name);
    if (!before) return err(std::move(before).error());
    if (!(*before == expected)) return err(fail(TrashFailure::identity_mismatch, path + " is not the expected file"));

    // Mounts are matched by comparing path text, which needs the folder with its links resolved.
    // The name can be appended as it is, since regular_file_at has just shown that it is no link.
    auto folder_path = final_path_of(dir.get());
    if (!folder_path) return err(fail(TrashFailure::not_a_file, "cannot resolve " + folder + ": " + folder_path.error().text));
    const std::string canonical = join_path(*folder_path, name);

    const std::string table = seams.read_mountinfo ? seams.read_mountinfo() : read_self_mountinfo();
    const auto mount = trash_mount_for(parse_mountinfo(table), canonical, before->device);
    if (!mount) return err(fail(TrashFailure::unknown_file_system, "no mount holds " + canonical));
    if (trash_refuses_file_system(mount->fs_type))
        return err(TrashError{TrashFailure::refused_file_system, canonical + " is on " + mount->fs_type, mount->fs_type});

    // Runs after the file system was accepted because choosing a trash may create directories.
    auto trash = choose_trash(*mount, before->device);
    if (!trash) return err(std::move(trash).error());
    remove_orphan_records(*trash);
    // Built once for all attempts: the record holds the original path and the time, not the entry
    // name, so a retry under another name writes the same text.
    const std::string record = trash_info_text(recorded_path(*trash, canonical), seams.now ? seams.now() : std::time(nullptr));

    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string entry = trash_entry_name(name, attempt);
        const std::string info_name = entry + std::string(kInfoSuffix);
        // O_EXCL makes the record reserve the name: of two movers after the same name, one creates
        // it and the other gets EEXIST and tries the next.
        UniqueFd info(::openat(trash->info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info.valid()) {
            if (errno == EEXIST) continue;
            return err(fail(TrashFailure::info_not_written, os_text("cannot create " + info_name, errno)));
        }
        // Defined only after the exclusive create succeeded, so it removes this call's own record
        // and not one that belonged to the name before.
        auto drop_info = [&] { ::unlinkat(trash->info.get(), info_name.c_str(), 0); };
        if (auto written = write_all(info.get(), record); !written) {
            drop_info();
            return err(std::move(written).error());
        }
        info.reset();

        if (seams.before_move) seams.before_move();
        if (::renameat2(dir.get(), name.c_str(), trash->files.get(), entry.c_str(), RENAME_NOREPLACE) != 0) {
            // Saved first because the unlink in drop_info may overwrite errno, which both the
            // EEXIST test and the message depend on.
            const int e = errno;
            drop_info();
            if (e == EEXIST) continue;  // an entry without its record; try the next name
            return err(fail(TrashFailure::move_failed, os_text("cannot move " + canonical + " to " + trash->root, e)));
        }

        const TrashedFile done{trash->root + "/files/" + entry, trash->root + "/info/" + info_name};
        struct stat moved {};
        if (::fstatat(trash->files.get(), entry.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
            drop_info();
            return err(fail(TrashFailure::move_failed, canonical + " left the Trash right after the move"));
        }
        // The rename works by name, so another file may have taken that name since the first
        // check. A rename within a file system keeps device and inode, which makes this comparison
        // show what was really moved.
        const RecycleTargetIdentity after{static_cast<std::uint64_t>(moved.st_dev), static_cast<std::uint64_t>(moved.st_ino)};
        if (after == expected) return done;
        // The record is dropped only once the file is back in its folder. If the name there is
        // taken again, the file stays in the Trash and keeps its record, which still tells where
        // it came from.
        if (put_back(trash->files.get(), entry, dir.get(), name)) {
            drop_info();
            return err(fail(TrashFailure::moved_wrong_file, canonical + " was replaced during the move; put back"));
        }
        return err(fail(TrashFailure::wrong_file_in_trash,
                        canonical + " was replaced during the move and could not be put back; it is in " + done.trash_path));
    }
    // Reached when each attempt met a taken name, either in "info" or in "files". Every record
    // made on the way has been removed by then.
    return err(fail(TrashFailure::move_failed, "no free name in " + trash->root + " for " + name));
}

}  // namespace kestil::platform
