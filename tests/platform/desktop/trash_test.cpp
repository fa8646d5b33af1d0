// The Trash mover on a temporary home: which trash a file goes to, its record, name collisions,
// refused file systems (said through the mount-table seam), and the identity checks around the move.
#include "platform/desktop/trash/trash_mover.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/desktop/trash/trash_info.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;

// A fixed clock for the now seam, so the DeletionDate in a record can be compared exactly.
constexpr std::time_t kWhen = 1720000000;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the missing parent folders first, so tests can name deep paths directly. An existing
// file is cut to zero length and keeps its inode.
void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads the entry itself, not what a link points to. A failed lstat marks the test as failed but
// lets it go on.
struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

RecycleTargetIdentity identity_of(const std::string& path) {
    const auto st = stat_of(path);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// Sorted, because directory order is not fixed and the tests compare whole lists. With the error
// code overload a missing folder gives an empty list instead of an exception, so an empty result
// does not prove that the folder exists.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Puts an environment variable back when it goes out of scope, so that a test's HOME or
// XDG_DATA_HOME does not leak into later tests of the process. The name is kept as a bare pointer
// and must outlive the object; the callers pass string literals.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedVariable() {
        if (value_) ::setenv(name_, value_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set at all, which differs from set to an empty string: the
    // first is unset again, the second is set again.
    std::optional<std::string> value_;
};

// Everything happens below one temporary folder on one real file system. Other mounts exist only
// as lines in the table that the read_mountinfo seam returns, so which trash is chosen depends on
// that table and on where XDG_DATA_HOME points.
class TrashMover : public ::testing::Test {
protected:
    void SetUp() override {
        // Canonical, because expected paths are built from root_ and compared as strings. If the
        // temporary folder were reached through a link, a resolved path such as canonical_path
        // would not match.
        root_ = fs::canonical(dir_.path()).string();
        // The real device number goes into the fake mount lines, so they agree with the st_dev of
        // the test's files.
        device_ = stat_of(root_).st_dev;
        ::setenv("HOME", (root_ + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
    }

    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // One line of /proc/self/mountinfo for a mount of the test's own file system.
    std::string mount_line(const std::string& point, const std::string& type) const {
        // With two such lines in one table both carry the same device number, so only the mount
        // point tells them apart. A file at disk/a.jpg lies below both "/" and disk, and the tests
        // expect the deeper one to count.
        return "40 1 " + std::to_string(major(device_)) + ":" + std::to_string(minor(device_)) + " / " + point +
               " rw,relatime - " + type + " /dev/test rw\n";
    }

    // The test's file system as the only mount, at "/", of type ext4 unless said otherwise.
    TrashSeams seams(const std::string& table) const {
        TrashSeams s;
        // The table is captured by value, since the seams are used after the string passed in may
        // be gone.
        s.read_mountinfo = [table] { return table; };
        s.now = [] { return kWhen; };
        return s;
    }
    TrashSeams root_on(const std::string& type = "ext4") const { return seams(mount_line("/", type)); }

    // A home on another file system (proc), where nothing can be created.
    static void home_elsewhere() { ::setenv("XDG_DATA_HOME", "/proc/kestil-no-such-dir/share", 1); }

    // Takes the identity right before the call, so the identity check passes unless the test
    // changes the file in between. Tests about a mismatch call recycle_bin_delete themselves.
    Result<TrashedFile, TrashError> trash(const std::string& file, const TrashSeams& s) {
        return recycle_bin_delete(file, identity_of(file), s);
    }

    std::string home_trash() const { return path("home/.local/share/Trash"); }

    // Members are built in this order before SetUp runs, so both variables are saved before SetUp
    // overwrites them.
    SavedVariable home_{"HOME"};
    SavedVariable data_home_{"XDG_DATA_HOME"};
    TempDir dir_;
    std::string root_;
    dev_t device_ = 0;
};

// The plain case that the others vary: one mount, with the home and the photo on it.
TEST_F(TrashMover, SameFileSystemGoesToTheHomeTrashWithItsRecord) {
    const std::string file = path("photos/a.jpg");
    write_file(file, "picture");
    const auto id = identity_of(file);

    auto moved = trash(file, root_on());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_EQ(moved->trash_path, home_trash() + "/files/a.jpg");
    EXPECT_EQ(moved->info_path, home_trash() + "/info/a.jpg.trashinfo");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(identity_of(moved->trash_path), id);  // moved, not copied
    EXPECT_EQ(read_file(moved->trash_path), "picture");
    // The record is compared whole, so an extra line, another order or a missing final newline
    // fails too.
    EXPECT_EQ(read_file(moved->info_path),
              "[Trash Info]\nPath=" + trash_path_escape(file) + "\nDeletionDate=" + trash_deletion_date(kWhen) + "\n");
    EXPECT_EQ(stat_of(home_trash()).st_mode & 0777, 0700u);
}

// The record must be plain ASCII, while the entry in the files folder keeps its name as it was.
TEST_F(TrashMover, RecordPathIsPercentEncoded) {
    const std::string file = path("写真 フォルダ/夏 の 海.jpg");
    write_file(file, "x");
    auto moved = trash(file, root_on());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    const std::string info = read_file(moved->info_path);
    // The part below root_ is spelled out byte by byte, so the encoding is checked without the
    // helper that the mover may share. Slashes stay as they are and a space becomes %20.
    const std::string want = "Path=" + trash_path_escape(root_) +
                             "/%E5%86%99%E7%9C%9F%20%E3%83%95%E3%82%A9%E3%83%AB%E3%83%80/"
                             "%E5%A4%8F%20%E3%81%AE%20%E6%B5%B7.jpg\n";
    EXPECT_NE(info.find(want), std::string::npos) << info;
    EXPECT_EQ(moved->trash_path, home_trash() + "/files/夏 の 海.jpg");
}

// The three moves run in one process with a different setting each, so a home trash remembered
// from the first call would put the second file in the wrong place.
TEST_F(TrashMover, HomeTrashFollowsTheVariablesOfEachCall) {
    write_file(path("p/one.jpg"), "1");
    write_file(path("p/two.jpg"), "2");
    write_file(path("p/three.jpg"), "3");
    ::setenv("XDG_DATA_HOME", path("first").c_str(), 1);
    auto one = trash(path("p/one.jpg"), root_on());
    ::setenv("XDG_DATA_HOME", path("second").c_str(), 1);
    auto two = trash(path("p/two.jpg"), root_on());
    // Unset or relative: $HOME/.local/share.
    ::setenv("XDG_DATA_HOME", "relative/share", 1);
    auto three = trash(path("p/three.jpg"), root_on());
    ASSERT_TRUE(one.ok() && two.ok() && three.ok());
    EXPECT_EQ(one->trash_path, path("first/Trash/files/one.jpg"));
    EXPECT_EQ(two->trash_path, path("second/Trash/files/two.jpg"));
    EXPECT_EQ(three->trash_path, home_trash() + "/files/three.jpg");
}

// Another mount, said through the mount table: the file goes to the trash at the top of its own
// mount, and its record names it relative to that top directory.
TEST_F(TrashMover, OtherFileSystemGoesToTheTrashAtTheTopOfItsMount) {
    // All folders of the test share one device, so the home has to be on proc for the file to
    // count as lying on another file system than the home trash.
    home_elsewhere();
    const std::string table = mount_line("/", "ext4") + mount_line(path("disk"), "ext4");
    write_file(path("disk/photos/a b.jpg"), "x");
    auto moved = trash(path("disk/photos/a b.jpg"), seams(table));
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    const std::string trash_root = path("disk/.Trash-" + std::to_string(::geteuid()));
    EXPECT_EQ(moved->trash_path, trash_root + "/files/a b.jpg");
    // The top directory is disk, so disk/photos/a b.jpg is recorded as photos/a%20b.jpg, without a
    // leading slash.
    EXPECT_NE(read_file(moved->info_path).find("\nPath=photos/a%20b.jpg\n"), std::string::npos);
    // The mask includes the setuid, setgid and sticky bits, so the folder must be open to its
    // owner alone and carry none of these.
    EXPECT_EQ(stat_of(trash_root).st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists("/proc/kestil-no-such-dir"));
}

// The shared .Trash is taken only as a real folder with the sticky bit. In the other cases the
// mover must fall back to the user's own .Trash-uid beside it, not fail.
TEST_F(TrashMover, SharedTrashIsUsedOnlyWhenStickyAndNotALink) {
    home_elsewhere();
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* name;
        std::function<void(const std::string& top)> make;
        std::string want;  // trash root below the top directory
    } cases[] = {
        {"sticky", [](const std::string& top) {
             // The mode is set by chmod afterwards because the umask cuts the mode of a newly
             // created folder. The leading 1 in 01777 is the sticky bit.
             fs::create_directories(top + "/.Trash");
             ::chmod((top + "/.Trash").c_str(), 01777);
         }, ".Trash/" + uid},
        {"not sticky", [](const std::string& top) {
             fs::create_directories(top + "/.Trash");
             ::chmod((top + "/.Trash").c_str(), 0777);
         }, ".Trash-" + uid},
        {"a link to a sticky folder", [this](const std::string& top) {
             // The target is sticky itself, so being a link is the one thing that rules this
             // .Trash out.
             fs::create_directories(path("elsewhere"));
             ::chmod(path("elsewhere").c_str(), 01777);
             fs::create_directory_symlink(path("elsewhere"), top + "/.Trash");
         }, ".Trash-" + uid},
        {"a file", [](const std::string& top) { write_file(top + "/.Trash", ""); }, ".Trash-" + uid},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own top directory, disk1, disk2 and so on, so a trash made for one
        // case cannot serve the next.
        const std::string top = path("disk" + std::to_string(++n));
        fs::create_directories(top);
        c.make(top);
        write_file(top + "/a.jpg", "x");
        auto moved = trash(top + "/a.jpg", seams(mount_line("/", "ext4") + mount_line(top, "ext4")));
        ASSERT_TRUE(moved.ok()) << c.name << ": " << moved.error().message;
        EXPECT_EQ(moved->trash_path, top + "/" + c.want + "/files/a.jpg") << c.name;
    }
    // The linked folder must stay empty: the fallback may not leave even a subfolder behind the
    // link.
    EXPECT_TRUE(names_in(path("elsewhere")).empty());
}

// Here .Trash is absent and .Trash-uid is a link, so no place is left. The move has to fail with
// no_trash and leave the file where it was, instead of following the link.
TEST_F(TrashMover, PerUserTrashThatIsALinkIsNotUsed) {
    home_elsewhere();
    const std::string top = path("disk");
    fs::create_directories(path("elsewhere"));
    fs::create_directories(top);
    fs::create_directory_symlink(path("elsewhere"), top + "/.Trash-" + std::to_string(::geteuid()));
    write_file(top + "/a.jpg", "x");
    auto moved = trash(top + "/a.jpg", seams(mount_line("/", "ext4") + mount_line(top, "ext4")));
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().reason, TrashFailure::no_trash);
    EXPECT_TRUE(fs::exists(top + "/a.jpg"));
    EXPECT_TRUE(names_in(path("elsewhere")).empty());
}

// The home trash is the only trash for files on its file system: a link in its place, or in place
// of its "files" or "info" folder, is refused and named, and nothing moves to another trash.
TEST_F(TrashMover, HomeTrashThatIsALinkIsRefusedAndNamed) {
    struct Case {
        const char* name;
        const char* linked;  // below the home trash; empty: the trash itself
        TrashFailure reason;
    } cases[] = {
        {"the trash is a link", "", TrashFailure::home_trash_linked},
        {"its files folder is a link", "/files", TrashFailure::home_trash_linked},
        {"its info folder is a link", "/info", TrashFailure::home_trash_linked},
        {"a file in its place", "<file>", TrashFailure::home_trash_unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its home anew. remove_all deletes a link without following it, so the
        // linked folder is cleared separately.
        fs::remove_all(path("home"));
        fs::remove_all(path("elsewhere"));
        fs::create_directories(path("elsewhere"));
        // The path that is wrong in this case. For "/files" it is the files folder inside the home
        // trash; for the empty text and for the marker it is the home trash itself.
        const std::string linked = home_trash() + (std::string(c.linked) == "<file>" ? "" : c.linked);
        fs::create_directories(parent_of(linked));
        if (std::string(c.linked) == "<file>") {
            write_file(linked, "not a folder");
        } else {
            if (*c.linked) fs::create_directories(home_trash());
            fs::create_directory_symlink(path("elsewhere"), linked);
        }
        write_file(path("photos/a.jpg"), "x");
        // The test's folder is a mount of its own, so a fallback would go to its top directory.
        auto moved = trash(path("photos/a.jpg"), seams(mount_line("/", "ext4") + mount_line(root_, "ext4")));
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error().reason, c.reason) << moved.error().message;
        // The subject is the home trash in each case, even when the fault lies in a folder inside
        // it; the message has to name the exact path.
        EXPECT_EQ(moved.error().subject, home_trash());
        EXPECT_NE(moved.error().message.find(linked), std::string::npos) << moved.error().message;
        EXPECT_EQ(read_file(path("photos/a.jpg")), "x");
        EXPECT_TRUE(names_in(path("elsewhere")).empty());
        // No trash appeared at the top of the mount, so the refusal did not turn into a fallback.
        EXPECT_FALSE(fs::exists(path(".Trash-" + std::to_string(::geteuid()))));
    }
}

// A kill between writing a record and moving its file leaves the record alone; the next move into
// that trash removes it, and leaves records of moves that may still be under way.
TEST_F(TrashMover, RecordsLeftWithoutTheirFileAreRemovedAtTheNextMove) {
    const std::string info = home_trash() + "/info/";
    const std::string files = home_trash() + "/files/";
    // A move killed after its record was written, in a process of its own.
    write_file(path("photos/killed.jpg"), "k");
    // The hook runs once the record is written and before the file moves. _exit ends the process
    // there without running destructors, as a kill would, so the record stays behind.
    TrashSeams killed = root_on();
    killed.before_move = [] { ::_exit(9); };
    // EXPECT_EXIT runs the move in a child process, so the test itself lives on and finds on disk
    // what the child left.
    EXPECT_EXIT((void)trash(path("photos/killed.jpg"), killed), ::testing::ExitedWithCode(9), "");
    ASSERT_TRUE(fs::exists(info + "killed.jpg.trashinfo"));
    ASSERT_TRUE(fs::exists(path("photos/killed.jpg")));
    // Four entries with one difference each: killed is old and has no file, in-flight has no file
    // but is fresh, kept is old but has its file, and not-a-record is old without the record
    // suffix. Only the first may go.
    write_file(info + "in-flight.jpg.trashinfo", "[Trash Info]\n");
    write_file(info + "kept.jpg.trashinfo", "[Trash Info]\n");
    write_file(files + "kept.jpg", "kept");
    write_file(info + "not-a-record", "x");
    // Access and modification time, both 120 seconds back. They follow the real clock and not
    // kWhen, because the file system stamps the fresh in-flight record by the real clock as well.
    const struct timespec two_minutes_ago[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    for (const char* name : {"killed.jpg.trashinfo", "kept.jpg.trashinfo", "not-a-record"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (info + name).c_str(), two_minutes_ago, 0), 0);

    write_file(path("photos/a.jpg"), "x");
    auto moved = trash(path("photos/a.jpg"), root_on());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    // killed.jpg.trashinfo is gone and the record of the new move is there. The list is in the
    // byte order that names_in gives.
    EXPECT_EQ(names_in(info), (std::vector<std::string>{"a.jpg.trashinfo", "in-flight.jpg.trashinfo",
                                                        "kept.jpg.trashinfo", "not-a-record"}));
    EXPECT_EQ(names_in(files), (std::vector<std::string>{"a.jpg", "kept.jpg"}));
    // Removing the stale record must not touch the photo, which never left its folder.
    EXPECT_EQ(read_file(path("photos/killed.jpg")), "k");
}

TEST_F(TrashMover, NetworkOpticalAndMemoryFileSystemsAreRefused) {
    const char* types[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "iso9660", "udf", "tmpfs", "ramfs"};
    write_file(path("photos/a.jpg"), "x");
    for (const char* type : types) {
        // The root is ext4 and only the deeper mount has the refused type, so a mover that looked
        // at "/" would accept the file.
        auto moved = trash(path("photos/a.jpg"), seams(mount_line("/", "ext4") + mount_line(root_, type)));
        ASSERT_FALSE(moved.ok()) << type;
        EXPECT_EQ(moved.error().reason, TrashFailure::refused_file_system) << type;
        // The subject carries the type name as the table gives it, such as fuse.sshfs with its
        // prefix.
        EXPECT_EQ(moved.error().subject, type);
    }
    // Without any mount that holds the path, nothing can be decided, so nothing is moved.
    auto unknown = trash(path("photos/a.jpg"), seams(""));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().reason, TrashFailure::unknown_file_system);
    EXPECT_EQ(read_file(path("photos/a.jpg")), "x");
    // Refusal comes before any folder is made, so not even an empty home trash appears.
    EXPECT_FALSE(fs::exists(path("home")));
}

TEST_F(TrashMover, NameCollisionsGetNewNames) {
    // Each photo holds the name of its folder, so the content later tells which one got which
    // name.
    for (const char* folder : {"a", "b", "c"}) write_file(path(std::string(folder) + "/photo.jpg"), folder);
    // An entry left without its record also keeps its name.
    write_file(path("d/README"), "d");
    // A name has to be free among the files as well as among the records. README has no record,
    // yet writing over it would lose a trashed file.
    write_file(home_trash() + "/files/README", "orphan");
    fs::create_directories(home_trash() + "/info");

    std::vector<std::string> got;
    for (const char* file : {"a/photo.jpg", "b/photo.jpg", "c/photo.jpg", "d/README"}) {
        auto moved = trash(path(file), root_on());
        ASSERT_TRUE(moved.ok()) << file << ": " << moved.error().message;
        got.push_back(fs::path(moved->trash_path).filename().string());
    }
    // The first photo keeps its name and the next two count from 2. README has no extension, so
    // its number goes at the end.
    EXPECT_EQ(got, (std::vector<std::string>{"photo.jpg", "photo.2.jpg", "photo.3.jpg", "README.2"}));
    EXPECT_EQ(read_file(home_trash() + "/files/photo.2.jpg"), "b");
    EXPECT_EQ(read_file(home_trash() + "/files/README"), "orphan");
    // Each record is named after its numbered entry, which ties the two together. The orphan
    // README gets no record of its own.
    EXPECT_EQ(names_in(home_trash() + "/info"),
              (std::vector<std::string>{"README.2.trashinfo", "photo.2.jpg.trashinfo", "photo.3.jpg.trashinfo",
                                        "photo.jpg.trashinfo"}));
    // The record still gives the original path, c/photo.jpg, so a restored file does not come back
    // under the numbered name.
    EXPECT_NE(read_file(home_trash() + "/info/photo.3.jpg.trashinfo").find("Path=" + trash_path_escape(path("c/photo.jpg"))),
              std::string::npos);
}

TEST_F(TrashMover, AnotherFileAtThePathIsNotMoved) {
    write_file(path("p/a.jpg"), "x");
    write_file(path("p/b.jpg"), "y");
    // The path of one file with the identity of the other stands for a file that was exchanged
    // after the caller looked at it.
    auto moved = recycle_bin_delete(path("p/a.jpg"), identity_of(path("p/b.jpg")), root_on());
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().reason, TrashFailure::identity_mismatch);
    EXPECT_TRUE(fs::exists(path("p/a.jpg")));
    // The mismatch is found before the trash folders are made.
    EXPECT_FALSE(fs::exists(home_trash()));
}

// Another file takes the path between the check and the move: the mover sees it moved the wrong
// file, puts it back and removes its record.
TEST_F(TrashMover, FileReplacedDuringTheMoveIsPutBack) {
    write_file(path("p/a.jpg"), "original");
    write_file(path("p/impostor"), "impostor");
    const auto original = identity_of(path("p/a.jpg"));
    auto s = root_on();
    // The swap happens after the first identity check has passed. The original is renamed and not
    // deleted, so its inode number stays in use and the impostor cannot have the same one.
    s.before_move = [&] {
        std::rename(path("p/a.jpg").c_str(), path("kept.jpg").c_str());
        std::rename(path("p/impostor").c_str(), path("p/a.jpg").c_str());
    };
    auto moved = recycle_bin_delete(path("p/a.jpg"), original, s);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().reason, TrashFailure::moved_wrong_file);
    // The wrong file is back at the path it was taken from, and the original is untouched under
    // its new name.
    EXPECT_EQ(read_file(path("p/a.jpg")), "impostor");
    EXPECT_EQ(read_file(path("kept.jpg")), "original");
    EXPECT_TRUE(names_in(home_trash() + "/files").empty());
    EXPECT_TRUE(names_in(home_trash() + "/info").empty());
}

// Only regular files may go to the Trash, and open_removal_target has to refuse the same kinds as
// the mover.
TEST_F(TrashMover, FoldersLinksAndFifosAreNotMoved) {
    fs::create_directories(path("p/folder"));
    write_file(path("p/target.jpg"), "x");
    fs::create_symlink(path("p/target.jpg"), path("p/link.jpg"));
    ASSERT_EQ(::mkfifo(path("p/fifo").c_str(), 0600), 0);
    for (const char* name : {"p/folder", "p/link.jpg", "p/fifo", "p/missing"}) {
        // An existing entry is passed with its true identity, so the refusal must come from its
        // kind and not from a mismatch. symlink_status does not follow links; the missing path
        // gets a default identity.
        const RecycleTargetIdentity id = fs::exists(fs::symlink_status(path(name))) ? identity_of(path(name)) : RecycleTargetIdentity{};
        auto moved = recycle_bin_delete(path(name), id, root_on());
        ASSERT_FALSE(moved.ok()) << name;
        EXPECT_EQ(moved.error().reason, TrashFailure::not_a_file) << name;
        // No process writes to the FIFO, so an ordinary blocking open for reading would hang the
        // test here.
        EXPECT_FALSE(open_removal_target(path(name)).ok()) << name;
    }
    EXPECT_TRUE(fs::exists(path("p/folder")));
    EXPECT_TRUE(fs::is_symlink(path("p/link.jpg")));
    EXPECT_TRUE(fs::exists(path("p/target.jpg")));
    // A relative path is refused whatever identity comes with it.
    EXPECT_FALSE(recycle_bin_delete("relative/a.jpg", {}, root_on()).ok());
}

// A link among the parent folders is resolved, while a link as the last part of the path is
// refused, as the test before this one shows.
TEST_F(TrashMover, RemovalTargetResolvesFolderLinks) {
    write_file(path("real/a.jpg"), "x");
    fs::create_directory_symlink(path("real"), path("via"));
    auto target = open_removal_target(path("via/a.jpg"));
    ASSERT_TRUE(target.ok()) << target.error().text;
    EXPECT_EQ(target->canonical_path, path("real/a.jpg"));
    // The identity belongs to the file itself, so it is the same through via and through real.
    EXPECT_EQ(target->identity, identity_of(path("real/a.jpg")));
    EXPECT_FALSE(open_removal_target("real/a.jpg").ok());  // not absolute

    // The road the callers take: open the target, then trash it by its canonical path.
    auto moved = recycle_bin_delete(target->canonical_path, target->identity, root_on());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_FALSE(fs::exists(path("real/a.jpg")));
}

// Attempt 0 keeps the name, and attempt n puts the number n + 1 before the last extension:
// photo.tar.gz at attempt 2 becomes photo.tar.3.gz. A leading dot does not start an extension, so
// .hidden becomes .hidden.2.
TEST(TrashEntryName, NumbersBeforeTheExtensionAndFitsTheNameLimit) {
    struct Case {
        std::string name;
        unsigned attempt;
        std::string want;
    } cases[] = {
        {"photo.jpg", 0, "photo.jpg"}, {"photo.jpg", 1, "photo.2.jpg"}, {"photo.tar.gz", 2, "photo.tar.3.gz"},
        {"README", 1, "README.2"},     {".hidden", 1, ".hidden.2"},     {"a.", 1, "a.2."},
    };
    for (const auto& c : cases) EXPECT_EQ(trash_entry_name(c.name, c.attempt), c.want) << c.name;

    // 251 + 4 bytes make 255, the usual limit for a file name, so nothing can be added without a
    // cut.
    const std::string longest = std::string(251, 'x') + ".jpg";
    for (unsigned attempt : {0u, 1u, 99u}) {
        const std::string entry = trash_entry_name(longest, attempt);
        // The 10 bytes are the length of ".trashinfo", since the record name must fit too. That
        // leaves 245 for the entry: at attempt 99 the ".100" and ".jpg" take 8, so at most 237 of
        // the x's stay.
        EXPECT_LE(entry.size() + 10, 255u);
        EXPECT_EQ(entry.substr(entry.size() - 4), ".jpg");
    }
    // A cut never splits a character.
    const std::string wide = std::string(3, 'x') + [] {
        std::string s;
        // Three bytes in UTF-8, so 84 of them and the three x's make 255 bytes.
        for (int i = 0; i < 84; ++i) s += "写";
        return s;
    }();
    const std::string entry = trash_entry_name(wide, 0);
    EXPECT_LE(entry.size(), 245u);
    // Of the 245 bytes 242 remain after the x's, which is 80 characters and 2 bytes over. The cut
    // has to drop those 2 bytes; a remainder here would mean half a character.
    EXPECT_EQ((entry.size() - 3) % 3, 0u);
}

// The real mount table, end to end: a file in a folder of the build tree, whose file system is
// whatever the machine has there.
TEST(TrashMoverEndToEnd, RealMountTable) {
    SavedVariable home("HOME"), data("XDG_DATA_HOME");
    // The build folder is used because a temporary folder is often on tmpfs, which the mover
    // refuses. The process number keeps runs at the same time apart.
    const std::string base = fs::canonical(fs::current_path()).string() + "/trash-e2e-" + std::to_string(::getpid());
    fs::remove_all(base);
    write_file(base + "/photos/a.jpg", "x");
    ::setenv("XDG_DATA_HOME", (base + "/share").c_str(), 1);
    auto target = open_removal_target(base + "/photos/a.jpg");
    ASSERT_TRUE(target.ok());
    // Without seams the call reads the machine's own mount table and clock.
    auto moved = recycle_bin_delete(target->canonical_path, target->identity);
    if (moved.ok()) {
        EXPECT_EQ(moved->trash_path, base + "/share/Trash/files/a.jpg");
        EXPECT_FALSE(fs::exists(base + "/photos/a.jpg"));
    } else {
        // Only a build tree on a refused file system may say no, and then nothing moved.
        EXPECT_EQ(moved.error().reason, TrashFailure::refused_file_system) << moved.error().message;
        EXPECT_TRUE(fs::exists(base + "/photos/a.jpg"));
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace kestil::platform
