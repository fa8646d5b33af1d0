// Root enumeration: what is entered and recorded, batch sizes, listing order, the candidate stage
// and its fallback to the walk.
#include "indexer/scan/enumerate_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "tests/support/socket_file.h"
#include "tests/support/temp_dir.h"

namespace kestil::indexer {
namespace {

namespace fs = std::filesystem;

// Checks how a root becomes a list of folder listings, either by walking it or by checking a given
// candidate list, mostly on real files in a temporary directory. The enumerate helper runs the
// enumerator on its own thread and drains its channel into a Run, which holds the batch sizes, the
// fallback reasons and the final result for the tests to assert on. Other tests call the folder
// rules, the extension test, the folder order and the stat conversion directly, without a tree.
// Several tests put one tree through both stages, because both must agree on what a root holds.
struct Run {
    std::vector<std::size_t> batch_sizes;
    std::vector<std::string> fallbacks;
    std::optional<EnumeratorFinished> finished;
};

// Leaving candidates out asks for a walk, while an empty list is still a candidate run. Only jpg
// and mp4 are enabled, so other files in a test tree are never recorded.
Run enumerate(const std::string& root, std::optional<scan::CandidateList> candidates = std::nullopt,
              std::vector<roots::RootSetting> roots = {}) {
    auto ch = make_channel<EnumeratorMessage>(2);
    // The sending end moves through the inputs into the thread, so no sender stays on this side
    // that could keep the receive loop open.
    EnumeratorInputs in{std::move(ch.first), ScanControl{}.quiet(), root, std::move(roots), std::move(candidates),
                        {"jpg", "mp4"}, false, {}};
    // The lambda is mutable because the captured inputs are moved out again; in a plain lambda
    // they would be const.
    std::thread t([in = std::move(in)]() mutable { enumerate_root_candidates(std::move(in)); });
    Run run;
    while (auto m = ch.second.recv()) {
        if (auto* b = std::get_if<EnumeratorBatch>(&*m)) run.batch_sizes.push_back(b->files.size());
        if (auto* f = std::get_if<EnumeratorFallback>(&*m)) run.fallbacks.push_back(f->reason);
        // A run that ends without this message leaves finished empty, which is why some tests
        // check it before they read the outcome.
        if (auto* f = std::get_if<EnumeratorFinished>(&*m)) run.finished = std::move(*f);
    }
    // The join comes after the channel is drained; joined earlier, the enumerator could be left
    // waiting for room in a channel nobody reads.
    t.join();
    return run;
}

// Creates the parent folders as needed and writes a single byte, so each file made here has size
// 1.
void touch(const std::string& p) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "x";
}

// Keeps the order of the listings and of the records inside them; a test that does not care about
// that order sorts the result itself.
std::vector<std::string> listed_files(const EnumerationResult& r) {
    std::vector<std::string> out;
    for (const auto& l : r.listings)
        for (const auto& rec : l.records) out.push_back(l.folder_path + "/" + rec.filename);
    return out;
}

TEST(EnumerateRoot, HiddenSystemAndNestedRootFoldersAreNotEntered) {
    testing::TempDir d;
    const std::string root = d.path();
    for (const char* p : {"/$RECYCLE.BIN/a.jpg", "/.git/b.jpg", "/SYSTEM VOLUME INFORMATION/c.jpg", "/phone/d.jpg",
                          "/.hidden.jpg", "/.jpg", "/x/e.JPG", "/x/f.txt", "/x/g.mp4"})
        touch(root + p);
    auto run = enumerate(root, std::nullopt, {{root + "/phone", roots::RootPolicy::Excluded}});
    ASSERT_TRUE(run.finished && run.finished->outcome.ok());
    EXPECT_EQ(run.finished->source, "walk");
    auto files = listed_files(*run.finished->outcome);
    std::sort(files.begin(), files.end());
    // Hiding applies to folders, not to files: .hidden.jpg is recorded. The file named just .jpg
    // is not, because a leading dot starts a name and not an extension.
    EXPECT_EQ(files, (std::vector<std::string>{root + "/.hidden.jpg", root + "/x/e.JPG", root + "/x/g.mp4"}));
    const auto& listings = run.finished->outcome->listings;
    ASSERT_EQ(listings.size(), 2u);  // the root and x
    // Reads the second record of x as g.mp4, so e.JPG has to come before it, and f.txt must not
    // take up a place in the records.
    EXPECT_EQ(listings[1].records[1].kind, media::MediaKind::video);
    // folder_index is the position of the record's folder in the listings, here 1 for x, behind
    // the root at 0.
    EXPECT_EQ(listings[1].records[1].folder_index, 1u);
}

TEST(EnumerateRoot, BatchesHold16ThenUpTo128Files) {
    struct Case {
        int files;
        std::vector<std::size_t> batches;
    };
    // No files means no batch at all, though the root is still listed. With 200 files the first
    // batch takes 16, the second 128, and the last the 56 that remain.
    for (const Case& c : {Case{0, {}}, Case{20, {16, 4}}, Case{200, {16, 128, 56}}}) {
        testing::TempDir d;
        for (int i = 0; i < c.files; ++i) touch(d.path() + "/f" + std::to_string(i) + ".jpg");
        auto run = enumerate(d.path());
        EXPECT_EQ(run.batch_sizes, c.batches) << c.files << " files";
        ASSERT_TRUE(run.finished && run.finished->outcome.ok());
        EXPECT_EQ(run.finished->outcome->listings.size(), 1u);
    }
}

TEST(EnumerateRoot, ListingIsSortedComponentByComponent) {
    testing::TempDir d;
    for (const char* p : {"/P x/a.jpg", "/P/x/b.jpg", "/P/c.jpg"}) touch(d.path() + p);
    auto run = enumerate(d.path());
    ASSERT_TRUE(run.finished->outcome.ok());
    std::vector<std::string> folders;
    for (const auto& l : run.finished->outcome->listings) folders.push_back(l.folder_path.substr(d.path().size()));
    // Comparing whole strings would put "/P x" before "/P/x", because a space sorts before a
    // slash. Taken by component, P is shorter than "P x" and goes first, so its subfolders stay
    // right behind it.
    EXPECT_EQ(folders, (std::vector<std::string>{"", "/P", "/P/x", "/P x"}));
}

// Both stages skip the same names, count them, and file them under the folder that holds each one
// (a few names shown per folder); a hidden folder's names are never met.
TEST(EnumerateRoot, NamesThatAreNotUtf8AreSkippedCountedAndFiledByFolder) {
    testing::TempDir d;
    const std::string root = d.path();
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The tree puts them in file names, in a
    // folder name, below a hidden folder and in a file whose extension is not enabled.
    const std::vector<std::string> files = {"/ok.jpg", "/bad\xff.jpg", "/d/dir\xfe/inner.jpg", "/s/a\xff.jpg",
                                            "/s/b\xff.jpg", "/s/c\xff.jpg", "/s/d\xff.jpg", "/.git/x\xff.jpg",
                                            "/s/e\xff.txt"};
    scan::CandidateList candidates;
    for (const auto& p : files) {
        touch(root + p);
        candidates.emplace_back(root + p);
    }
    // The same tree goes through both stages with the same expectations; the empty optional is the
    // walk.
    for (auto given : {std::optional<scan::CandidateList>(), std::optional<scan::CandidateList>(candidates)}) {
        SCOPED_TRACE(given ? "candidates" : "walk");
        auto run = enumerate(root, given);
        ASSERT_TRUE(run.finished->outcome.ok());
        const EnumerationResult& r = *run.finished->outcome;
        EXPECT_EQ(listed_files(r), std::vector<std::string>{root + "/ok.jpg"});
        // The six are bad, the folder dir, and a to d in s. inner.jpg is not counted because its
        // folder is never entered, and the name in s that ends in .txt is not counted because its
        // extension is not enabled.
        EXPECT_EQ(r.skipped_names, 6u);
        std::map<std::string, std::string> by_folder;
        for (const auto& f : r.non_utf8_folders) {
            EXPECT_EQ(f.kind, FolderFailure::Kind::non_utf8_names);
            // emplace reports false for a key already present, so a second failure for the same
            // folder is caught here instead of overwriting the first.
            EXPECT_TRUE(by_folder.emplace(f.folder, f.error).second) << "one failure per folder: " << f.folder;
        }
        ASSERT_EQ(by_folder.size(), 3u);
        EXPECT_EQ(by_folder[root], "bad\\xFF.jpg");
        // A folder with a bad name is filed under its parent, and the byte is shown as escaped
        // text so that the message itself stays valid UTF-8.
        EXPECT_EQ(by_folder[root + "/d"], "dir\\xFE");
        const std::string& s = by_folder[root + "/s"];
        EXPECT_TRUE(s.ends_with("\\xFF.jpg, …")) << s;  // three of the four shown
        // Two commas stand between the three names and one before the ellipsis. Which three of the
        // four are shown is left open.
        EXPECT_EQ(std::count(s.begin(), s.end(), ','), 3) << s;
    }
}

// The rescan of a changed folder sees what the walk of its root sees; the candidate stage and the
// fast-index groups pass over the folders skipped by name.
TEST(EnumerateRoot, RescanFolderFollowsTheWalksFolderRules) {
    struct Case {
        const char* root;
        const char* folder;
        // Where the rescan begins: the folder asked for, the last folder above a name that is not
        // UTF-8, or nothing when the walk would never get there. For example, "/r/a/b\xff/c"
        // begins at /r/a.
        std::optional<std::string> start;
        // Judged by the names below the root alone, so it can be true while start is set, as for
        // "/r/b\xff/.git".
        bool skipped_by_name;
    };
    const std::vector<Case> cases = {
        {"/r", "/r", "/r", false},
        {"/r", "/r/a/b", "/r/a/b", false},
        {"/r", "/r/.git", std::nullopt, true},
        {"/r", "/r/.git/objects/ab", std::nullopt, true},
        {"/r", "/r/a/.cache/thumbnails", std::nullopt, true},
        {"/r", "/r/.Trash-1000/files", std::nullopt, true},
        {"/r", "/r/$RECYCLE.BIN/x", std::nullopt, true},
        {"/r", "/r/a/system volume information", std::nullopt, true},
        {"/r", "/r/a.b/c", "/r/a.b/c", false},
        {"/r", "/r/a/b\xff/c", "/r/a", false},
        {"/r", "/r/b\xff", "/r", false},
        {"/r", "/r/b\xff/.git", "/r", true},  // the walk meets the name that is not UTF-8 first
        {"/r", "/r/.git/b\xff", std::nullopt, true},
        {"/r/", "/r/.x", std::nullopt, true},
        {"/.photos", "/.photos/a", "/.photos/a", false},  // the root's own name is the user's choice
        {"/", "/.git/a", std::nullopt, true},
        {"/", "/a\xff/b", "/", false},
    };
    for (const auto& c : cases) {
        // The first obstacle on the way down from the root decides. In "/r/.git/b\xff" the hidden
        // folder comes first, so there is no start; in "/r/b\xff/.git" the bad name comes first,
        // so the rescan begins at /r.
        EXPECT_EQ(rescan_folder(c.root, c.folder), c.start) << c.root << " " << c.folder;
        EXPECT_EQ(walk_skips_folder(c.root, c.folder), c.skipped_by_name) << c.root << " " << c.folder;
    }
}

TEST(EnumerateRoot, CandidateListIsCheckedAndFallsBackToTheWalk) {
    testing::TempDir d;
    const std::string root = d.path();
    touch(root + "/a.jpg");
    touch(root + "/docs/notes.txt");
    touch(root + "/sub/b.jpg");

    // The third candidate names the first file again with a doubled slash, so paths have to be
    // normalized and duplicates dropped for a.jpg to be recorded once.
    auto ok = enumerate(root, scan::CandidateList{root + "/a.jpg", root + "/docs/notes.txt", root + "//a.jpg"});
    ASSERT_TRUE(ok.finished->outcome.ok());
    EXPECT_EQ(ok.finished->source, "ntfs_candidates");
    EXPECT_EQ(listed_files(*ok.finished->outcome), std::vector<std::string>{root + "/a.jpg"});
    EXPECT_EQ(ok.finished->outcome->listings.size(), 2u) << "the folder of a non-media candidate is still listed";

    auto empty = enumerate(root, scan::CandidateList{});
    EXPECT_EQ(empty.finished->source, "ntfs_candidates");
    // Even with no candidates the root itself is listed, and the empty list is not taken as a
    // request to walk.
    EXPECT_EQ(empty.finished->outcome->listings.size(), 1u);

    struct Bad {
        std::string candidate;
        std::string reason;
    };
    // A candidate must lie strictly below the root, so the root's own path counts as outside it.
    for (const Bad& b : {Bad{"rel/a.jpg", "candidate path is not absolute: rel/a.jpg"},
                         Bad{root, "candidate path is outside root: " + root},
                         Bad{"/elsewhere/a.jpg", "candidate path is outside root: /elsewhere/a.jpg"},
                         Bad{root + "/sub", "candidate is not a file: " + root + "/sub"}}) {
        // A directory candidate only fails once its name passes the extension test.
        std::string candidate = b.candidate;
        // The sub folder has no enabled extension and would not reach the check for a file, so
        // this case switches to a folder named dir.jpg. It is created only now, and the walk later
        // enters it without finding a file.
        if (b.reason.rfind("candidate is not a file", 0) == 0) {
            fs::create_directories(root + "/dir.jpg");
            candidate = root + "/dir.jpg";
        }
        // The expected text has to name the path really used, so it is built anew when the
        // candidate was switched.
        const std::string reason = candidate == b.candidate ? b.reason : "candidate is not a file: " + candidate;
        auto run = enumerate(root, scan::CandidateList{candidate});
        // One bad candidate discards the whole list: a single fallback message is sent and the
        // walk starts over from the root.
        EXPECT_EQ(run.fallbacks, std::vector<std::string>{reason});
        EXPECT_EQ(run.finished->source, "walk_fallback");
        EXPECT_EQ(run.finished->fallback_reason, reason);
        ASSERT_TRUE(run.finished->outcome.ok());
        // The two files are a.jpg and sub/b.jpg, neither of which was in the candidate list.
        EXPECT_EQ(listed_files(*run.finished->outcome).size(), 2u) << "the walk replaced the candidates";
    }
}

// A candidate the index vouches for is recorded from its facts alone; one without facts is looked
// at on disk. Folders on the way are still looked at: a linked folder hides what lies below it.
TEST(EnumerateRoot, CandidateFactsStandInForTheFileQuery) {
    testing::TempDir d;
    const std::string root = d.path();
    touch(root + "/disk.jpg");  // one byte on disk
    fs::create_directories(root + "/real");
    fs::create_directory_symlink(root + "/real", root + "/linked");
    // Size, modification time in whole seconds, and the nanoseconds within that second.
    const scan::CandidateFacts facts{123456, 1650000000, 250};
    // gone.jpg is never created, so its record can only come from the facts. The last candidate
    // has facts as well, but its folder is a link, and that outweighs them.
    auto run = enumerate(root, scan::CandidateList{{root + "/gone.jpg", facts},
                                                   {root + "/disk.jpg"},
                                                   {root + "/linked/c.jpg", facts}});
    ASSERT_TRUE(run.finished->outcome.ok()) << run.finished->outcome.error().message;
    EXPECT_EQ(run.finished->source, "ntfs_candidates");
    std::map<std::string, FileRecord> records;
    for (const auto& l : run.finished->outcome->listings)
        for (const auto& r : l.records) records[l.folder_path + "/" + r.filename] = r;
    ASSERT_EQ(records.size(), 2u) << "the candidate below the linked folder is passed over";
    const FileRecord& vouched = records.at(root + "/gone.jpg");
    EXPECT_EQ(vouched.size, 123456);
    EXPECT_EQ(vouched.mtime, 1650000000);
    // The seconds times 1,000,000,000 plus the 250 nanoseconds from the facts.
    EXPECT_EQ(vouched.mtime_ns, 1650000000'000000250LL);
    EXPECT_EQ(records.at(root + "/disk.jpg").size, 1);
}

// What the walk and the candidates see of one tree, folder by folder.
std::vector<std::pair<std::string, std::vector<std::string>>> listing_of(const Run& run) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& l : run.finished->outcome->listings) {
        std::vector<std::string> names;
        for (const auto& r : l.records) names.push_back(r.filename);
        // File names are sorted but folders are not, so comparing two runs also requires their
        // folders to come in the same order.
        std::sort(names.begin(), names.end());
        out.emplace_back(l.folder_path, names);
    }
    return out;
}

// The candidates of a tree, files and folders, give what a walk of it gives: regular files only
// (a FIFO, a socket, a device or a link named like a photo is passed over, never opened), every
// folder the walk enters whether it holds media or not, nothing below a link, a hidden folder
// or a nested root.
TEST(EnumerateRoot, CandidatesTakeExactlyWhatTheWalkTakes) {
    testing::TempDir d;
    const std::string root = d.path();
    for (const char* p : {"/a.jpg", "/docs/notes.txt", "/.hidden/h.jpg", "/real/r.jpg", "/phone/p.jpg", "/2024/b.jpg"})
        touch(root + p);
    // Neither folder holds a file, so the candidate run can learn of them only from the folder
    // candidates.
    fs::create_directories(root + "/empty/deeper");
    fs::create_directory_symlink(root + "/real", root + "/linked");
    fs::create_symlink(root + "/a.jpg", root + "/2024/link.jpg");
    // Opening a FIFO for reading normally blocks until a writer appears, so a stage that opened
    // this file would hang.
    ASSERT_EQ(::mkfifo((root + "/2024/fifo.jpg").c_str(), 0600), 0);
    ASSERT_TRUE(testing::make_socket_file(root + "/2024/s.jpg"));
    // A device node where this machine lets root make one.
    (void)::mknod((root + "/2024/dev.jpg").c_str(), S_IFCHR | 0600, makedev(1, 3));
    const std::vector<roots::RootSetting> roots = {{root + "/phone", roots::RootPolicy::Excluded}};

    scan::CandidateList candidates;
    for (const char* p : {"/a.jpg", "/docs/notes.txt", "/.hidden/h.jpg", "/real/r.jpg", "/linked/r.jpg", "/phone/p.jpg",
                          "/2024/b.jpg", "/2024/link.jpg", "/2024/fifo.jpg", "/2024/s.jpg", "/2024/dev.jpg"})
        candidates.emplace_back(root + p);
    // The folder candidates include .hidden, linked and phone, which the walk does not enter; the
    // candidate stage has to drop them by the same rules.
    for (const char* p : {"/docs", "/empty", "/empty/deeper", "/.hidden", "/real", "/linked", "/phone", "/2024"})
        candidates.push_back(scan::ScanCandidate::folder_at(root + p));

    auto walked = enumerate(root, std::nullopt, roots);
    ASSERT_TRUE(walked.finished->outcome.ok());
    // Runs on a thread of its own so that the wait below can time out and report a blocked run.
    auto fast = std::async(std::launch::async, [&] { return enumerate(root, candidates, roots); });
    ASSERT_EQ(fast.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "nothing is opened on the way";
    const auto run = fast.get();
    ASSERT_TRUE(run.finished->outcome.ok()) << run.finished->outcome.error().message;
    EXPECT_EQ(run.finished->source, "ntfs_candidates");
    // Compares folders and file names only; sizes and times are not part of listing_of.
    EXPECT_EQ(listing_of(run), listing_of(walked));
    EXPECT_EQ(run.finished->outcome->listings.size(), 6u) << "the root, 2024, docs, empty, empty/deeper and real";
}

TEST(EnumerateRoot, ExtensionTestTable) {
    const ExtensionSet set{"jpg", "heic"};
    struct Case {
        const char* path;
        bool enabled;
    };
    // Only the part after the last dot counts, without regard to case: b.tar.jpg passes and
    // b.jpg.txt does not. A stray byte in front of jpg makes it a different extension.
    for (const Case& c : {Case{"/a/b.jpg", true}, Case{"/a/b.JPG", true}, Case{"/a/b.HeIc", true},
                          Case{"/a/.jpg", false}, Case{"/a/b", false}, Case{"/a/..", false}, Case{"/a/b.png", false},
                          Case{"/a/b.tar.jpg", true}, Case{"/a/b.jpg.txt", false}, Case{"/a/b.\xffjpg", false}})
        EXPECT_EQ(has_enabled_extension(c.path, set), c.enabled) << c.path;
    // An empty set enables nothing; it does not mean that every extension is accepted.
    EXPECT_FALSE(has_enabled_extension("/a/b.jpg", {}));
}

TEST(EnumerateRoot, FolderPathOrder) {
    EXPECT_TRUE(folder_path_less("/P", "/P/x"));
    EXPECT_TRUE(folder_path_less("/P/x", "/P x"));
    // The component P is a prefix of Pa and sorts first, so everything below /P comes before /Pa,
    // whatever it is called.
    EXPECT_TRUE(folder_path_less("/P/z", "/Pa"));
    // A path is not less than itself, which a comparison must guarantee before standard sorting
    // can use it.
    EXPECT_FALSE(folder_path_less("/P", "/P"));
    EXPECT_TRUE(folder_path_less("/B", "/a"));  // bytes: case matters
}

TEST(EnumerateRoot, RecordTimesFromTheListing) {
    platform::EntryStat st;
    st.size = 10;
    st.mtime_sec = 1600000000;
    st.mtime_nsec = 123456789;
    auto r = file_record_from_stat("a.mp4", st, 3);
    EXPECT_EQ(r.mtime, 1600000000);
    // 1600000000 seconds times 1,000,000,000 plus 123456789 nanoseconds, which needs a 64-bit
    // value.
    EXPECT_EQ(r.mtime_ns, 1600000000123456789);
    EXPECT_EQ(r.kind, media::MediaKind::video);
    EXPECT_EQ(r.folder_index, 3u);
    st.mtime_sec = -5;  // before 1970
    auto old = file_record_from_stat("a.jpg", st, 0);
    // A time before 1970 becomes 0 in whole seconds, and the nanosecond value is left empty
    // instead of negative, so readers have to handle a record without one.
    EXPECT_EQ(old.mtime, 0);
    EXPECT_FALSE(old.mtime_ns.has_value());
}

}  // namespace
}  // namespace kestil::indexer
