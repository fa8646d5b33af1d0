// Removing selected media items, over real folders and a temporary home whose Trash is a test
// folder: the order and de-duplication of ids, the path lookup that must be trusted before a file
// moves, files already gone (and files only out of reach), exclusion one item at a time.
#include "indexer/duplicates/media_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/i18n.h"
#include "tests/indexer/duplicates/review_fixture.h"
#include "tests/support/trash_home.h"
#include "userdata/sidecar/format.h"

namespace kestil::duplicates {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using Messages = std::vector<std::string>;

// Folders a {1 p.jpg, 2 q.jpg} and b {3 r.jpg, 4 s.mp4 (a video), 5: a copy of 1} under a
// registered root.
struct RemovalLibrary {
    void build() {
        f.lib().add_root(f.root());
        a = f.folder("a");
        b = f.folder("b");
        f.file(1, a, "p.jpg", "one");
        f.file(2, a, "q.jpg", "two");
        f.file(3, b, "r.jpg", "three");
        testing::MediaSpec video;
        video.kind = 1;
        f.file(4, b, "s.mp4", "four", video);
        testing::MediaSpec copy;
        copy.duplicate_of = 1;
        f.file(5, b, "p copy.jpg", "one", copy);
    }
    Result<RemovalOutcome> remove(DuplicateActionKind kind, const Ids& ids) {
        return remove_media_items_body(f.lib().paths(), kind, ids, seams);
    }
    Ids ids() {
        Ids out;
        auto st = f.lib().lib().prepare("SELECT id FROM media ORDER BY id");
        while (*st->step() == db::Step::Row) out.push_back(st->column_int(0));
        return out;
    }

    testing::TrashHome home;
    platform::TrashSeams seams = home.seams();
    testing::ReviewFixture f;
    std::int64_t a = 0, b = 0;
};

class MediaRemoval : public ::testing::Test, protected RemovalLibrary {
protected:
    void SetUp() override { build(); }
};

Messages messages(const std::vector<FailedItem>& failed) {
    Messages out;
    for (const auto& f : failed) out.push_back(std::to_string(f.id) + " " + f.message + (f.already_trashed ? " (trashed)" : ""));
    return out;
}

// The only refused file system these tests use is tmpfs.
std::string line(std::int64_t id, const char* key) { return std::to_string(id) + " " + i18n::tr(key, {{"fs", "tmpfs"}}); }

TEST_F(MediaRemoval, NoPositiveIdIsNoRequest) {
    for (const Ids& none : {Ids{}, Ids{0, -4}}) {
        auto r = remove(DuplicateActionKind::trash, none);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), i18n::tr("duplicates.select_items"));
    }
}

TEST_F(MediaRemoval, TrashMovesEachFileOnceInTheGivenOrderAndPromotesItsCopies) {
    auto r = remove(DuplicateActionKind::trash, {1, 0, 1, 4, 2});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{1, 4, 2}));
    EXPECT_TRUE(r->failed.empty()) << ::testing::PrintToString(messages(r->failed));
    EXPECT_EQ(r->promoted, (Ids{5}));
    EXPECT_EQ(ids(), (Ids{3, 5}));
    EXPECT_EQ(home.trashed_names(), (std::vector<std::string>{"p.jpg", "q.jpg", "s.mp4"}));
    EXPECT_TRUE(fs::exists(home.info("s.mp4")));
    EXPECT_FALSE(fs::exists(f.path("a/p.jpg")));
}

TEST_F(MediaRemoval, AnItemWhosePathCannotBeTrustedStaysWithItsFile) {
    struct Case {
        const char* name;
        std::function<std::int64_t(RemovalLibrary&)> make;  // the id to remove
        const char* key;
    } cases[] = {
        {"a row of an unmanaged folder",
         [](RemovalLibrary& t) {
             t.f.lib().exec("UPDATE folder SET managed=0 WHERE id=" + std::to_string(t.b));
             return std::int64_t{3};
         },
         "duplicates.failure_stale"},
        {"a row of another kind",
         [](RemovalLibrary& t) {
             t.f.lib().exec("UPDATE media SET kind=2 WHERE id=3");
             return std::int64_t{3};
         },
         "duplicates.failure_stale"},
        {"a stored name holding a slash",
         [](RemovalLibrary& t) {
             t.f.row(6, t.a, "../b/r.jpg", 5);
             return std::int64_t{6};
         },
         "duplicates.failure_unsafe"},
        {"a stored name of two dots",
         [](RemovalLibrary& t) {
             t.f.row(6, t.a, "..", 5);
             return std::int64_t{6};
         },
         "duplicates.failure_unsafe"},
        {"a symbolic link",
         [](RemovalLibrary& t) {
             fs::create_symlink(t.f.path("b/r.jpg"), t.f.path("a/link.jpg"));
             t.f.row(6, t.a, "link.jpg", 5);
             return std::int64_t{6};
         },
         "duplicates.failure_unsafe"},
        {"a folder where the file was",
         [](RemovalLibrary& t) {
             fs::remove(t.f.path("a/q.jpg"));
             fs::create_directory(t.f.path("a/q.jpg"));
             return std::int64_t{2};
         },
         "duplicates.failure_unsafe"},
        {"a file on a memory-backed file system",
         [](RemovalLibrary& t) {
             t.seams = t.home.seams("tmpfs");
             return std::int64_t{3};
         },
         "trash.refused_memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemovalLibrary t;
        t.build();
        const auto id = c.make(t);
        const auto before = t.ids();
        auto r = t.remove(DuplicateActionKind::trash, {id});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->completed.empty());
        EXPECT_EQ(messages(r->failed), Messages{line(id, c.key)});
        EXPECT_EQ(t.ids(), before);
        EXPECT_TRUE(t.home.trashed_names().empty());
        EXPECT_TRUE(fs::exists(t.f.path("b/r.jpg")));
    }
}

TEST_F(MediaRemoval, AFileAlreadyGoneLosesItsRowWithoutATrashMove) {
    fs::remove(f.path("a/q.jpg"));
    fs::remove_all(f.path("b"));
    auto r = remove(DuplicateActionKind::trash, {2, 3});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{2, 3}));
    EXPECT_TRUE(r->failed.empty()) << ::testing::PrintToString(messages(r->failed));
    EXPECT_EQ(ids(), (Ids{1, 4, 5}));
    EXPECT_TRUE(home.trashed_names().empty());
}

// A drive that is not mounted leaves an empty mount point: its files are out of reach, not gone.
TEST_F(MediaRemoval, FilesOutOfReachKeepTheirRows) {
    struct Case {
        const char* name;
        std::function<void(RemovalLibrary&)> change;
    } cases[] = {
        {"the root is an empty folder now",
         [](RemovalLibrary& t) {
             fs::remove_all(t.f.path("a"));
             fs::remove_all(t.f.path("b"));
         }},
        {"the folder lies under no registered root",
         [](RemovalLibrary& t) {
             t.f.lib().exec("DELETE FROM root");
             fs::remove_all(t.f.path("b"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemovalLibrary t;
        t.build();
        c.change(t);
        auto r = t.remove(DuplicateActionKind::trash, {3});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->completed.empty());
        EXPECT_EQ(messages(r->failed), Messages{line(3, "duplicates.failure_stale")});
        EXPECT_EQ(t.ids().size(), 5u);
    }
}

TEST_F(MediaRemoval, RowsThatCannotBeRemovedAfterTheMoveAreBothCompletedAndFailed) {
    f.lib().exec("CREATE TRIGGER no_delete BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto r = remove(DuplicateActionKind::trash, {2, 3});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{2, 3}));
    EXPECT_EQ(messages(r->failed), (Messages{line(2, "duplicates.failure_after_trash") + " (trashed)",
                                             line(3, "duplicates.failure_after_trash") + " (trashed)"}));
    EXPECT_EQ(home.trashed_names(), (std::vector<std::string>{"q.jpg", "r.jpg"}));
}

TEST_F(MediaRemoval, ExcludeFallsBackToOneItemAtATimeSoOnlyTheBrokenOnesFail) {
    fs::create_directory(sidecar::sidecar_path(f.path("b")));
    auto r = remove(DuplicateActionKind::exclude, {1, 3, 2});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{1, 2}));
    EXPECT_EQ(messages(r->failed), Messages{line(3, "duplicates.failure_sidecar")});
    EXPECT_EQ(r->promoted, (Ids{5}));
    EXPECT_EQ(ids(), (Ids{3, 4, 5}));
    EXPECT_TRUE(fs::exists(f.path("a/p.jpg")) && fs::exists(f.path("a/q.jpg")));
    EXPECT_TRUE(home.trashed_names().empty());
}

// Excluding promises a mark that keeps the file out of later scans; without its folder there is
// nowhere to write it, so the item fails instead of quietly losing its row.
TEST_F(MediaRemoval, ExcludingAFileWhoseFolderIsGoneRemovesItsRow) {
    fs::remove_all(f.path("b"));
    auto r = remove(DuplicateActionKind::exclude, {3});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{3}));
    EXPECT_TRUE(r->failed.empty());
    EXPECT_EQ(ids().size(), 4u);
}

}  // namespace
}  // namespace kestil::duplicates
