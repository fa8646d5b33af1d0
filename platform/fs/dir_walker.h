// A depth-first directory walker over openat/fdopendir/fstatat. Symbolic links are reported and
// never entered; directories of another mounted file system are reported and never entered; a
// directory below the root that vanishes or cannot be read while the walk runs is reported as
// such instead of failing the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::platform {

enum class EntryKind : std::uint8_t { directory, file, symlink, other };

// What fstatat (without following links) said about one entry.
struct EntryStat {
    EntryKind kind = EntryKind::other;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
};

struct WalkEntry {
    std::string path;      // the full path: the root as given, then "/" and each name
    std::size_t depth = 0;  // 0 for the root
    EntryStat stat;
    // A directory on another file system than the root's: reported, never entered.
    bool mount_point = false;
    std::string_view name() const;
};

enum class WalkAction : std::uint8_t { proceed, skip_subtree, stop };

struct WalkFailure {
    std::string path;
    int error = 0;  // errno value
    std::string text() const;  // "<path>: <os error text>"
};

struct WalkOutcome {
    std::uint64_t root_dev = 0;
    std::uint64_t root_ino = 0;
    // Directories listed by their parent that could not be entered because they vanished, were
    // replaced meanwhile or could not be read, and mount points: subtrees whose contents this
    // walk did not see.
    std::vector<std::string> unvisited_subtrees;
    // The directories below the root that could not be opened or read (access denied, I/O
    // errors), with the error; each is also in `unvisited_subtrees`.
    std::vector<WalkFailure> unreadable;
    bool stopped = false;  // the visitor asked to stop
};

// Failure injection for tests: returns an errno value to fail the opening of that directory
// with (0: open normally). Applies to the root too.
struct WalkSeams {
    std::function<int(const std::string& dir_path)> dir_open_fault;
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;

// Visits the root (following it when it is a link) and then every entry below it, each directory
// before its contents, entries in the order the file system lists them. The visitor's answer for
// a directory decides whether it is entered. Only the root failing to open or read fails the walk:
// a directory below it that vanished is listed as unvisited, one that cannot be opened or read as
// unvisited and unreadable, and the walk goes on with its siblings.
Result<WalkOutcome, WalkFailure> walk_directory_tree(const std::string& root, const WalkVisitor& visit,
                                                     const WalkSeams& seams = {});

// Whether the directory (followed when it is a link) holds no entry at all; the error is the
// OS error text with the path.
Result<bool> directory_is_empty(const std::string& dir);

}  // namespace kestil::platform
