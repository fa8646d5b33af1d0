// The sidecar writers: what each change does to an entry, when the file is deleted, and that a
// failing call leaves the file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "common/i18n.h"
#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/echo_registry.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/limits.h"
#include "userdata/sidecar/lock.h"
#include "userdata/sidecar/reader.h"
#include "userdata/sidecar/sidecar_writers.h"

namespace kestil::sidecar {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::write_text;

namespace fs = std::filesystem;

// Gives the entry as it is on disk, or null when the text does not parse or the entry is absent.
// Parsing without exceptions yields a discarded value, which is tested first. The contains checks
// must come before the lookup, because operator[] on a non-const document would insert the missing
// name.
json entry_after(const std::string& folder, const std::string& name) {
    auto doc = json::parse(read_text(testing::sidecar_of(folder)), nullptr, false);
    if (doc.is_discarded() || !doc.contains("files") || !doc["files"].contains(name)) return nullptr;
    return doc["files"][name];
}

// A folder holding one entry "f.jpg" with the given members, plus a second entry that keeps the
// file alive whatever happens to the first.
struct Folder {
    testing::TempDir dir;
    // The entry is pasted in as raw JSON, so a test can also pass a number, an array or null.
    explicit Folder(const std::string& entry) {
        write_text(testing::sidecar_of(dir.path()),
                   R"({"version":1,"files":{"keep.jpg":{"rating":1},"f.jpg":)" + entry + "}}");
    }
    // Reads the file again on each call, so it shows what the last writer really stored.
    json entry() const { return entry_after(dir.path(), "f.jpg"); }
};

TEST(SidecarWriters, StarAndRating) {
    struct Case {
        const char* entry;
        bool starred;
        json expected;  // null: the entry was dropped
    };
    // Starring keeps a rating from 1 to 5, lifts 0 to 1, caps 9 at 5 and turns an unusable rating
    // into 1. The separate star member is removed, since the rating alone now carries the star.
    // Unstarring removes both members, and an entry left with none is dropped.
    const Case cases[] = {
        {R"({"rating":3,"star":true})", true, json{{"rating", 3}}},
        {R"({"rating":0})", true, json{{"rating", 1}}},
        {R"({"rating":9})", true, json{{"rating", 5}}},
        {R"({"rating":2.5})", true, json{{"rating", 1}}},
        {R"({"rating":"x"})", true, json{{"rating", 1}}},
        {R"({"tags":["t"]})", true, json{{"rating", 1}, {"tags", {"t"}}}},
        {R"({"rating":4,"star":true})", false, nullptr},
    };
    for (const auto& c : cases) {
        Folder folder(c.entry);
        ASSERT_TRUE(sidecar_set_star(folder.dir.path(), {"f.jpg"}, c.starred)) << c.entry;
        EXPECT_EQ(folder.entry(), c.expected) << c.entry;
    }

    // The member "custom" is unknown to the writer and must survive both calls. A rating of 0 is
    // stored by removing the member, and here "custom" keeps the entry itself from being dropped.
    Folder rated(R"({"rating":4,"star":true,"custom":1})");
    ASSERT_TRUE(sidecar_set_rating(rated.dir.path(), {{"f.jpg", 2}}));
    EXPECT_EQ(rated.entry(), (json{{"rating", 2}, {"custom", 1}}));
    ASSERT_TRUE(sidecar_set_rating(rated.dir.path(), {{"f.jpg", 0}}));
    EXPECT_EQ(rated.entry(), (json{{"custom", 1}}));
}

TEST(SidecarWriters, RatingAboveFiveFailsBeforeAnythingIsRead) {
    Folder folder(R"({"rating":3})");
    const std::string before = read_text(testing::sidecar_of(folder.dir.path()));
    // The first change is valid and the second is not. The batch is refused as a whole, so f.jpg
    // must not get its 2.
    auto r = sidecar_set_rating(folder.dir.path(), {{"f.jpg", 2}, {"g.jpg", 6}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "rating must be between 0 and 5");
    EXPECT_EQ(read_text(testing::sidecar_of(folder.dir.path())), before);
}

TEST(SidecarWriters, TagsRotationExclusion) {
    struct Case {
        bool add;
        const char* tag;
        json expected_tags;  // null: removed
    };
    // Each case starts from ["a",5,"b","a"], and the 5 is dropped whenever the list is written.
    // Adding a tag removes its earlier copies and appends it, so "a" gives ["b","a"]. Removing
    // takes out each copy of that tag, but repeats of other tags stay: removing "b" leaves
    // ["a","a"].
    const Case cases[] = {
        {true, "a", json{"b", "a"}},
        {false, "b", json{"a", "a"}},
        {false, "a", json{"b"}},
        {true, "c", json{"a", "b", "a", "c"}},
    };
    for (const auto& c : cases) {
        Folder folder(R"({"tags":["a",5,"b","a"]})");
        ASSERT_TRUE(sidecar_set_tags(folder.dir.path(), {"f.jpg"}, c.tag, c.add));
        // A missing "tags" member reads as null here, which is how a case would state that the
        // list was removed.
        EXPECT_EQ(folder.entry().value("tags", json()), c.expected_tags) << c.tag;
    }

    Folder rotated(R"({"rating":2})");
    // 450 is stored as 450 - 360 = 90. 360 comes to 0, which is stored by removing the member,
    // just as a rating of 0 is. The rating keeps the entry in place meanwhile.
    ASSERT_TRUE(sidecar_set_rotate(rotated.dir.path(), {{"f.jpg", 450}}));
    EXPECT_EQ(rotated.entry()["rotate"], 90);
    ASSERT_TRUE(sidecar_set_rotate(rotated.dir.path(), {{"f.jpg", 360}}));
    EXPECT_FALSE(rotated.entry().contains("rotate"));

    Folder excluded(R"({})");
    ASSERT_TRUE(sidecar_set_library_excluded(excluded.dir.path(), {"f.jpg"}, true));
    EXPECT_EQ(excluded.entry(), (json{{"library_excluded", true}}));
    // Including the photo again removes the member instead of writing false, and the entry, now
    // without members, goes with it.
    ASSERT_TRUE(sidecar_set_library_excluded(excluded.dir.path(), {"f.jpg"}, false));
    EXPECT_EQ(excluded.entry(), json());
}

TEST(SidecarWriters, EditsReturnWhatTheyReplacedAndPutItBack) {
    Folder folder(R"({"edit":{"exposure":0.5},"rotate":90})");
    auto set = sidecar_set_edit(folder.dir.path(), "f.jpg", json{{"contrast", 1}});
    ASSERT_TRUE(set);
    // The new edit replaces the old one whole: exposure is handed back to the caller and is not
    // merged into the stored object.
    EXPECT_EQ(set->previous, EditValue(json{{"exposure", 0.5}}));
    EXPECT_EQ(folder.entry()["edit"], (json{{"contrast", 1}}));

    // The answer has one element for each name asked for, in the order of the call. A photo
    // without an entry and one whose entry has no edit both give an empty value.
    auto cleared = sidecar_clear_edits(folder.dir.path(), {"f.jpg", "none.jpg", "keep.jpg"});
    ASSERT_TRUE(cleared);
    std::vector<std::pair<std::string, EditValue>> expected = {
        {"f.jpg", json{{"contrast", 1}}}, {"none.jpg", std::nullopt}, {"keep.jpg", std::nullopt}};
    EXPECT_EQ(cleared->previous, expected);
    EXPECT_EQ(folder.entry(), (json{{"rotate", 90}}));

    // The list from the clear call can be passed back unchanged to undo it. An empty value means
    // there was no edit before, so restoring it must not create an entry for none.jpg.
    ASSERT_TRUE(sidecar_restore_edits(folder.dir.path(), cleared->previous));
    EXPECT_EQ(folder.entry(), (json{{"rotate", 90}, {"edit", {{"contrast", 1}}}}));
    EXPECT_EQ(entry_after(folder.dir.path(), "none.jpg"), json());
}

TEST(SidecarWriters, EmptiedSidecarIsDeletedOnlyWhenTheRootHoldsNothingElse) {
    testing::TempDir plain, extra;
    // Two sidecars that lose their last entry in the same way; they differ only in the extra root
    // member "owner". The version member alone does not keep a file.
    write_text(testing::sidecar_of(plain.path()), R"({"version":1,"files":{"f.jpg":{"rating":2,"star":true}}})");
    write_text(testing::sidecar_of(extra.path()), R"({"version":1,"files":{"f.jpg":{"rating":2}},"owner":"x"})");

    auto deleted = sidecar_set_rating(plain.path(), {{"f.jpg", 0}});
    ASSERT_TRUE(deleted);
    // Success without a time tells the caller that no sidecar is left.
    EXPECT_EQ(*deleted, std::nullopt);
    EXPECT_FALSE(fs::exists(testing::sidecar_of(plain.path())));

    auto kept = sidecar_set_rating(extra.path(), {{"f.jpg", 0}});
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->has_value());
    // The emptied "files" stays as an object. The exact text also fixes the written layout: two
    // spaces of indent, sorted keys and no newline at the end.
    EXPECT_EQ(read_text(testing::sidecar_of(extra.path())),
              "{\n  \"files\": {},\n  \"owner\": \"x\",\n  \"version\": 1\n}");
}

TEST(SidecarWriters, PatchWritersCreateNothingWhenThereIsNothingToKeep) {
    testing::TempDir dir;
    // Each of these changes only takes something away, so with no sidecar present they succeed
    // without writing one.
    EXPECT_TRUE(sidecar_set_tags(dir.path(), {"f.jpg"}, "t", false));
    auto cleared = sidecar_clear_edits(dir.path(), {"f.jpg"});
    ASSERT_TRUE(cleared);
    // No time, because there is no file whose time could be given.
    EXPECT_EQ(cleared->time, std::nullopt);
    EXPECT_TRUE(sidecar_set_star(dir.path(), {"f.jpg"}, false));
    EXPECT_FALSE(fs::exists(testing::sidecar_of(dir.path())));
}

TEST(SidecarWriters, RecordWritersNeverDeleteAndStampTheTime) {
    testing::TempDir dir;
    // A scan that found no faces is still a record worth keeping, so it creates the sidecar.
    auto time = sidecar_set_face_scan(dir.path(), {{"f.jpg", FaceScan{1, 2, 1, {}}}});
    ASSERT_TRUE(time);
    ASSERT_TRUE(time->has_value());
    // The returned time is the modification time of the file on disk, so a caller can compare it
    // later with a fresh reading.
    EXPECT_EQ(*time, sidecar_mtime_ms(dir.path()));
    EXPECT_EQ(entry_after(dir.path(), "f.jpg")["face_scan"]["model_rev"], 1);
}

TEST(SidecarWriters, EntriesThatAreNotObjects) {
    for (const char* odd : {"5", "\"s\"", "[1]", "null"}) {
        Folder folder(odd);
        const std::string before_odd = folder.entry().dump();
        // The patch writer passes over the odd entry, reports success and still applies the change
        // to the other photo.
        ASSERT_TRUE(sidecar_set_rating(folder.dir.path(), {{"f.jpg", 3}, {"keep.jpg", 4}})) << odd;
        EXPECT_EQ(folder.entry().dump(), before_odd) << odd;
        EXPECT_EQ(entry_after(folder.dir.path(), "keep.jpg")["rating"], 4);

        // Taken again here because the rating change above has just rewritten the file.
        const std::string before = read_text(testing::sidecar_of(folder.dir.path()));
        // A record writer fails on an entry that is not an object. The good photo stands first in
        // the list, so the unchanged file shows that nothing is written for part of a batch.
        auto r = sidecar_set_auto_tags(folder.dir.path(), {{"keep.jpg", AutoTagSnapshot{}}, {"f.jpg", AutoTagSnapshot{}}});
        ASSERT_FALSE(r) << odd;
        EXPECT_EQ(r.error().message, i18n::tr("sidecar.invalid_file_item"));
        EXPECT_EQ(read_text(testing::sidecar_of(folder.dir.path())), before) << odd;
    }
}

TEST(SidecarWriters, DamagedSidecarIsNeverOverwritten) {
    struct Case {
        const char* content;
        const char* key;
    };
    // Writers are stricter than readers here: a root that is an array or null reads as having no
    // entries, but a write refuses it, since replacing it would lose what it held. The first case
    // lacks two closing braces.
    const Case cases[] = {
        {R"({"files":{"a":{"rating":1})", "sidecar.corrupt_json"},
        {"[]", "sidecar.invalid_format"},
        {"null", "sidecar.invalid_format"},
        {R"({"files":[]})", "sidecar.invalid_files"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        write_text(testing::sidecar_of(dir.path()), c.content);
        auto r = sidecar_set_rating(dir.path(), {{"f.jpg", 3}});
        ASSERT_FALSE(r) << c.content;
        EXPECT_EQ(r.error().message, i18n::tr(c.key)) << c.content;
        EXPECT_EQ(read_text(testing::sidecar_of(dir.path())), c.content);
    }
}

TEST(SidecarWriters, SidecarThatCannotBeLookedAtIsNotReplacedByAFreshOne) {
    testing::TempDir dir;
    const std::string sidecar = testing::sidecar_of(dir.path());
    fs::create_symlink(".ormela-vesk.json", sidecar);  // a loop: its metadata cannot be read
    auto r = sidecar_set_rating(dir.path(), {{"f.jpg", 3}});
    ASSERT_FALSE(r);
    // chain() joins the message and its cause with a colon, so this checks both at once.
    EXPECT_EQ(r.error().chain(), i18n::tr("sidecar.not_regular_file") + ": not a regular file: a symbolic link");
    // is_symlink looks at the link itself; following the loop would fail.
    EXPECT_TRUE(fs::is_symlink(sidecar));
}

// Hostile files in the sidecar's place are refused unread by every writer: nothing crashes, hangs or
// is written through a link, and what is there stays as it was.
TEST(SidecarWriters, HostileSidecarIsNeitherReadNorReplaced) {
    struct Case {
        const char* name;
        // Puts the obstacle at the path where the sidecar belongs.
        std::function<void(const std::string& sidecar)> make;
        std::string message;
    };
    // Code that recursed once per level would need 50,000 stack frames for this value, so the
    // depth must be refused before such code sees it. The JSON is otherwise well formed.
    const std::string deep = R"({"files":{"a.jpg":{"rating":1,"x":)" + std::string(50000, '[') +
                             std::string(50000, ']') + "}}}";
    const Case cases[] = {
        {"nested 50,000 levels", [&](const std::string& p) { write_text(p, deep); },
         i18n::tr("sidecar.too_deep", {{"limit", "64"}})},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         i18n::tr("sidecar.not_regular_file")},
        {"a link to another file",
         [](const std::string& p) {
             // The target is a good sidecar, so the link itself is the only reason left for
             // refusing it.
             write_text(p + ".elsewhere", R"({"files":{}})");
             fs::create_symlink(p + ".elsewhere", p);
         },
         i18n::tr("sidecar.not_regular_file")},
        {"a link to nothing", [](const std::string& p) { fs::create_symlink(p + ".missing", p); },
         i18n::tr("sidecar.not_regular_file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string sidecar = testing::sidecar_of(dir.path());
        c.make(sidecar);
        // symlink_status does not follow links, so a link is recorded as a link and not as its
        // target.
        const auto before = fs::symlink_status(sidecar).type();
        // Only a regular file is read here, because opening the FIFO would block the test itself.
        const std::string content = fs::is_regular_file(fs::symlink_status(sidecar)) ? read_text(sidecar) : "";
        // Opening a FIFO for reading can wait forever for a writer, so the call runs on its own
        // thread and the test waits a limited time for it.
        auto pending = std::async(std::launch::async, [&] { return sidecar_set_rating(dir.path(), {{"a.jpg", 3}}); });
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Opening the other end of the FIFO without blocking, then closing it, lets a stuck
            // reader go on. This is needed because the future's destructor waits for the thread,
            // so the test would otherwise hang when leaving this iteration.
            ADD_FAILURE() << "the writer blocked";
            ::close(::open(sidecar.c_str(), O_WRONLY | O_NONBLOCK));
            continue;
        }
        auto r = pending.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(fs::symlink_status(sidecar).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(read_text(sidecar), content);
        }
        // Only the case with a link to another file creates this target; a write through the link
        // would show here.
        if (fs::exists(sidecar + ".elsewhere")) {
            EXPECT_EQ(read_text(sidecar + ".elsewhere"), R"({"files":{}})");
        }
        // Writing through the dangling link would have created its target.
        EXPECT_FALSE(fs::exists(sidecar + ".missing"));
    }
}

// A sidecar only ever grows to what the readers take in: a change that would pass the limit fails,
// and the old file stays readable.
TEST(SidecarWriters, ChangeThatWouldMakeTheSidecarTooLargeIsRefused) {
    testing::TempDir dir;
    const std::string sidecar = testing::sidecar_of(dir.path());
    // The filler brings the file to 38 bytes below the limit: 40 are left free, and the closing
    // quote and brace take two of them.
    const std::string head = R"({"files":{},"padding":")";
    // Written pretty, the document gains a few bytes of layout; leave less room than one new entry.
    write_text(sidecar, head + std::string(kMaxSidecarBytes - head.size() - 40, 'x') + "\"}");
    const std::string before = read_text(sidecar);
    // The quoted name takes 30 bytes, and "tags" and "holiday" with their quotes take 15 more,
    // already past the 38 that are free.
    auto r = sidecar_set_tags(dir.path(), {"a-photo-with-a-long-name.jpg"}, "holiday", true);
    ASSERT_FALSE(r);
    // The shift by 20 turns bytes into the MiB shown in the message.
    EXPECT_EQ(r.error().message, i18n::tr("sidecar.too_large", {{"limit", std::to_string(kMaxSidecarBytes >> 20)}}));
    EXPECT_EQ(read_text(sidecar), before);
    EXPECT_TRUE(read_sidecar_excluded_files(dir.path())) << "the old sidecar no longer reads";
}

// A writer keeps the members it does not change without building them whole: what one of them would
// take once held is bounded (about its own size, or kMaxRewriteTreeBytes), and a sidecar with a
// member beyond that is refused with its reason, the file as it was; the entries a write changes
// are bounded together.
TEST(SidecarWriters, AMemberThatWouldTakeManyTimesItsSizeIsRefused) {
    // Gives an array of n empty objects, about three bytes of text each, which is the cheapest way
    // to make many values from little text.
    const auto empties = [](std::size_t n) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += i ? ",{}" : "{}";
        return out + "]";
    };
    // Each empty object costs an element slot and an object, some thirty times its three bytes.
    const std::size_t beyond = kMaxRewriteTreeBytes / 90;
    // At about 90 bytes held per object, the refused documents reach the bound with text of only a
    // thirtieth of its size, and the last case uses a quarter of that count. The 80 MiB string
    // shows that length by itself is no reason for refusal: one string costs about what it
    // measures.
    struct Case {
        const char* name;
        std::string doc;
        std::string refused_member;  // empty: written
    } cases[] = {
        {"in a member of the root", R"({"files":{"f.jpg":{}},"junk":)" + empties(beyond) + "}", "junk"},
        {"in an entry the write does not change", R"({"files":{"f.jpg":{},"g.jpg":{"x":)" + empties(beyond) + "}}}",
         "g.jpg"},
        {"in the entry the write changes", R"({"files":{"f.jpg":{"x":)" + empties(beyond) + "}}}", "f.jpg"},
        {"a long string takes its own size", R"({"files":{"f.jpg":{}},"junk":")" + std::string(80 << 20, 'x') + "\"}",
         ""},
        {"many members within the bound", R"({"files":{"f.jpg":{}},"junk":)" + empties(beyond / 4) + "}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string sidecar = testing::sidecar_of(dir.path());
        write_text(sidecar, c.doc);
        // The write touches only f.jpg, so the first two cases are refused for members it would
        // merely carry over.
        auto r = sidecar_set_rating(dir.path(), {{"f.jpg", 4}});
        if (c.refused_member.empty()) {
            ASSERT_TRUE(r) << r.error().chain();
            EXPECT_EQ(entry_after(dir.path(), "f.jpg"), (json{{"rating", 4}}));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, i18n::tr("sidecar.too_many_values"));
        // rfind from position 0 tests for a prefix: the cause must begin with the member's name,
        // while the amount that follows is left open.
        EXPECT_EQ(r.error().cause.value_or("").rfind(c.refused_member + ": the value takes more than ", 0), 0u)
            << r.error().chain();
        EXPECT_EQ(read_text(sidecar), c.doc);
    }
}

TEST(SidecarWriters, NonFiniteRecordIsRefusedAndTheOldFileStays) {
    Folder folder(R"({"rating":2})");
    const std::string before = read_text(testing::sidecar_of(folder.dir.path()));
    // JSON has no form for NaN, and the library would write it as null, which the decoder then
    // rejects in an embedding. The record must therefore be refused before the file is replaced.
    FaceScan scan{1, 2, 1, {FaceRecord{std::nullopt, std::nullopt, {0, 0, 1, 1}, {0.5f, NAN}, false}}};
    auto r = sidecar_set_face_scan(folder.dir.path(), {{"f.jpg", scan}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("not finite"), std::string::npos) << r.error().message;
    // The path counts from zero: first face, second number of its embedding.
    EXPECT_NE(r.error().message.find("f.jpg/face_scan/faces/0/embedding/1"), std::string::npos) << r.error().message;
    EXPECT_EQ(read_text(testing::sidecar_of(folder.dir.path())), before);
}

TEST(SidecarWriters, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    Folder folder(R"({"rating":2})");
    const std::string sidecar = testing::sidecar_of(folder.dir.path());
    const std::string before = read_text(sidecar);
    // A directory at the temporary path makes creating that file fail with "File exists", so the
    // error comes before the sidecar itself is touched.
    const std::string blocked = sidecar + ".blocked.tmp";
    fs::create_directory(blocked);
    {
        // Redirects the temporary path for as long as this object lives. The inner block ends it,
        // so that the later write picks its usual path again.
        ScopedTempPathForTesting temp([&](const std::string&) { return blocked; });
        auto r = sidecar_set_rating(folder.dir.path(), {{"f.jpg", 5}});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("File exists (os error 17)"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(read_text(sidecar), before);
    // Cleaning up after the failure must not remove something that the writer did not create.
    EXPECT_TRUE(fs::is_directory(blocked));

    // Without the obstacle the next write goes through and leaves only the sidecar and the obstacle.
    ASSERT_TRUE(sidecar_set_rating(folder.dir.path(), {{"f.jpg", 5}}));
    EXPECT_EQ(folder.entry()["rating"], 5);
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.dir.path())) ++names;
    // One more name would be a temporary file left behind.
    EXPECT_EQ(names, 2u);
}

TEST(SidecarWriters, ReadOnlySidecarIsReplacedWithAWritableOne) {
    Folder folder(R"({"rating":2})");
    const std::string sidecar = testing::sidecar_of(folder.dir.path());
    ::chmod(sidecar.c_str(), 0444);
    // Mode 0444 forbids writing into the file, but replacing it by a rename needs write permission
    // on the folder only.
    ASSERT_TRUE(sidecar_set_rating(folder.dir.path(), {{"f.jpg", 3}}));
    struct stat st {};
    ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
    // The new file must not take over the read-only mode of the old one.
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_EQ(folder.entry()["rating"], 3);
}

TEST(SidecarWriters, OwnWritesAreRecordedAsEchoes) {
    testing::TempDir dir;
    const std::string sidecar = testing::sidecar_of(dir.path());
    ASSERT_TRUE(sidecar_set_rating(dir.path(), {{"f.jpg", 3}}));
    EXPECT_TRUE(is_own_sidecar_echo(sidecar));
    // The added space leaves the JSON valid and the entries equal, but the file is no longer what
    // the writer left, so it must count as a foreign change.
    write_text(sidecar, read_text(sidecar) + " ");  // someone else touches it
    EXPECT_FALSE(is_own_sidecar_echo(sidecar));
    ASSERT_TRUE(sidecar_set_rating(dir.path(), {{"f.jpg", 0}}));  // no entry left: removed
    ASSERT_FALSE(fs::exists(sidecar));
    // An absent file can also be an echo: the registry has to know that the last own action was a
    // removal.
    EXPECT_TRUE(is_own_sidecar_echo(sidecar)) << "our removal is ours too";
}

TEST(SidecarWriters, NamesThatDifferOnlyInCaseAreTwoEntries) {
    testing::TempDir dir;
    // Both names go through one call, so neither may overwrite the other within the batch. They
    // are keys inside one JSON file, so the case rules of the file system play no part.
    ASSERT_TRUE(sidecar_set_rating(dir.path(), {{"IMG_1.JPG", 1}, {"img_1.jpg", 2}}));
    EXPECT_EQ(entry_after(dir.path(), "IMG_1.JPG")["rating"], 1);
    EXPECT_EQ(entry_after(dir.path(), "img_1.jpg")["rating"], 2);
}

// A failed assertion in the child would not reach the parent, so the conditions are gathered into
// one flag and passed on as the exit code. It is 0 only when the writer and the reader both report
// the poisoned lock and no sidecar was created.
TEST(SidecarWriters, PoisonedLockStopsEveryWriterAndTheExclusionReader) {
    // Poisoning is permanent, so this runs in a child process of its own.
    EXPECT_EXIT(
        {
            testing::TempDir dir;
            sidecar_lock().poison();
            auto w = sidecar_set_rating(dir.path(), {{"f.jpg", 1}});
            auto r = read_sidecar_excluded_files(dir.path());
            bool ok = !w && w.error().message == "sidecar lock poisoned" && !r &&
                      r.error().message == "sidecar lock poisoned" &&
                      !fs::exists(testing::sidecar_of(dir.path()));
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestil::sidecar
