// File identity, fingerprints and the byte comparison on real files: which files are read at
// all, what counts as equal, and that a file changed during a read gives an error, not an answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "indexer/duplicates/byte_compare.h"
#include "indexer/duplicates/fingerprint.h"
#include "media/video/proxy_name.h"
#include "tests/support/temp_dir.h"

namespace kestil::duplicates {
namespace {

using testing::TempDir;

// Byte i is i * 131 + seed + i / 4093, cut to 8 bits: with seed 7 the bytes start 7, 138, 13. The
// i / 4093 term shifts the values by one every 4093 bytes, so the content does not simply repeat
// every 256 bytes.
std::string pattern(std::size_t size, unsigned seed = 7) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 4093) & 0xFF);
    return s;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller goes on. An existing file is emptied and refilled, and keeps its inode.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Adds to the end of the same inode, so a reader that holds the file open sees the size grow.
void append_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Reads an identity that the test expects to exist. EXPECT is used because ASSERT needs a function
// returning void; after a failure the caller gets an empty identity and carries on.
FileIdentity identity(const std::string& path) {
    auto id = read_file_identity(path);
    EXPECT_TRUE(id.ok()) << path << ": " << (id.ok() ? "" : id.error().message);
    return id.ok() ? *id : FileIdentity{};
}

// Writes the value as eight bytes, lowest first: 258 becomes 2, 1 and six zeros. This is how
// lengths enter the hashed data in the fingerprint test.
std::string le64(std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Checks each part of the identity against a stat of the same path: the volume is the device
// number and the index is the inode number.
TEST(DuplicateFileIdentity, RegularFileGivesDeviceInodeSizeAndTime) {
    TempDir dir;
    write_file(dir.file("a"), "hello");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a").c_str(), &st), 0);
    const auto id = identity(dir.file("a"));
    EXPECT_EQ(id.size, 5u);
    ASSERT_TRUE(id.file_id);
    EXPECT_EQ(id.file_id->volume, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(id.file_id->index, static_cast<std::uint64_t>(st.st_ino));
    ASSERT_TRUE(id.mtime_ns);
    // The cast comes before the multiplication, so seconds times 1000000000 is worked out in 128
    // bits and cannot overflow.
    EXPECT_EQ(*id.mtime_ns, static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

// Only regular files are opened for reading: a link, a folder or a FIFO is refused at once
// (a FIFO opened for a plain read would wait for a writer forever).
TEST(DuplicateFileIdentity, NonRegularFilesAreRefusedWithoutBlocking) {
    TempDir dir;
    write_file(dir.file("target"), "bytes");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        // A word the error message must contain, so that each file is refused for what it is and
        // not for some other failure.
        const char* says;
    } cases[] = {{"link", "symbolic link"}, {"fifo", "FIFO"}, {"folder", "directory"}};
    for (const auto& c : cases) {
        // Both calls run on another thread, so an open that waits for a writer shows up as a
        // timeout of ten seconds at the wait below.
        auto run = std::async(std::launch::async, [&] {
            auto id = read_file_identity(dir.file(c.name));
            auto fp = duplicate_fingerprint(dir.file(c.name));
            return std::make_pair(std::move(id), std::move(fp));
        });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name << " blocked";
        auto [id, fp] = run.get();
        ASSERT_FALSE(id.ok()) << c.name;
        EXPECT_NE(id.error().message.find(c.says), std::string::npos) << id.error().message;
        EXPECT_FALSE(fp.ok()) << c.name;
    }
    // A missing file is an error of kind other that carries the system's error number, so callers
    // can tell it from an interrupted read.
    auto missing = read_file_identity(dir.file("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_error, ENOENT);
    EXPECT_EQ(missing.error().kind, FileReadError::Kind::other);
}

TEST(DuplicateFileIdentity, FinalPathResolvesFolderLinksButNotTheFile) {
    TempDir dir;
    // The temporary folder may itself be reached through a link, so the expected path is built
    // from its canonical form.
    const std::string real = std::filesystem::canonical(dir.path()).string();
    std::filesystem::create_directories(dir.file("real"));
    write_file(dir.file("real/a.jpg"), "x");
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("via"));
    std::filesystem::create_symlink(dir.file("real/a.jpg"), dir.file("real/link.jpg"));
    // The route goes through a linked folder and a "." component. Both must vanish from the
    // result: via/./a.jpg becomes real/a.jpg.
    auto resolved = final_file_path(dir.file("via/./a.jpg"));
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    EXPECT_EQ(*resolved, real + "/real/a.jpg");
    // Here the last component is the link. It is refused, although its target is a regular file
    // that would resolve.
    EXPECT_FALSE(final_file_path(dir.file("real/link.jpg")).ok());
    EXPECT_FALSE(final_file_path(dir.file("real/missing.jpg")).ok());
}

// Builds the hashed data by hand and compares the result. It starts with the file size, then each
// part read is preceded by its own length. The sizes cover both sides of the limit:
// kWholeFileLimit bytes are still read whole, and one byte more switches to head and tail.
TEST(DuplicateFingerprint, HashesSizeHeadAndTailAsSpecified) {
    TempDir dir;
    struct Case {
        std::size_t size;
        bool whole;
    } cases[] = {{0, true}, {1, true}, {kWholeFileLimit, true}, {kWholeFileLimit + 1, false}, {3 * kWholeFileLimit + 5, false}};
    for (const auto& c : cases) {
        const std::string bytes = pattern(c.size);
        write_file(dir.file("f"), bytes);
        std::string fed = le64(c.size);
        if (c.whole) {
            // For a whole file the part is as long as the file, so the same number appears twice
            // in a row.
            fed += le64(c.size) + bytes;
        } else {
            fed += le64(kHeadTailLength) + bytes.substr(0, kHeadTailLength);
            // The tail is the last kHeadTailLength bytes, so it starts that far before the end.
            fed += le64(kHeadTailLength) + bytes.substr(c.size - kHeadTailLength);
        }
        auto fp = duplicate_fingerprint(dir.file("f"));
        ASSERT_TRUE(fp.ok()) << c.size << ": " << fp.error().message;
        EXPECT_EQ(fp->hash, video::siphash13(0, 0, fed)) << c.size;
        // The fingerprint also returns the identity of the file it read, and it has to match one
        // taken separately.
        EXPECT_EQ(fp->identity, identity(dir.file("f")));
    }
    // An empty file hashes 16 zero bytes.
    write_file(dir.file("empty"), "");
    // Eight of them are the file size and eight are the length of the empty part.
    EXPECT_EQ(duplicate_fingerprint(dir.file("empty"))->hash, video::siphash13(0, 0, std::string(16, '\0')));
}

TEST(DuplicateFingerprint, SameHeadAndTailSameFingerprintOnlyBytesTellThemApart) {
    TempDir dir;
    std::string a = pattern(3 * kWholeFileLimit);
    std::string b = a;
    // The changed byte is in the middle of three times the whole file limit, away from the head
    // and the tail that are hashed.
    b[a.size() / 2] ^= 0x5A;
    write_file(dir.file("a"), a);
    write_file(dir.file("b"), b);
    auto fa = duplicate_fingerprint(dir.file("a"));
    auto fb = duplicate_fingerprint(dir.file("b"));
    ASSERT_TRUE(fa.ok() && fb.ok());
    EXPECT_EQ(fa->hash, fb->hash);
    // The identities come from the fingerprints, so the comparison also confirms that the files
    // are still those that were hashed. The null argument means there is no cancel flag.
    auto same = verify_duplicate_bytes(dir.file("a"), fa->identity, dir.file("b"), fb->identity, nullptr);
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(*same);
}

// The hook runs after the content was read and before the last check, which is when a change would
// otherwise go unnoticed. The larger size is sure to take the head and tail route.
TEST(DuplicateFingerprint, FileChangedDuringTheReadIsAnError) {
    TempDir dir;
    for (std::size_t size : {std::size_t{100}, std::size_t{3 * kWholeFileLimit}}) {
        write_file(dir.file("grows"), pattern(size));
        ContentReadSeams append;
        // Four more bytes change the size of the file that is still open.
        append.before_final_check = [&] { append_file(dir.file("grows"), "more"); };
        auto grown = duplicate_fingerprint(dir.file("grows"), &append);
        ASSERT_FALSE(grown.ok()) << size;
        EXPECT_EQ(grown.error().message, kFingerprintChangedText);

        // Replaced by another file of the same size: only the fresh open by path can tell.
        write_file(dir.file("replaced"), pattern(size));
        // The replacement has the same bytes as well, so the hash would be right. The error comes
        // from the file being another one.
        write_file(dir.file("other"), pattern(size));
        ContentReadSeams replace;
        // The rename puts a new inode under the name, while the descriptor that is already open
        // goes on pointing to the old one.
        replace.before_final_check = [&] { std::rename(dir.file("other").c_str(), dir.file("replaced").c_str()); };
        auto replaced = duplicate_fingerprint(dir.file("replaced"), &replace);
        ASSERT_FALSE(replaced.ok()) << size;
        EXPECT_EQ(replaced.error().message, kFingerprintChangedText);
    }
}

// The content table of the byte comparison, over files of two and a half comparison blocks.
TEST(VerifyDuplicateBytes, ContentCases) {
    TempDir dir;
    // Two and a half blocks make three reads with data, the last of them half full.
    const std::size_t size = 2 * kComparisonBlock + kComparisonBlock / 2;
    const std::string base = pattern(size);
    struct Case {
        const char* name;
        std::string other;
        bool same;
        std::uint64_t blocks_before_stop;  // equal blocks compared before the answer
    };
    // Gives a copy of base with one bit changed at the offset, the smallest difference there can
    // be.
    auto flipped = [&](std::size_t at) {
        std::string s = base;
        s[at] ^= 0x01;
        return s;
    };
    // The middle byte lies at one and a quarter blocks, so one equal block comes before it. The
    // last byte is in the third block, after two equal ones. With seed 99 the very first byte
    // differs, 99 against 7.
    const Case cases[] = {
        {"same bytes", base, true, 3},
        {"first byte", flipped(0), false, 0},
        {"middle byte", flipped(size / 2), false, 1},
        {"last byte", flipped(size - 1), false, 2},
        {"same size, other content", pattern(size, 99), false, 0},
    };
    write_file(dir.file("a"), base);
    const auto id_a = identity(dir.file("a"));
    for (const auto& c : cases) {
        write_file(dir.file("b"), c.other);
        std::uint64_t blocks = 0;
        ContentReadSeams count;
        // The hook is called after a block that was equal, so a block that differs adds nothing to
        // the count.
        count.after_block = [&](std::uint64_t) { ++blocks; };
        // The identity of b is read again in each round because the file has just been rewritten.
        // That of a stays valid, as nothing touches the file.
        auto r = verify_duplicate_bytes(dir.file("a"), id_a, dir.file("b"), identity(dir.file("b")), nullptr, &count);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
        EXPECT_EQ(*r, c.same) << c.name;
        // The comparison stops at the first differing block (the final empty read counts as one).
        EXPECT_EQ(blocks, c.same ? c.blocks_before_stop + 1 : c.blocks_before_stop) << c.name;
    }
}

// Cases where the identities matter more than the content: a plain copy, two names of one file,
// two empty files and files of different sizes.
TEST(VerifyDuplicateBytes, IdentityCases) {
    TempDir dir;
    write_file(dir.file("a"), "same bytes");
    write_file(dir.file("copy"), "same bytes");
    ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("hardlink").c_str()), 0);
    write_file(dir.file("empty1"), "");
    write_file(dir.file("empty2"), "");
    const auto a = identity(dir.file("a"));

    auto copy = verify_duplicate_bytes(dir.file("a"), a, dir.file("copy"), identity(dir.file("copy")), nullptr);
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(*copy);

    // Two names of one file are one file, never a duplicate pair.
    auto hard = verify_duplicate_bytes(dir.file("a"), a, dir.file("hardlink"), identity(dir.file("hardlink")), nullptr);
    ASSERT_TRUE(hard.ok());
    // The answer is a successful false, not an error, even though the bytes are of course equal.
    EXPECT_FALSE(*hard);
    EXPECT_TRUE(is_same_physical_file(dir.file("a"), a, dir.file("hardlink"), identity(dir.file("hardlink"))));

    // Two separate empty files count as duplicates: equal size, different inodes and no byte that
    // differs.
    auto empty = verify_duplicate_bytes(dir.file("empty1"), identity(dir.file("empty1")), dir.file("empty2"),
                                        identity(dir.file("empty2")), nullptr);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(*empty);

    // Different sizes: false without opening anything (these paths do not exist).
    FileIdentity small = a, large = a;
    large.size = a.size + 1;
    // The index is changed too, so that the two do not pass for one physical file and the sizes,
    // 10 against 11, are what decides.
    large.file_id->index += 1;
    auto sized = verify_duplicate_bytes(dir.file("none1"), small, dir.file("none2"), large, nullptr);
    // Opening a path that does not exist would give an error, so a successful answer proves that
    // nothing was opened.
    ASSERT_TRUE(sized.ok());
    EXPECT_FALSE(*sized);
}

TEST(VerifyDuplicateBytes, LinksAndFifosAreErrors) {
    TempDir dir;
    // The file is empty to match the size 0 in the other identity. With different sizes the answer
    // would be false before the link or the FIFO was opened.
    write_file(dir.file("a"), "");
    ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const auto a = identity(dir.file("a"));
    FileIdentity other = a;
    other.file_id->index += 1;  // any identity of size 0 that is not the same file
    for (const char* name : {"link", "fifo"}) {
        auto run = std::async(std::launch::async,
                              [&] { return verify_duplicate_bytes(dir.file("a"), a, dir.file(name), other, nullptr); });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name << " blocked";
        auto r = run.get();
        // A false would mean "not a duplicate". Something that cannot be read as a regular file
        // has to be an error instead.
        EXPECT_FALSE(r.ok()) << name;
    }
}

TEST(VerifyDuplicateBytes, FileChangedBeforeOrDuringTheComparisonIsAnError) {
    TempDir dir;
    // Ten bytes more than a block make a second block, so a change made after the first one falls
    // in the middle of the comparison.
    const std::string bytes = pattern(kComparisonBlock + 10);
    write_file(dir.file("a"), bytes);
    write_file(dir.file("b"), bytes);
    const auto a = identity(dir.file("a"));
    const auto b = identity(dir.file("b"));

    // Changed after the caller recorded its identity.
    FileIdentity stale = b;
    *stale.mtime_ns += 1;
    // One nanosecond of difference is enough. The file on disk was not touched; it just no longer
    // matches what the caller recorded.
    auto before = verify_duplicate_bytes(dir.file("a"), a, dir.file("b"), stale, nullptr);
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().message, kChangedBeforeCompareText);

    // Appended to while it was compared.
    ContentReadSeams grow;
    // Runs when all blocks have been found equal, so the check at the end has to turn that answer
    // into an error.
    grow.before_final_check = [&] { append_file(dir.file("b"), "x"); };
    auto grown = verify_duplicate_bytes(dir.file("a"), a, dir.file("b"), b, nullptr, &grow);
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error().message, kChangedWhileCompareText);

    // Replaced at its path by an identical file while it was compared: caught by the fresh open.
    write_file(dir.file("b"), bytes);
    write_file(dir.file("twin"), bytes);
    // b was grown and then rewritten, so its first identity is out of date. Using it would end in
    // the error for a change before the comparison, not the one meant here.
    const auto b2 = identity(dir.file("b"));
    ContentReadSeams replace;
    replace.after_block = [&](std::uint64_t index) {
        // The swap happens once, after the first block; by the next call the twin no longer exists
        // under its own name. The comparison reads on from the old inode and finds equal bytes up
        // to the end.
        if (index == 0) std::rename(dir.file("twin").c_str(), dir.file("b").c_str());
    };
    auto replaced = verify_duplicate_bytes(dir.file("a"), a, dir.file("b"), b2, nullptr, &replace);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().message, kChangedWhileCompareText);
}

// The flag is raised from inside the first block's hook. Two more blocks are left, so a count of 1
// shows that the flag is looked at between blocks and not just at the start or the end.
TEST(VerifyDuplicateBytes, CancelEndsTheComparisonAtTheNextBlock) {
    TempDir dir;
    const std::string bytes = pattern(3 * kComparisonBlock);
    write_file(dir.file("a"), bytes);
    write_file(dir.file("b"), bytes);
    CancelFlag cancel{false};
    std::uint64_t blocks = 0;
    ContentReadSeams raise;
    raise.after_block = [&](std::uint64_t) {
        ++blocks;
        cancel = true;
    };
    auto r = verify_duplicate_bytes(dir.file("a"), identity(dir.file("a")), dir.file("b"), identity(dir.file("b")), &cancel,
                                    &raise);
    ASSERT_FALSE(r.ok());
    // The kind sets a cancelled comparison apart from a file that could not be read, and no answer
    // about equality is given.
    EXPECT_EQ(r.error().kind, FileReadError::Kind::interrupted);
    EXPECT_EQ(r.error().message, kCompareCancelledText);
    EXPECT_EQ(blocks, 1u);
}

// Two paths are one file if their text has the same components, or if both identities carry the
// same file id. Either one is enough, and without ids the text has to decide alone.
TEST(IsSamePhysicalFile, PathTextOrFileId) {
    FileIdentity one{std::nullopt, FileIdentity::FileId{1, 10}, 5};
    // Differs from the first in the index alone; volume and size are equal, so neither of those
    // may be taken for a match.
    FileIdentity two{std::nullopt, FileIdentity::FileId{1, 11}, 5};
    FileIdentity none{std::nullopt, std::nullopt, 5};
    struct Case {
        const char* a;
        FileIdentity ia;
        const char* b;
        FileIdentity ib;
        bool same;
    } cases[] = {
        {"/p/a.jpg", one, "/p/a.jpg", two, true},     // same text decides, ids aside
        {"/p//a.jpg", none, "/p/./a.jpg", none, true},  // same components
        {"/p/a.jpg", one, "/q/b.jpg", one, true},     // one file by two routes
        {"/p/a.jpg", one, "/p/A.jpg", two, false},    // letter case counts
        {"/p/a.jpg", none, "/q/a.jpg", none, false},  // no ids: text alone
        {"/p\\a.jpg", none, "/p/a.jpg", none, false}, // a backslash is a name byte
    };
    // The test creates none of these paths, so the answers come from the text and the identities
    // passed in.
    for (const auto& c : cases) EXPECT_EQ(is_same_physical_file(c.a, c.ia, c.b, c.ib), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace kestil::duplicates
