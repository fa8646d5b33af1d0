// The duplicate review's action over a real review of real files, with a temporary home whose
// Trash is a test folder: what is refused as a whole, what each item becomes, what lands in the
// Trash, and the keeper and target checked again after each move.
#include "indexer/duplicates/review_action.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/i18n.h"
#include "tests/indexer/duplicates/review_fixture.h"
#include "tests/support/trash_home.h"
#include "userdata/sidecar/format.h"

namespace kestil::duplicates {
namespace {

using testing::pattern;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

std::uint64_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void append(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::app) << bytes; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Groups {1 a/x.jpg, 2 b/x.jpg, 3 b/x copy.jpg} and {10 a/y.jpg, 11 b/y.jpg}, reviewed.
struct ReviewedLibrary {
    void build() {
        f.lib().add_root(f.root());
        a = f.folder("a");
        b = f.folder("b");
        f.file(1, a, "x.jpg", x_bytes);
        f.file(2, b, "x.jpg", x_bytes);
        f.file(3, b, "x copy.jpg", x_bytes);
        f.file(10, a, "y.jpg", y_bytes);
        f.file(11, b, "y.jpg", y_bytes);
        auto r = f.run();
        ASSERT_EQ(testing::group_ids(r.fields.groups), (std::vector<Ids>{{1, 2, 3}, {10, 11}}));
        state = r.state;
    }
    Result<DuplicateActionReply> act(const Ids& selected, DuplicateActionKind kind, Ids keepers = {1, 10}) {
        return apply_duplicate_review_action(state, f.lib().paths(), selected, keepers, kind, seams);
    }
    Ids ids() {
        Ids out;
        auto st = f.lib().lib().prepare("SELECT id FROM media ORDER BY id");
        while (*st->step() == db::Step::Row) out.push_back(st->column_int(0));
        return out;
    }
    ReviewFields fields() { return *state->review.lock(); }

    testing::TrashHome home;
    platform::TrashSeams seams = home.seams();
    testing::ReviewFixture f;
    std::shared_ptr<DuplicateReviewState> state;
    std::int64_t a = 0, b = 0;
    const std::string x_bytes = pattern(5000, 1);
    const std::string y_bytes = pattern(300000, 2);
};

class ReviewAction : public ::testing::Test, protected ReviewedLibrary {
protected:
    void SetUp() override { build(); }
};

std::vector<std::string> messages(const std::vector<FailedItem>& failed) {
    std::vector<std::string> out;
    for (const auto& f : failed) out.push_back(std::to_string(f.id) + " " + f.message + (f.already_trashed ? " (trashed)" : ""));
    return out;
}

TEST_F(ReviewAction, TrashMovesEveryTickedCopyAndLeavesTheKeepersAlone) {
    const auto keeper_inode = inode_of(f.path("a/x.jpg"));
    auto r = act({3, 2, 11}, DuplicateActionKind::trash);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{3, 2, 11}));
    EXPECT_TRUE(r->failed.empty()) << ::testing::PrintToString(messages(r->failed));
    EXPECT_TRUE(r->groups.empty());
    EXPECT_EQ(ids(), (Ids{1, 10}));
    EXPECT_EQ(home.trashed_names(), (std::vector<std::string>{"x copy.jpg", "x.jpg", "y.jpg"}));
    const std::string info = read_file(home.info("x copy.jpg"));
    EXPECT_NE(info.find("Path=" + fs::canonical(f.path("b")).string() + "/x%20copy.jpg\n"), std::string::npos) << info;
    EXPECT_EQ(read_file(home.trashed("y.jpg")), y_bytes);
    EXPECT_FALSE(fs::exists(f.path("b/x.jpg")));
    EXPECT_EQ(read_file(f.path("a/x.jpg")), x_bytes);
    EXPECT_EQ(inode_of(f.path("a/x.jpg")), keeper_inode);
    EXPECT_FALSE(fields().busy);
    EXPECT_EQ(fields().counters.group_count, 0u);
    EXPECT_EQ(fields().phase, ReviewPhase::done);
}

// A keeper or a target written to while the target was being moved: the target comes back out of
// the Trash, the item fails as stale, and the other items go on.
TEST_F(ReviewAction, AFileChangedAroundTheMoveComesBackOutOfTheTrash) {
    struct Case {
        const char* name;
        const char* changed;
    } cases[] = {{"the keeper changed", "a/x.jpg"}, {"the target changed", "b/x.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewedLibrary t;
        t.build();
        const auto target_inode = inode_of(t.f.path("b/x.jpg"));
        int moves = 0;
        const std::string changed = t.f.path(c.changed);
        t.seams.before_move = [&] {
            if (moves++ == 0) append(changed, "more");
        };
        auto r = t.act({2, 11}, DuplicateActionKind::trash);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->completed, (Ids{11}));
        EXPECT_EQ(messages(r->failed), (std::vector<std::string>{"2 " + i18n::tr("duplicates.failure_stale")}));
        EXPECT_EQ(inode_of(t.f.path("b/x.jpg")), target_inode) << "the very file is back in its place";
        EXPECT_EQ(t.home.trashed_names(), (std::vector<std::string>{"y.jpg"}));
        EXPECT_FALSE(fs::exists(t.home.info("x.jpg")));
        EXPECT_EQ(t.ids(), (Ids{1, 2, 3, 10}));
        EXPECT_EQ(testing::group_ids(r->groups), (std::vector<Ids>{{1, 2, 3}}));
    }
}

TEST_F(ReviewAction, ARequestThatNoLongerFitsIsRefusedWholeAndTouchesNothing) {
    struct Case {
        const char* name;
        std::function<void(ReviewedLibrary&)> change;
        Ids keepers;
        const char* key;
    } cases[] = {
        {"a ticked file vanished", [](ReviewedLibrary& t) { fs::remove(t.f.path("b/x copy.jpg")); }, {1, 10},
         "duplicates.failure_stale"},
        {"a ticked file's folder no longer managed",
         [](ReviewedLibrary& t) { t.f.lib().exec("UPDATE folder SET managed=0 WHERE id=" + std::to_string(t.b)); },
         {1, 10}, "duplicates.failure_stale"},
        {"keepers of other groups", [](ReviewedLibrary&) {}, {1}, "duplicates.failure_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewedLibrary t;
        t.build();
        c.change(t);
        auto r = t.act({3, 11}, DuplicateActionKind::trash, c.keepers);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), i18n::tr(c.key));
        EXPECT_TRUE(t.home.trashed_names().empty());
        EXPECT_FALSE(t.fields().busy);
        EXPECT_EQ(t.fields().groups.size(), 2u);
        EXPECT_TRUE(fs::exists(t.f.path("b/y.jpg")));
    }
}

TEST_F(ReviewAction, OnlyADoneReviewWithNothingRunningTakesAnAction) {
    EXPECT_EQ(act({}, DuplicateActionKind::trash).error(), i18n::tr("duplicates.select_items"));
    for (auto phase : {ReviewPhase::idle, ReviewPhase::running, ReviewPhase::error}) {
        state->review.lock()->phase = phase;
        EXPECT_EQ(act({2}, DuplicateActionKind::trash).error(), i18n::tr("duplicates.busy"));
        EXPECT_EQ(act({}, DuplicateActionKind::trash).error(), i18n::tr("duplicates.select_items"));
    }
    state->review.lock()->phase = ReviewPhase::done;
    state->review.lock()->busy = true;
    EXPECT_EQ(act({2}, DuplicateActionKind::trash).error(), i18n::tr("duplicates.busy"));
    EXPECT_TRUE(fields().busy) << "a refused action leaves the running one's flag alone";
    EXPECT_EQ(ids().size(), 5u);
}

TEST_F(ReviewAction, AFileOnARefusedFileSystemStaysAndSaysWhy) {
    seams = home.seams("tmpfs");
    auto r = act({2, 11}, DuplicateActionKind::trash);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->completed.empty());
    const std::string why = i18n::tr("trash.refused_memory", {{"fs", "tmpfs"}});
    EXPECT_EQ(messages(r->failed), (std::vector<std::string>{"2 " + why, "11 " + why}));
    EXPECT_TRUE(fs::exists(f.path("b/x.jpg")) && fs::exists(f.path("b/y.jpg")));
    EXPECT_EQ(ids().size(), 5u);
    EXPECT_EQ(r->groups.size(), 2u);
    EXPECT_FALSE(fields().busy);
}

TEST_F(ReviewAction, RowsThatCannotBeRemovedAfterTheMoveAreBothCompletedAndFailed) {
    f.lib().exec("CREATE TRIGGER no_delete BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto r = act({2, 11}, DuplicateActionKind::trash);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{2, 11}));
    EXPECT_EQ(messages(r->failed), (std::vector<std::string>{"2 " + i18n::tr("duplicates.failure_after_trash") + " (trashed)",
                                                              "11 " + i18n::tr("duplicates.failure_after_trash") + " (trashed)"}));
    EXPECT_EQ(home.trashed_names(), (std::vector<std::string>{"x.jpg", "y.jpg"}));
    EXPECT_EQ(testing::group_ids(r->groups), (std::vector<Ids>{{1, 3}}));
}

TEST_F(ReviewAction, ExcludeKeepsTheFilesAndMarksThem) {
    auto r = act({2, 3, 11}, DuplicateActionKind::exclude);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->completed, (Ids{2, 3, 11}));
    EXPECT_EQ(ids(), (Ids{1, 10}));
    EXPECT_TRUE(home.trashed_names().empty());
    std::ifstream in(sidecar::sidecar_path(f.path("b")));
    const auto doc = nlohmann::json::parse(in);
    for (const char* name : {"x.jpg", "x copy.jpg", "y.jpg"}) {
        EXPECT_TRUE(fs::exists(f.path(std::string("b/") + name)));
        EXPECT_EQ(doc["files"][name]["library_excluded"], true) << name;
    }
}

TEST_F(ReviewAction, AnExclusionThatCannotBeMarkedCompletesNothing) {
    fs::create_directory(sidecar::sidecar_path(f.path("b")));
    auto r = act({2, 11}, DuplicateActionKind::exclude);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->completed.empty());
    EXPECT_EQ(messages(r->failed), (std::vector<std::string>{"2 " + i18n::tr("duplicates.failure_sidecar"),
                                                              "11 " + i18n::tr("duplicates.failure_sidecar")}));
    EXPECT_EQ(ids().size(), 5u);
    EXPECT_EQ(r->groups.size(), 2u);
    EXPECT_FALSE(fields().busy);
}

}  // namespace
}  // namespace kestil::duplicates
