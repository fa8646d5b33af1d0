// The change journal: records of versions 2 and 3 read from a $UsnJrnl that the fixture tool
// writes into an image (its $J bytes are made here), and the verification of a catalogue
// against it: touch tests, a reset or purged journal, malformed records, and a journal that
// keeps growing (through a scripted source).
#include <gtest/gtest.h>

#include <deque>

#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/usn_verify.h"
#include "tests/indexer/fast_index/ntfs_test_image.h"

namespace kestil::fast_index::testing {
namespace {

constexpr std::uint64_t kJournalId = 0x01D9F00DCAFEBEEFull;
constexpr std::int64_t kFirstUsn = 8192;  // the first two pages were purged
constexpr std::int64_t kT = 1650000000000000000;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Takes ASCII only, as each character simply gets a zero high byte. There is no terminator, so the
// result's size is the name length a record stores.
std::vector<std::uint8_t> utf16(const std::string& ascii) {
    std::vector<std::uint8_t> out;
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// $J content made of records at their USNs; a record that would cross a page starts the next one.
class JournalBytes {
public:
    // Fills the purged range with zeros, so that an offset in bytes_ is at the same time the USN
    // of the record there.
    explicit JournalBytes(std::int64_t first) : bytes_(static_cast<std::size_t>(first), 0) {}

    // Appends a version 2 record and returns its USN. The fixed part is 60 bytes and the name
    // follows at once: "b.jpg" makes 60 + 10 = 70, rounded up to 72. The name length at 56 leaves
    // out that padding.
    std::int64_t v2(std::uint64_t parent, const std::string& name, std::uint32_t reason = 0x100) {
        const auto n = utf16(name);
        std::vector<std::uint8_t> r(align(60 + n.size()), 0);
        put16(r, 4, 2);
        put64(r, 8, 0x0001000000001234ull);
        put64(r, 16, parent);
        put32(r, 40, reason);
        put16(r, 56, static_cast<std::uint16_t>(n.size()));
        put16(r, 58, 60);
        std::copy(n.begin(), n.end(), r.begin() + 60);
        return append(r, 24);
    }

    // Version 3 has 16-byte file ids, which push the parent to 24, the USN to 40 and the name to
    // 76. The parent is passed in halves so that a test can set the upper one.
    std::int64_t v3(std::uint64_t parent_low, std::uint64_t parent_high, const std::string& name) {
        const auto n = utf16(name);
        std::vector<std::uint8_t> r(align(76 + n.size()), 0);
        put16(r, 4, 3);
        put64(r, 24, parent_low);
        put64(r, 32, parent_high);
        put32(r, 56, 0x2);
        put16(r, 72, static_cast<std::uint16_t>(n.size()));
        put16(r, 74, 76);
        std::copy(n.begin(), n.end(), r.begin() + 76);
        return append(r, 40);
    }

    // A range-tracking record of version 4: skipped by the reader.
    std::int64_t v4() {
        std::vector<std::uint8_t> r(80, 0);
        put16(r, 4, 4);
        return append(r, 40);
    }

    // Raw bytes as a record (for malformed ones), placed like any other.
    std::int64_t raw(std::vector<std::uint8_t> r) { return append(std::move(r), std::nullopt); }

    // The end of the journal so far. It is the USN of the next record only if that record still
    // fits in the page; otherwise append pads first and returns a later one.
    std::int64_t next() const { return static_cast<std::int64_t>(bytes_.size()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    // Rounds up to a multiple of 8, the unit for record lengths: 70 gives 72, and 72 stays.
    static std::size_t align(std::size_t n) { return (n + 7) / 8 * 8; }

    // Places a record and returns its USN. Without `usn_at` the USN field is left as the caller
    // made it, which is how a record with a wrong one gets in.
    std::int64_t append(std::vector<std::uint8_t> r, std::optional<std::size_t> usn_at) {
        const std::size_t page = 4096;
        // Compares the page of the first byte with that of the last, hence the -1: a record ending
        // exactly on a page's end stays. At 12224, an 88-byte record would end in the next page
        // and so goes to 12288.
        if (bytes_.size() / page != (bytes_.size() + r.size() - 1) / page)
            bytes_.resize((bytes_.size() / page + 1) * page, 0);
        const auto usn = static_cast<std::int64_t>(bytes_.size());
        // Written for raw records too, so a test that wants a wrong length has to patch the bytes
        // afterwards.
        put32(r, 0, static_cast<std::uint32_t>(r.size()));
        if (usn_at) put64(r, *usn_at, static_cast<std::uint64_t>(usn));
        bytes_.insert(bytes_.end(), r.begin(), r.end());
        return usn;
    }

    std::vector<std::uint8_t> bytes_;
};

// Gives each test an image with a few folders and the folder map of a catalogue built over it. The
// usual path is to fill a JournalBytes, put it into the image with write_journal and then call
// verify, which reads the image again but tests changes against the folder map from SetUp.
class UsnJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kestil::testing::mkntfs_available()) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
        std::string s;
        for (const char* d : {"/Photos", "/Photos/2024", "/Other", "/Deep", "/Deep/Er"}) s += mkdir_line(d);
        s += file_line("/Photos/2024/a.jpg", 10, kT) + file_line("/Other/b.jpg", 20, kT);
        auto made = kestil::testing::make_ntfs_image(dir_.file("j.img"), 16, s);
        ASSERT_TRUE(made);
        image_ = *made;
        // Built before a test writes its journal, so dirs_ describes the folders alone;
        // checkpoints are supplied by the tests themselves.
        auto built = build_mft_catalog(opener_for_path(image_.path), {}, "/");
        ASSERT_TRUE(built);
        dirs_ = built->catalog.dir_paths;
        // The inverse map, from a folder's path to its record number, for building parent
        // references.
        for (const auto& [record, paths] : dirs_) folder_[paths.front()] = record;
    }

    // Writes the journal into the image.
    void write_journal(const JournalBytes& j, std::uint64_t id = kJournalId, std::int64_t first = kFirstUsn) {
        // `first` has to agree with the USN the JournalBytes began at, or offsets and USNs would
        // no longer match.
        const std::string j_file = dir_.file("j.bin");
        kestil::testing::write_file_bytes(j_file, j.bytes());
        ASSERT_TRUE(kestil::testing::fill_ntfs_image(
            image_.path, script_line({"journal", std::to_string(id), std::to_string(first), j_file})));
    }

    // Combines the record number with sequence number 1, which these newly made folders carry. An
    // unknown path throws from at().
    std::uint64_t ref(const std::string& folder) const { return make_reference(folder_.at(folder), 1); }

    // Opens the device afresh, so whatever a test has just written to the image is seen. `id` and
    // `first` describe the journal as the catalogue is supposed to have met it, and a test can
    // make them differ from the real one.
    FxStatus verify(std::int64_t checkpoint, std::string_view root, std::uint64_t id = kJournalId,
                    std::int64_t first = kFirstUsn) {
        auto source = device_journal_source(opener_for_path(image_.path));
        return verify_usn_since(*source, JournalCheckpoint{true, id, checkpoint, first}, dirs_, root);
    }

    kestil::testing::TempDir dir_;
    NtfsImage image_;
    DirPaths dirs_;
    std::map<std::string, std::uint64_t> folder_;
};

TEST_F(UsnJournalTest, ReadsRecordsOfBothVersionsAndSkipsOthers) {
    JournalBytes j(kFirstUsn);
    const auto first = j.v2(ref("/Other"), "b.jpg");
    j.v4();
    j.v3(ref("/Photos"), 0, "2024");
    // Enough records to cross into the next page, whose start is padded.
    for (int i = 0; i < 60; ++i) j.v2(ref("/Deep/Er"), "file-" + std::to_string(i) + ".jpg");
    // The first three records take 240 bytes. Then "file-0.jpg" to "file-9.jpg" take 80 each and
    // the longer names 88, so that file-43 ends at 12224 and file-44 opens the new page at 12288.
    const auto last = j.v3(ref("/Deep"), 0x5, "Er");
    write_journal(j);

    auto source = open_block_source(image_.path);
    auto volume = NtfsVolume::open(std::move(source).value());
    ASSERT_TRUE(volume);
    auto journal = UsnJournal::open(**volume);
    ASSERT_TRUE(journal) << journal.error();
    // The end reported has to be the size of the data written, since bytes and USNs run in step.
    EXPECT_EQ(journal->state(), (JournalState{kJournalId, kFirstUsn, j.next()}));
    ASSERT_TRUE(journal->seek(kFirstUsn, kJournalId));
    std::vector<UsnChange> changes;
    int batches = 0;
    for (;;) {
        auto batch = journal->read_batch();
        ASSERT_TRUE(batch) << batch.error();
        ++batches;
        // Collected before at_end is looked at, because the last batch can bring changes as well.
        changes.insert(changes.end(), batch->changes.begin(), batch->changes.end());
        if (batch->at_end) break;
    }
    EXPECT_EQ(journal->position(), j.next());
    EXPECT_EQ(batches, 2);
    // One record for b.jpg, one for 2024, sixty files and one for Er; the version 4 record leaves
    // no trace.
    ASSERT_EQ(changes.size(), 63u);
    EXPECT_EQ(changes[0].usn, first);
    EXPECT_EQ(changes[0].major_version, 2);
    EXPECT_EQ(changes[0].parent_low, ref("/Other"));
    EXPECT_EQ(changes[0].parent_high, 0u);
    EXPECT_EQ(changes[0].name, "b.jpg");
    EXPECT_EQ(changes[1].major_version, 3);
    EXPECT_EQ(changes[1].name, "2024");
    EXPECT_EQ(changes.back().usn, last);
    EXPECT_EQ(changes.back().parent_high, 0x5u);
}

TEST_F(UsnJournalTest, TheCatalogueTakesItsCheckpointAtTheJournalsEnd) {
    JournalBytes j(kFirstUsn);
    j.v2(ref("/Other"), "b.jpg");
    write_journal(j);
    // Unlike the catalogue from SetUp, this one is built with the journal already in place, so it
    // records a checkpoint. That lies at the end, after the b.jpg record, which therefore counts
    // as already seen.
    auto built = build_mft_catalog(opener_for_path(image_.path), {}, "/Photos");
    ASSERT_TRUE(built) << describe(built.error());
    const auto& cp = built->catalog.journal;
    EXPECT_TRUE(cp.present);
    EXPECT_EQ(cp.journal_id, kJournalId);
    EXPECT_EQ(cp.checkpoint_usn, j.next());
    EXPECT_EQ(cp.first_usn, kFirstUsn);
    // No change since: one pass, success.
    auto source = device_journal_source(opener_for_path(image_.path));
    EXPECT_TRUE(verify_usn_since(*source, cp, built->catalog.dir_paths, "/Photos"));
}

TEST_F(UsnJournalTest, ChangesAreTestedAgainstTheRootAndItsAncestors) {
    // `add` appends what happens after the checkpoint, and `key` is the error that must follow for
    // `root`.
    struct Case {
        const char* name;
        std::function<void(JournalBytes&)> add;
        const char* root;
        const char* key;  // nullptr: verification succeeds
    };
    // A change touches the root if it lies in or below it, or if folder plus name is the root or
    // one of its ancestors: "2024" in /Photos is the root /Photos/2024 itself, and "Deep" in the
    // volume's root is above /Deep/Er. Where the folder cannot be told, through an unknown record
    // or a nonzero upper half of the id, the change counts as touching. The lambdas call ref()
    // when they run, so they use the folder map of the current image.
    const std::vector<Case> cases = {
        {"photo saved outside the root", [&](auto& j) { j.v2(ref("/Other"), "new.jpg"); }, "/Photos", nullptr},
        {"photo saved in the root", [&](auto& j) { j.v2(ref("/Photos"), "new.jpg"); }, "/Photos", keys::kUsnTouchedRoot},
        {"photo saved deep below the root", [&](auto& j) { j.v3(ref("/Photos/2024"), 0, "x.jpg"); }, "/Photos",
         keys::kUsnTouchedRoot},
        {"the root renamed", [&](auto& j) { j.v2(ref("/Photos"), "2024"); }, "/Photos/2024", keys::kUsnTouchedRoot},
        {"an ancestor renamed", [&](auto& j) { j.v2(make_reference(kRootRecord, 5), "Deep"); }, "/Deep/Er",
         keys::kUsnTouchedRoot},
        {"a sibling of an ancestor", [&](auto& j) { j.v2(make_reference(kRootRecord, 5), "Photos"); }, "/Deep/Er",
         nullptr},
        {"a name that only begins like the root", [&](auto& j) { j.v2(make_reference(kRootRecord, 5), "Photos2"); },
         "/Photos", nullptr},
        {"a folder the catalogue does not know", [&](auto& j) { j.v2(make_reference(9999, 1), "x.jpg"); }, "/Photos",
         keys::kUsnTouchedRoot},
        {"a 128-bit parent id", [&](auto& j) { j.v3(ref("/Other"), 1, "x.jpg"); }, "/Photos", keys::kUsnTouchedRoot},
        {"any change when the root is the volume's", [&](auto& j) { j.v2(ref("/Other"), "x.jpg"); }, "/",
         keys::kUsnTouchedRoot},
        {"only skipped versions", [&](auto& j) { j.v4(); }, "/", nullptr},
    };
    for (const auto& c : cases) {
        // Rebuilds the image under the same name, so that no case sees the journal of the one
        // before. dir_ lives on, while SetUp assigns the members anew.
        TearDown();
        SetUp();
        JournalBytes j(kFirstUsn);
        // This change lies in /Photos but before the checkpoint. Were it read, the cases that
        // expect success for /Photos would fail, so they also prove where the reading starts.
        j.v2(ref("/Photos"), "before-the-checkpoint.jpg");
        const std::int64_t checkpoint = j.next();
        c.add(j);
        write_journal(j);
        auto got = verify(checkpoint, c.root);
        if (!c.key) {
            EXPECT_TRUE(got) << c.name << ": " << describe(got.error());
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().key, c.key) << c.name;
        }
    }
}

TEST_F(UsnJournalTest, AResetPurgedOrDamagedJournalFailsTheVerification) {
    JournalBytes j(kFirstUsn);
    j.v2(ref("/Other"), "a.jpg");
    // A checkpoint between the two records, at 8192 + 72 = 8264. Both changes are in /Other and
    // cannot touch /Photos, so the failures below come from the state of the journal alone.
    const auto mid = j.next();
    j.v2(ref("/Other"), "b.jpg");
    write_journal(j);
    struct Case {
        const char* name;
        std::int64_t checkpoint;
        std::uint64_t id;
        std::int64_t first;
        const char* key;
        std::string detail;
    };
    // The journal in the image stays the same, and each row gives the catalogue a different memory
    // of it. The third row's checkpoint still exists, but the first USN has moved from 8184 to
    // 8192 since the walk, which gets the key for a change during the scan rather than the one for
    // a reset.
    const std::vector<Case> cases = {
        {"recreated journal", mid, kJournalId + 1, kFirstUsn, keys::kUsnJournalReset, kJournalIdMismatch},
        {"checkpoint purged", kFirstUsn - 4096, kJournalId, kFirstUsn - 4096, keys::kUsnJournalReset,
         kJournalEntryDeleted},
        {"records purged past the walk's first USN", mid, kJournalId, kFirstUsn - 8, keys::kUsnChangedDuringScan, ""},
        {"checkpoint past the end", j.next() + 4096, kJournalId, kFirstUsn, keys::kUsnJournalReset,
         "invalid USN journal record: position lies past the journal's end"},
    };
    for (const auto& c : cases) {
        auto got = verify(c.checkpoint, "/Photos", c.id, c.first);
        ASSERT_FALSE(got) << c.name;
        // Compares key and detail together, so a change to the reader's wording shows up here.
        EXPECT_EQ(got.error(), keyed_error(c.key, c.detail)) << c.name;
    }
}

TEST_F(UsnJournalTest, MalformedRecordsAreReadFailures) {
    // In the second row a 40-byte name at 60 would end at 100 in a 64-byte record; in the third
    // the record claims USN 12345 but lies at 8192.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"length not a multiple of 8", [] {
             std::vector<std::uint8_t> r(64, 0);
             put16(r, 4, 2);
             return r;
         }()},
        {"name past the record", [] {
             std::vector<std::uint8_t> r(64, 0);
             put16(r, 4, 2);
             put16(r, 56, 40);
             put16(r, 58, 60);
             return r;
         }()},
        {"USN not its position", [] {
             std::vector<std::uint8_t> r(64, 0);
             put16(r, 4, 2);
             put16(r, 58, 60);
             put64(r, 24, 12345);
             return r;
         }()},
    };
    for (const auto& [name, record] : cases) {
        TearDown();
        SetUp();
        JournalBytes j(kFirstUsn);
        const auto checkpoint = j.next();
        const auto at = j.raw(record);
        auto bytes = j.bytes();
        // append has stored the true length of 64, so the bad value, 60, can only go in now. It
        // goes into a copy, as bytes() is read-only, and that copy is why the file is written here
        // without write_journal.
        if (std::string(name) == "length not a multiple of 8") put32(bytes, static_cast<std::size_t>(at), 60);
        const std::string j_file = dir_.file("bad.bin");
        kestil::testing::write_file_bytes(j_file, bytes);
        ASSERT_TRUE(kestil::testing::fill_ntfs_image(
            image_.path, script_line({"journal", std::to_string(kJournalId), std::to_string(kFirstUsn), j_file})));
        auto got = verify(checkpoint, "/Photos");
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().key, keys::kUsnReadFailed) << name;
        EXPECT_EQ(got.error().detail.rfind("invalid USN journal record: ", 0), 0u) << name << ": " << got.error().detail;
    }
}

TEST_F(UsnJournalTest, AJournalBeingDeletedCannotBeUsed) {
    JournalBytes j(kFirstUsn);
    write_journal(j);
    // The volume's flags ($Volume, record 3, $VOLUME_INFORMATION) say the deletion is under way.
    auto bytes = kestil::testing::read_file_bytes(image_.path);
    // Finds the record through the reader and then the value inside it, giving one offset into the
    // image's bytes.
    const auto pos = record_position(image_.path, kVolumeRecord);
    const auto off = attribute_value_offset(bytes, pos, 1024, kVolumeRecord, kVolumeInformation);
    // The flags are the 16-bit field at offset 10 of the value, after eight reserved bytes and the
    // two version bytes. The bit is added with OR so that flags already set survive.
    put16(bytes, pos + off + 10, static_cast<std::uint16_t>(get16(bytes, pos + off + 10) | 0x0010));
    kestil::testing::write_file_bytes(image_.path, bytes);
    auto got = verify(j.next(), "/Photos");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), keyed_error(keys::kUsnJournalReset, kJournalBeingDeleted));
    auto built = build_mft_catalog(opener_for_path(image_.path), {}, "/");
    ASSERT_FALSE(built);
    // The detail is the same as for the verification above but the key differs: a catalogue that
    // exists has lost its journal, while a new one cannot start with it.
    EXPECT_EQ(built.error(), keyed_error(keys::kUsnUnavailable, kJournalBeingDeleted));
}

TEST_F(UsnJournalTest, AVolumeWithoutAJournalIsCheckedForOneAppearing) {
    auto source = device_journal_source(opener_for_path(image_.path));
    EXPECT_TRUE(verify_still_without_journal(*source));
    write_journal(JournalBytes(kFirstUsn));
    // Asks the same source again, so the answer has to come from a new look at the volume and not
    // from what the first call found.
    auto again = verify_still_without_journal(*source);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), keyed_error(keys::kUsnJournalReset, kJournalIdMismatch));
}

// A journal that the test drives: each pass sees the end move by `growth` until `quiet_after`.
class ScriptedJournal final : public JournalSource {
public:
    ScriptedJournal(std::int64_t next, std::int64_t growth, int quiet_after)
        : next_(next), growth_(growth), quiet_after_(quiet_after) {}
    int volume_opens = 0;
    // When set, these make the matching step fail with the given text; left empty, the step
    // succeeds.
    std::optional<std::string> volume_error, state_error;

    Status open_volume() override {
        ++volume_opens;
        if (volume_error) return err(*volume_error);
        return {};
    }
    // Moves the end before reporting it, so each look finds new data until enough passes are done.
    // State errors return first and leave the end alone.
    Result<JournalState> open_journal_at_end() override {
        if (state_error) return err(*state_error);
        // Changes keep arriving while a pass reads, until the volume goes quiet.
        if (passes_ <= quiet_after_) next_ += growth_;
        return JournalState{7, 0, next_};
    }
    // Counts a pass and starts it at the USN asked for. The journal id is ignored here; the
    // returned state has the fixed id 7 and first USN 0, which the checkpoints in the tests
    // repeat.
    Result<JournalState> open_journal_at(std::int64_t usn, std::uint64_t) override {
        ++passes_;
        position_ = usn;
        return JournalState{7, 0, next_};
    }
    // Jumps to the current end with an empty batch. As no change is ever delivered, a touched root
    // cannot cut the chase short.
    Result<UsnBatch> read_batch() override {
        position_ = next_;
        return UsnBatch{{}, true};
    }
    std::int64_t position() const override { return position_; }
    int passes() const { return passes_; }

private:
    std::int64_t next_, growth_;
    int quiet_after_;
    int passes_ = 0;
    std::int64_t position_ = 0;
};

TEST(UsnVerification, AVolumeThatKeepsChangingIsChasedForSixteenPasses) {
    const DirPaths dirs{{kRootRecord, {"/"}}};
    // Growth would stop only after 1000 passes, far beyond the limit, so the verification has to
    // give up by itself.
    ScriptedJournal busy(4096, 64, 1000);
    auto got = verify_usn_since(busy, JournalCheckpoint{true, 7, 4096, 0}, dirs, "/a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().key, keys::kUsnNotCaughtUp);
    EXPECT_EQ(busy.passes(), kMaxJournalPasses);

    ScriptedJournal settles(4096, 64, 2);
    EXPECT_TRUE(verify_usn_since(settles, JournalCheckpoint{true, 7, 4096, 0}, dirs, "/a"));
    // With quiet_after 2 the end moves while passes_ is 0, 1 or 2, through 4160, 4224 and 4288,
    // and then stands still, so the third pass is the last one needed.
    EXPECT_EQ(settles.passes(), 3);
}

// Opening the volume and reading the journal's state fail under different keys, and the source's
// text must arrive unaltered as the detail.
TEST(UsnVerification, VolumeAndStateFailuresCarryTheReadersText) {
    const DirPaths dirs{{kRootRecord, {"/"}}};
    ScriptedJournal gone(0, 0, 0);
    gone.volume_error = "access denied";
    EXPECT_EQ(verify_usn_since(gone, JournalCheckpoint{true, 7, 0, 0}, dirs, "/a").error(),
              keyed_error(keys::kUsnVolumeCheckFailed, "access denied"));
    ScriptedJournal stateless(0, 0, 0);
    stateless.state_error = "io error: boom";
    EXPECT_EQ(verify_usn_since(stateless, JournalCheckpoint{true, 7, 0, 0}, dirs, "/a").error(),
              keyed_error(keys::kUsnStateCheckFailed, "io error: boom"));
}

TEST(UsnTouchTest, EmptyFolderPathsTouchEverything) {
    UsnChange c;
    c.parent_low = make_reference(kRootRecord, 5);
    c.name = "x";
    // With no folder paths the parent cannot be resolved, which counts as touching. Once the root
    // is known, the change is to "/x": unrelated to "/a", but an ancestor of "/x/y".
    EXPECT_TRUE(change_touches_root(c, {}, "/a"));
    EXPECT_FALSE(change_touches_root(c, DirPaths{{kRootRecord, {"/"}}}, "/a"));
    EXPECT_TRUE(change_touches_root(c, DirPaths{{kRootRecord, {"/"}}}, "/x/y"));
}

}  // namespace
}  // namespace kestil::fast_index::testing
