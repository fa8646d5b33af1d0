// Damaged images give the enumeration's errors, never a crash or a wrong answer: bad fixups,
// truncated records and images, looping runs, a cyclic parent chain, a stale parent, a bad boot
// sector. Each case patches a copy of one fixture image.
#include <gtest/gtest.h>

#include <functional>

#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/mft_record.h"
#include "tests/indexer/fast_index/ntfs_test_image.h"

namespace kestil::fast_index::testing {
namespace {

// In nanoseconds, and a multiple of 100 so that NTFS can store it without rounding.
constexpr std::int64_t kT = 1600000000000000000;

// One way to damage the image and the error it must give. EachDamageGivesItsError runs a table of
// these through enumerate_patched(); the other tests make their own and leave the expected error
// empty.
struct Damage {
    const char* name;
    // Patches the image; gets the image bytes, the fixture's files, and the records' positions.
    std::function<void(std::vector<std::uint8_t>&, class MftDamage&)> patch;
    // Null when the case does not check the key and leaves it to the detail alone.
    const char* key;
    const char* detail_prefix;  // "" when the key has no {error}
};

// Keeps the undamaged image in memory and gives each case a fresh copy of it. The public methods
// are the ones the patches call, since a patch is a free lambda that gets the fixture as an
// argument and has to find its record, position or sequence number through it.
class MftDamage : public ::testing::Test {
public:
    // Files come from the fixture's own list and folders from the map that SetUp() fills. A path
    // found in neither makes at() throw, so a mistyped path stops the test.
    std::uint64_t record_of(const std::string& path) const {
        for (const auto& f : image_.files)
            if (f.path == path) return f.record;
        return folder_records_.at(path);
    }
    // Looked up in the undamaged image on disk, so a position stays right whatever a patch has
    // already changed in its copy.
    std::uint64_t position(std::uint64_t record) const { return record_position(image_.path, record); }
    std::uint32_t record_size() const { return 1024; }
    // Offset in record 0 of its $DATA mapping pairs.
    std::size_t data_pairs(const std::vector<std::uint8_t>& b, std::uint64_t pos) const {
        std::vector<std::uint8_t> rec(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                      b.begin() + static_cast<std::ptrdiff_t>(pos + 1024));
        RecordView view;
        EXPECT_TRUE(read_record_view(rec, 0, view));
        // The view's mapping pairs point into `rec`, so the distance from its start is the offset
        // inside the record. Add the record's position to get the place in the image.
        for (const auto& a : view.attributes)
            if (a.type == kData && a.non_resident) return static_cast<std::size_t>(a.mapping_pairs.data() - rec.data());
        // No attribute can start at the record's header, so 0 can only mean that none was found.
        return 0;
    }
    // Reads the patched bytes and not the image on disk, so a sequence number changed earlier in
    // the same patch is seen.
    std::uint16_t sequence(const std::vector<std::uint8_t>& b, std::uint64_t record) const {
        return get16(b, position(record) + 0x10);
    }

protected:
    void SetUp() override {
        if (!kestil::testing::mkntfs_available()) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
        const std::string script = mkdir_line("/A") + mkdir_line("/A/B") + file_line("/A/B/c.jpg", 100, kT) +
                                   mkdir_line("/D") + file_line("/D/e.jpg", 5000, kT) +
                                   file_line("/D/gone.jpg", 5, kT) + delete_line("/D/gone.jpg") +
                                   fragment_line("/D/frag.mp4", 300, kT);
        auto made = kestil::testing::make_ntfs_image(dir_.file("base.img"), 8, script, {"-c", "4096"});
        // A fatal failure or a skip in SetUp() keeps the test body from running, so the tests can
        // rely on the members below being filled.
        ASSERT_TRUE(made);
        image_ = *made;
        // Folders are not in the fixture's list: find them through the catalogue.
        auto built = build_mft_catalog(opener_for_path(image_.path), {}, "/");
        ASSERT_TRUE(built) << describe(built.error());
        for (const auto& [record, paths] : built->catalog.dir_paths)
            for (const auto& p : paths) folder_records_[p] = record;
        // Never changed afterwards: the tests patch copies, so damage from one case cannot leak
        // into the next.
        bytes_ = kestil::testing::read_file_bytes(image_.path);
    }

    // Patches a fresh copy, writes it out and enumerates it with a single root mounted at /m. Each
    // call overwrites the same patched file, so an earlier result cannot be repeated from it
    // later.
    FxResult<std::vector<std::vector<CandidateRecord>>> enumerate_patched(const Damage& d, const std::string& root = "/") {
        std::vector<std::uint8_t> copy = bytes_;
        d.patch(copy, *this);
        const std::string path = dir_.file(std::string("patched.img"));
        kestil::testing::write_file_bytes(path, copy);
        const RootRequest r{"/m", root};
        return enumerate_volume(path, std::span(&r, 1));
    }

    kestil::testing::TempDir dir_;
    NtfsImage image_;
    std::map<std::string, std::uint64_t> folder_records_;
    std::vector<std::uint8_t> bytes_;
};

// Record 0's $DATA mapping pairs, edited in place: run `target` is moved onto the clusters of
// the run before it, and the next run's delta is adjusted so the runs after it stay where they
// were. The table then maps some clusters twice: it loops back onto itself.
void fold_mft_run(std::vector<std::uint8_t>& b, std::uint64_t record0) {
    // The record is read from a copy, while the edits further down go to the image itself through
    // record0 plus an offset.
    std::vector<std::uint8_t> rec(b.begin() + static_cast<std::ptrdiff_t>(record0),
                                  b.begin() + static_cast<std::ptrdiff_t>(record0 + 1024));
    RecordView view;
    ASSERT_TRUE(read_record_view(rec, 0, view));
    std::size_t pairs = 0;
    for (const auto& a : view.attributes)
        if (a.type == kData && a.non_resident) pairs = static_cast<std::size_t>(a.mapping_pairs.data() - rec.data());
    ASSERT_NE(pairs, 0u);
    struct Pair {
        std::size_t delta_at;
        unsigned width;
        std::int64_t delta;
    };
    std::vector<Pair> list;
    // Each entry is a header byte, a length and a signed distance from the start of the run
    // before; a zero byte ends the list. The header's low half is the size of the length and its
    // high half the size of the distance. With header 0x31 the length takes 1 byte, the distance 3
    // bytes from at + 2, and the next entry starts at at + 5.
    for (std::size_t at = pairs; rec[at] != 0;) {
        const unsigned lw = rec[at] & 0x0F, ow = rec[at] >> 4;
        std::int64_t d = 0;
        for (unsigned i = 0; i < ow; ++i) d |= static_cast<std::int64_t>(rec[at + 1 + lw + i]) << (8 * i);
        // Extends the sign when the top bit of the last byte is set: the single byte 0xF0 becomes
        // -16. A field of 8 bytes is already complete, and shifting by 64 would be undefined.
        if (ow > 0 && ow < 8 && (rec[at + lw + ow] & 0x80)) d |= ~std::int64_t{0} << (8 * ow);
        list.push_back(Pair{at + 1 + lw, ow, d});
        at += 1 + lw + ow;
    }
    // Whether a value fits a signed field of w bytes, for one byte -128 to 127. The edit keeps the
    // sizes of the fields, because a wider one would push every later byte of the record along.
    auto fits_in = [](std::int64_t v, unsigned w) {
        return w >= 8 || (v >= -(std::int64_t{1} << (8 * w - 1)) && v < (std::int64_t{1} << (8 * w - 1)));
    };
    // Starts at 1 because the first run has none before it to be moved onto, and stops before the
    // last because the entry after the target has to take up the difference.
    for (std::size_t t = 1; t + 1 < list.size(); ++t) {
        // With distances 100, 50 and 200 the runs start at 100, 150 and 350. Setting the second to
        // 0 and the third to 50 + 200 = 250 gives 100, 100 and 350: the second run now lies on the
        // first and the third has not moved.
        const std::int64_t next = list[t + 1].delta + list[t].delta;
        // A run without a distance field has no bytes to edit, and a sum too large for its field
        // cannot be stored, so the next target is tried.
        if (list[t].width == 0 || list[t + 1].width == 0 || !fits_in(next, list[t + 1].width)) continue;
        auto put = [&](const Pair& p, std::int64_t v) {
            // Lowest byte first. The cast to unsigned gives a negative distance its two's
            // complement bytes.
            for (unsigned i = 0; i < p.width; ++i)
                b[record0 + p.delta_at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
        };
        put(list[t], 0);
        put(list[t + 1], next);
        return;
    }
    FAIL() << "the fixture's MFT should have at least three runs";
}

TEST_F(MftDamage, EachDamageGivesItsError) {
    // Offsets count from the start of a record or of the image. Bytes 510 and 1022 are in the last
    // two bytes of the record's two 512-byte sectors, where the fixup check looks, so flipping one
    // is enough to make the record invalid. The patches that change a parent or a sequence number
    // leave those bytes alone, so the record still reads well and the error comes from resolving
    // paths.
    const std::vector<Damage> cases = {
        {"fixup of an in-use record",
         [](auto& b, MftDamage& m) { b[m.position(m.record_of("/D/e.jpg")) + 510] ^= 0xFF; }, keys::kMftCorrupt, ""},
        {"record header past its allocation",
         [](auto& b, MftDamage& m) { put16(b, m.position(m.record_of("/A/B/c.jpg")) + 0x18, 0x7FFF); },
         keys::kMftCorrupt, ""},
        {"attribute longer than the record",
         [](auto& b, MftDamage& m) {
             const auto pos = m.position(m.record_of("/A/B/c.jpg"));
             // The header holds the offset of the first attribute, and an attribute's length
             // follows its 4-byte type. The new length, 0x7F00 or 32512, is far past the 1024
             // bytes of the record.
             const std::size_t first = get16(b, pos + 0x14);
             put16(b, pos + first + 4, 0x7F00);
         },
         keys::kMftCorrupt, ""},
        {"record number that is not its place",
         [](auto& b, MftDamage& m) { b[m.position(m.record_of("/A/B/c.jpg")) + 0x2C] ^= 0x01; }, keys::kMftCorrupt, ""},
        {"cyclic parent chain",
         [](auto& b, MftDamage& m) {
             // A file name attribute's value begins with the reference to the parent. /A is made a
             // child of /A/B, whose own parent is still /A. The reference carries the current
             // sequence number of /A/B, so it is not stale and only the loop itself can be the
             // reason for the error.
             const auto a = m.record_of("/A"), bb = m.record_of("/A/B");
             const auto pa = m.position(a);
             const auto off = attribute_value_offset(b, pa, 1024, a, kFileName);
             put64(b, pa + off, make_reference(bb, m.sequence(b, bb)));
         },
         keys::kMftPathResolveFailed, ""},
        {"parent folder reused (sequence moved on)",
         [](auto& b, MftDamage& m) {
             // The entries in /D still refer to it with the old sequence number, which now reads
             // as a reference to an earlier user of that record.
             const auto d = m.position(m.record_of("/D"));
             put16(b, d + 0x10, static_cast<std::uint16_t>(get16(b, d + 0x10) + 1));
         },
         keys::kMftPathResolveFailed, ""},
        {"parent that is a file",
         [](auto& b, MftDamage& m) {
             // The reference to e.jpg has the right sequence number, so what is wrong with it is
             // only that its target is not a folder.
             const auto c = m.record_of("/A/B/c.jpg"), e = m.record_of("/D/e.jpg");
             const auto pc = m.position(c);
             const auto off = attribute_value_offset(b, pc, 1024, c, kFileName);
             put64(b, pc + off, make_reference(e, m.sequence(b, e)));
         },
         keys::kMftPathResolveFailed, ""},
        {"MFT runs that loop back onto the table",
         [](auto& b, MftDamage& m) { fold_mft_run(b, m.position(0)); }, keys::kMftStartFailed,
         "invalid NTFS data run: MFT runs overlap"},
        {"MFT run past the volume's end",
         [](auto& b, MftDamage& m) {
             const auto pos = m.position(0);
             const auto off = m.data_pairs(b, pos);
             // Finds the last byte of the first entry, which is the top byte of its cluster
             // number. With header 0x31 that is 1 + 1 + 3 - 1 = 4 bytes after the header. The
             // value written leaves the sign bit clear, so the number stays positive.
             b[pos + off + 1 + (b[pos + off] & 0x0F) + (b[pos + off] >> 4) - 1] = 0x3F;  // a large cluster number
         },
         keys::kMftStartFailed, "invalid NTFS data run: "},
        {"damaged record 0",
         [](auto& b, MftDamage& m) { b[m.position(0) + 1022] ^= 0x55; }, keys::kMftStartFailed,
         "invalid MFT record at byte position "},
        {"boot sector of another file system",
         [](auto& b, MftDamage&) { std::memcpy(b.data() + 3, "EXFAT   ", 8); }, keys::kMftStartFailed,
         "invalid boot sector field: OEM identifier is not NTFS"},
        {"record size of 2^-30 bytes",
         [](auto& b, MftDamage&) { b[0x40] = 0xE2; }, keys::kMftStartFailed,
         "invalid boot sector field: clusters per MFT record"},
        {"image cut inside the table",
         [](auto& b, MftDamage& m) { b.resize(m.position(0) + 40 * 1024); }, nullptr, "io error: "},
    };
    for (const auto& d : cases) {
        auto got = enumerate_patched(d);
        ASSERT_FALSE(got) << d.name;
        if (d.key) {
            EXPECT_EQ(got.error().key, d.key) << d.name << ": " << describe(got.error());
        }
        // A search that may match only at position 0 is a test for a prefix. An empty prefix
        // matches every detail, so those cases rest on the key; the longer ones leave out the part
        // that depends on the image, such as a byte position.
        EXPECT_EQ(got.error().detail.rfind(d.detail_prefix, 0), 0u) << d.name << ": " << describe(got.error());
    }
}

TEST_F(MftDamage, DamageThatTheWalkNeverLooksAtChangesNothing) {
    // A deleted record (clear in the bitmap) may hold anything.
    const Damage deleted{"deleted record",
                         [](auto& b, MftDamage& m) {
                             // The record after the last one in use is free.
                             const auto pos = m.position(m.record_of("/D/e.jpg") + 1);
                             // Overwrites the whole record, signature and fixup included, so
                             // nothing in it would pass as a record if it were read.
                             std::fill(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                       b.begin() + static_cast<std::ptrdiff_t>(pos + 1024), 0xA5);
                         },
                         nullptr, ""};
    auto got = enumerate_patched(deleted);
    ASSERT_TRUE(got) << describe(got.error());
    // Compared with the fixture's full list, so the damage may neither add a file nor lose one.
    EXPECT_EQ(without_system_files((*got)[0], "/m"), expected_candidates(image_.files, "/m"));
}

// The same damage is used twice. With the root "/" it gives the error of a corrupt table; with a
// root that does not exist, the missing root is what gets reported.
TEST_F(MftDamage, AMissingRootIsReportedBeforeADamagedTable) {
    const Damage fixup{"fixup", [](auto& b, MftDamage& m) { b[m.position(m.record_of("/D/e.jpg")) + 510] ^= 0xFF; },
                       nullptr, ""};
    auto got = enumerate_patched(fixup);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().key, keys::kMftCorrupt);
    // The undamaged image enumerates well even with no roots, so the errors around this come from
    // the patch and the missing root.
    auto cached_root = enumerate_volume(image_.path, {});
    ASSERT_TRUE(cached_root);
    std::vector<std::uint8_t> copy = bytes_;
    fixup.patch(copy, *this);
    kestil::testing::write_file_bytes(dir_.file("p2.img"), copy);
    auto built = build_mft_catalog(opener_for_path(dir_.file("p2.img")), {}, "/Nowhere");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().key, keys::kRootNotInCatalog);
}

}  // namespace
}  // namespace kestil::fast_index::testing
