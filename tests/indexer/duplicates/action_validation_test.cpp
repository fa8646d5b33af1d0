// Validation of duplicate actions: the request's shape against the groups shown, the reload of
// every selected item and keeper against the library and the disk, and the per-target content
// proof down to the byte comparison.
#include "indexer/duplicates/action_validation.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/indexer/duplicates/review_fixture.h"

namespace kestil::duplicates {
namespace {

using testing::pattern;
using testing::ReviewFixture;
using testing::write_bytes;
namespace fs = std::filesystem;

// Only the id is set, which is enough for the shape check; it is given neither a library nor
// paths.
DuplicateItem item(std::int64_t id) {
    DuplicateItem i;
    i.id = id;
    return i;
}

// The first id is the keeper, so the list must not be empty.
DuplicateGroup group(std::vector<std::int64_t> ids) {
    DuplicateGroup g;
    for (auto id : ids) g.items.push_back(item(id));
    g.keep_id = ids.front();
    return g;
}

TEST(SelectionShape, KeepersAndSelectionMustFitTheGroupsShown) {
    const std::vector<DuplicateGroup> shown{group({1, 2, 3}), group({10, 11})};
    // Takes the groups by value, so a change made for one case leaves the shared list as it was
    // for the others.
    auto with_groups = [](std::vector<DuplicateGroup> g, std::function<void(std::vector<DuplicateGroup>&)> change) {
        change(g);
        return g;
    };
    struct Case {
        const char* name;
        std::vector<DuplicateGroup> groups;
        std::vector<std::int64_t> selected, keepers;
        const char* error;  // null: accepted
    };
    // Each refused case is valid but for the point it names. For the foreign keep id 12, the
    // keepers are given as {1, 12}, so they agree with the groups and only the membership of 12
    // can fail. In {1, 1, 10} the repeat would vanish if the keepers were compared as a set.
    const Case cases[] = {
        {"keepers in another order", shown, {2, 11}, {10, 1}, nullptr},
        {"a keeper missing", shown, {2}, {1}, kKeepersMismatchText},
        {"a keeper repeated", shown, {2}, {1, 1, 10}, kKeepersMismatchText},
        {"an extra keeper", shown, {2}, {1, 10, 99}, kKeepersMismatchText},
        {"a copy given as keeper", shown, {3}, {2, 10}, kKeepersMismatchText},
        {"nothing selected", shown, {}, {1, 10}, kSelectionRepeatsText},
        {"a keeper selected", shown, {2, 10}, {1, 10}, kSelectionRepeatsText},
        {"an id selected twice", shown, {2, 2}, {1, 10}, kSelectionRepeatsText},
        {"an id of no group", shown, {2, 5}, {1, 10}, kNotInGroupsText},
        {"a group of one", with_groups(shown, [](auto& g) { g[1].items.pop_back(); }), {2}, {1, 10}, kMalformedGroupText},
        {"a keep id not in its group", with_groups(shown, [](auto& g) { g[1].keep_id = 12; }), {2}, {1, 12},
         kMalformedGroupText},
        {"an id in two groups", with_groups(shown, [](auto& g) { g[1].items.push_back(item(3)); }), {2}, {1, 10},
         kIdInTwoGroupsText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_duplicate_selection_shape(c.groups, c.selected, c.keepers);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            // The result maps an id to its group and its position there, both counted from zero:
            // 11 is the second item of the second group.
            EXPECT_EQ(r->at(11), std::make_pair(std::size_t{1}, std::size_t{1}));
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, DuplicateErrorKind::InvalidSelection);
        EXPECT_EQ(r.error().message, c.error);
    }
}

// Two groups of real files found by the review: {1, 2, 3} and {10, 11}.
struct TwoGroups {
    // Lays out the files and lets the review itself find the groups, so every item carries the
    // path, size and identity recorded at that time. The checks compare the present state with
    // those records, which groups made by hand with ids alone would lack.
    void build() {
        a = f.folder("a");
        b = f.folder("b");
        // The same size and seed give the same bytes, so each group has its own pair of numbers.
        f.file(1, a, "x.jpg", pattern(5000, 1));
        f.file(2, b, "x.jpg", pattern(5000, 1));
        f.file(3, b, "x copy.jpg", pattern(5000, 1));
        f.file(10, a, "y.jpg", pattern(300000, 2));
        f.file(11, b, "y.jpg", pattern(300000, 2));
        auto r = f.run();
        // A failed ASSERT leaves only build(), not the test that called it, and groups then stays
        // empty.
        ASSERT_EQ(testing::group_ids(r.fields.groups), (std::vector<std::vector<std::int64_t>>{{1, 2, 3}, {10, 11}}));
        groups = r.fields.groups;
    }
    // The keepers of both groups are passed even when the selection touches just one, because the
    // shape check wants exactly one keeper for each group shown.
    DuplicateResult<void> validate(std::vector<std::int64_t> selected) {
        return validate_duplicate_selection(f.lib().paths(), groups, selected, {1, 10});
    }
    // Rewrites a file with other bytes of the same length, a moment later.
    void rewrite(const std::string& rel, unsigned seed) {
        const auto size = fs::file_size(f.path(rel));
        ::usleep(10000);
        // The size is unchanged, so the difference has to show in the file's times; the pause
        // before the write keeps them from falling on the same clock tick.
        write_bytes(f.path(rel), pattern(size, seed));
    }

    ReviewFixture f;
    std::int64_t a = 0, b = 0;
    std::vector<DuplicateGroup> groups;
};

class Reviewed : public ::testing::Test, protected TwoGroups {
protected:
    void SetUp() override { build(); }
};

TEST_F(Reviewed, TheSelectionIsCheckedAgainstTheLibraryAndTheDiskAsTheyAreNow) {
    struct Case {
        const char* name;
        std::function<void(TwoGroups&)> change;
        std::vector<std::int64_t> selected;
        DuplicateErrorKind kind;
        std::string message;  // empty: accepted; "*": the system's text, checked for the id only
    };
    // Each change is made after the review has recorded the files. A group without a selected item
    // is not looked at, so even its rewritten keeper is accepted; in a group that is, the keeper
    // is checked as well as the target, as the deleted row 1 shows with only 3 selected.
    const Case cases[] = {
        {"nothing changed", [](TwoGroups&) {}, {2, 3, 11}, {}, ""},
        {"a changed file in a group with nothing selected", [](TwoGroups& t) { t.rewrite("a/y.jpg", 9); }, {2}, {}, ""},
        {"the target's folder no longer managed",
         [](TwoGroups& t) { t.f.lib().exec("UPDATE folder SET managed=0 WHERE id=" + std::to_string(t.b)); }, {2},
         DuplicateErrorKind::StaleItem, "ライブラリ項目がありません (id=2)"},
        {"the keeper's row gone", [](TwoGroups& t) { t.f.lib().exec("DELETE FROM media WHERE id=1"); }, {3},
         DuplicateErrorKind::StaleItem, "ライブラリ項目がありません (id=1)"},
        {"the target deleted from disk", [](TwoGroups& t) { fs::remove(t.f.path("b/x copy.jpg")); }, {3},
         DuplicateErrorKind::StaleItem, "*"},
        {"the target rewritten with the same size", [](TwoGroups& t) { t.rewrite("b/x.jpg", 7); }, {2},
         DuplicateErrorKind::StaleItem, "検出時からファイル世代が変わりました (id=2)"},
        {"the target grew", [](TwoGroups& t) { write_bytes(t.f.path("b/y.jpg"), pattern(300001, 2)); }, {11},
         DuplicateErrorKind::StaleItem, "検出時から所在またはサイズが変わりました (id=11)"},
        {"the target renamed in the library",
         [](TwoGroups& t) {
             // Disk and library agree on the new name, and the file is the same one with the same
             // bytes. It is refused because its location differs from the one recorded in the
             // group.
             fs::rename(t.f.path("b/x.jpg"), t.f.path("b/renamed.jpg"));
             t.f.lib().exec("UPDATE media SET filename='renamed.jpg' WHERE id=2");
         },
         {2}, DuplicateErrorKind::StaleItem, "検出時から所在またはサイズが変わりました (id=2)"},
        {"a stored name of two dots", [](TwoGroups& t) { t.f.lib().exec("UPDATE media SET filename='..' WHERE id=3"); },
         {3}, DuplicateErrorKind::UnsafePath, "ファイル名が不正です"},
        {"a target that became a symbolic link",
         [](TwoGroups& t) {
             fs::remove(t.f.path("b/x.jpg"));
             // The link leads to the keeper, so its content would compare equal. The target is
             // refused for being a link, before any bytes matter.
             fs::create_symlink(t.f.path("a/x.jpg"), t.f.path("b/x.jpg"));
         },
         {2}, DuplicateErrorKind::StaleItem, "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair of groups for each case, so that changes to files and rows do not add up.
        TwoGroups t;
        t.build();
        c.change(t);
        auto r = t.validate(c.selected);
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        // The rest of this text depends on the system, so only the id suffix is looked for.
        if (c.message == "*") EXPECT_NE(r.error().message.find(" (id="), std::string::npos) << r.error().message;
        else EXPECT_EQ(r.error().message, c.message);
    }
}

TEST_F(Reviewed, ATargetIsProvedAByteCopyOfItsKeeper) {
    auto ok = validate_duplicate_action(f.lib().paths(), groups[1], 11, 10);
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    // The paths come back resolved, so the expected ones go through canonical() too; the test's
    // own folder may be reached through a link.
    EXPECT_EQ(ok->target_path, fs::canonical(f.path("b/y.jpg")).string());
    EXPECT_EQ(ok->keeper_path, fs::canonical(f.path("a/y.jpg")).string());
    // The identities handed back equal those the review recorded, so the caller gets the very file
    // generation that was shown.
    EXPECT_EQ(ok->target_identity, groups[1].items[1].identity);
    EXPECT_EQ(ok->keeper_identity, groups[1].items[0].identity);

    auto keeper_as_target = validate_duplicate_action(f.lib().paths(), groups[1], 10, 10);
    ASSERT_FALSE(keeper_as_target.ok());
    EXPECT_EQ(keeper_as_target.error().message, kSelectionRepeatsText);
    // Item 2 belongs to the group but is not its keep_id, which is 1. Being a member is not enough
    // to stand in as keeper.
    auto wrong_keeper = validate_duplicate_action(f.lib().paths(), groups[0], 3, 2);
    ASSERT_FALSE(wrong_keeper.ok());
    EXPECT_EQ(wrong_keeper.error().message, kKeeperTargetMismatchText);

    // Done last, since it breaks the first group for good. The message names the missing row as
    // the kept item, unlike the selection check's text for the same loss.
    f.lib().exec("DELETE FROM media WHERE id=1");
    auto keeper_gone = validate_duplicate_action(f.lib().paths(), groups[0], 2, 1);
    ASSERT_FALSE(keeper_gone.ok());
    EXPECT_EQ(keeper_gone.error().message, "保持項目がありません (id=1)");
}

// The same size, time and inode, the same head and tail: only the byte comparison sees it.
TEST_F(Reviewed, AMiddleBlockChangedBehindARestoredTimeFailsTheContentProof) {
    const std::string target = f.path("b/y.jpg");
    // The times must be read before the write below changes them.
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    std::string bytes = pattern(300000, 2);
    // Flips one bit in the middle of 300000 bytes, far from both ends.
    bytes[150000] ^= 1;
    {
        // Mode r+b writes in place: the file is neither cut short nor replaced, so size and inode
        // stay the same.
        FILE* out = std::fopen(target.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        std::fseek(out, 150000, SEEK_SET);
        std::fputc(bytes[150000], out);
        // The byte is buffered and may reach the file only at this close. Restoring the times
        // before it would let the late write set a new one.
        std::fclose(out);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    // The cheaper check passes on the altered file, which shows that the refusal below comes from
    // comparing the content.
    ASSERT_TRUE(validate(std::vector<std::int64_t>{11}).ok()) << "nothing a selection check reads has changed";
    auto r = validate_duplicate_action(f.lib().paths(), groups[1], 11, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DuplicateErrorKind::StaleItem);
    EXPECT_EQ(r.error().message, "保持項目と現在の全byteが一致しません (id=11)");
}

// A group shown with two names of one file (their identities as they are now): never a pair.
TEST(ActionValidation, TwoNamesOfOneFileAreNoCopyOfEachOther) {
    ReviewFixture f;
    const auto a = f.folder("a");
    f.file(1, a, "one.jpg", pattern(4000, 3));
    // A hard link gives one inode two names, so size, times and bytes agree however they are
    // compared.
    ASSERT_EQ(::link(f.path("a/one.jpg").c_str(), f.path("a/two.jpg").c_str()), 0);
    f.row(2, a, "two.jpg", 4000);
    DuplicateGroup g;
    for (auto [id, name] : {std::pair{1, "one.jpg"}, std::pair{2, "two.jpg"}}) {
        DuplicateItem i;
        i.id = id;
        i.filename = name;
        i.folder = f.path("a");
        i.path = f.path(std::string("a/") + name);
        i.size = 4000;
        // Both names yield the same identity, and each matches its own item.
        i.identity = read_file_identity(i.path).value();
        g.items.push_back(i);
    }
    g.keep_id = 1;
    // The selection check accepts the pair, as each item on its own is unchanged since it was
    // recorded.
    ASSERT_TRUE(validate_duplicate_selection(f.lib().paths(), {g}, {2}, {1}).ok());
    // The refusal uses the text for differing bytes although the bytes are equal: removing one
    // name of a file is not removing a spare copy of it.
    auto r = validate_duplicate_action(f.lib().paths(), g, 2, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "保持項目と現在の全byteが一致しません (id=2)");
}

}  // namespace
}  // namespace kestil::duplicates
