// The on-disk structures one at a time: mapping pairs, update-sequence fixups, the boot sector,
// UTF-16 names and NTFS times, each with the malformed forms a hostile image can hold.
#include <gtest/gtest.h>

#include <cstring>

#include "indexer/fast_index/attribute_values.h"
#include "indexer/fast_index/boot_sector.h"
#include "indexer/fast_index/data_runs.h"
#include "indexer/fast_index/mft_record.h"
#include "indexer/fast_index/utf16_names.h"

namespace kestil::fast_index {
namespace {

using B = std::vector<std::uint8_t>;

TEST(DataRuns, DecodesRunsSparseRunsAndBackwardDeltas) {
    // 0x10 clusters at 0x100, 4 sparse, 8 at 0x100 - 0x80 = 0x80.
    const B pairs{0x21, 0x10, 0x00, 0x01, 0x01, 0x04, 0x11, 0x08, 0x80, 0x00};
    // The highest cluster number is inclusive: 0x10 + 4 + 8 = 0x1C clusters are numbered 0 to
    // 0x1B. The last delta byte, 0x80, is signed and means -0x80, counted from the last run that
    // had a position; the sparse run between them does not move that base.
    auto runs = decode_data_runs(pairs, 0, 0x1B, 0x1000);
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_EQ(*runs, (std::vector<DataRun>{{0, 0x10, 0x100}, {0x10, 4, std::nullopt}, {0x14, 8, 0x80}}));
    // An empty extent has a highest number of lowest - 1, which for lowest 0 wraps to all ones. It
    // is valid and yields no runs.
    auto empty = decode_data_runs(B{0x00}, 0, ~std::uint64_t{0}, 0x1000);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(DataRuns, MalformedPairsAreRefused) {
    // The calls below ask for clusters 0 to 3 on a volume of 0x1000 clusters, so a good list would
    // cover exactly four. In the less obvious rows, 0x31 promises three position bytes where one
    // is left, 0xF0 is a delta of -16 from 0, and 0x00 0x10 is position 0x1000, the first one
    // outside the volume.
    const std::vector<std::pair<const char*, B>> cases = {
        {"not terminated", {0x11, 0x04, 0x10}},
        {"zero length", {0x11, 0x00, 0x10, 0x00}},
        {"length field wider than 8 bytes", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}},
        {"pair cut by the attribute's end", {0x31, 0x04, 0x10}},
        {"cluster before the volume", {0x11, 0x04, 0xF0, 0x00}},
        {"run past the volume", {0x21, 0x04, 0x00, 0x10, 0x00}},
        {"runs shorter than the extent", {0x11, 0x02, 0x10, 0x00}},
        {"runs longer than the extent", {0x11, 0x08, 0x10, 0x00}},
    };
    for (const auto& [name, pairs] : cases) {
        auto runs = decode_data_runs(pairs, 0, 3, 0x1000);
        ASSERT_FALSE(runs) << name;
        EXPECT_EQ(runs.error().rfind("invalid NTFS data run: ", 0), 0u) << name;
    }
    // Highest 2 with lowest 5 is not the empty form, which would need highest 4.
    EXPECT_FALSE(decode_data_runs(B{0x00}, 5, 2, 0x1000)) << "highest below lowest";
}

TEST(DataRuns, OverlapsAndContiguousExtents) {
    // Clusters 10 to 13 and 12 to 15 share two. In the next line the runs only touch at 14, and a
    // sparse run has no position to collide with.
    EXPECT_TRUE(runs_overlap({{0, 4, 10}, {4, 4, 12}}));
    EXPECT_FALSE(runs_overlap({{0, 4, 10}, {4, 4, 14}, {8, 2, std::nullopt}}));
    std::vector<DataRun> runs{{0, 4, 10}};
    EXPECT_TRUE(append_extent(runs, {{4, 2, 20}}));
    // The runs now end at 6, so an extent starting at 7 would leave a hole. The count of 4 + 2
    // below also shows that the refused extent added nothing.
    EXPECT_FALSE(append_extent(runs, {{7, 2, 30}}));
    EXPECT_EQ(covered_clusters(runs), 6u);
}

// Builds a two-stride record as it would lie on disk: the last two bytes of each 512-byte stride
// hold the update sequence number, and the bytes they displaced, 0xA1 and 0xA2 here, wait in the
// array behind that number. Three entries are the number plus one saved pair per stride.
B record_with_fixups(std::uint16_t usn = 0x0102) {
    B r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    r[4] = 0x30;  // update sequence at 0x30, 3 entries
    r[6] = 3;
    r[0x30] = static_cast<std::uint8_t>(usn);
    r[0x31] = static_cast<std::uint8_t>(usn >> 8);
    for (int stride = 1; stride <= 2; ++stride) {
        r[0x30 + 2 * stride] = static_cast<std::uint8_t>(0xA0 + stride);  // the saved bytes
        r[0x31 + 2 * stride] = 0x00;
        r[stride * 512 - 2] = static_cast<std::uint8_t>(usn);
        r[stride * 512 - 1] = static_cast<std::uint8_t>(usn >> 8);
    }
    return r;
}

TEST(Fixups, RestoreTheSavedBytesOfEveryStride) {
    B r = record_with_fixups();
    ASSERT_TRUE(apply_fixups(r, "FILE"));
    EXPECT_EQ(r[510], 0xA1);
    EXPECT_EQ(r[1022], 0xA2);
}

TEST(Fixups, AnyMismatchIsDamage) {
    // Each patch gets a new record, so one kind of damage cannot hide another.
    auto broken = [](auto patch) {
        B r = record_with_fixups();
        patch(r);
        return !apply_fixups(r, "FILE");
    };
    EXPECT_TRUE(broken([](B& r) { r[1023] ^= 1; })) << "torn second stride";
    EXPECT_TRUE(broken([](B& r) { r[6] = 2; })) << "count that does not fit the size";
    EXPECT_TRUE(broken([](B& r) { r[4] = 0x31; })) << "odd offset";
    // Offset 0x01FE is 510; three entries of two bytes would run to 515, across the stride's end
    // at 512.
    EXPECT_TRUE(broken([](B& r) { r[4] = 0xFE; r[5] = 0x01; })) << "array past the first stride";
    EXPECT_TRUE(broken([](B& r) { std::memcpy(r.data(), "BAAD", 4); })) << "signature";
    B small(100, 0);
    EXPECT_FALSE(apply_fixups(small, "FILE"));
}

// A minimal sector that parses; tests spoil one field of it at a time. The derived sizes are 512 *
// 8 = 4096 bytes per cluster and 65536 / 8 = 8192 clusters. The record size byte is signed: 0xF6
// is -10, hence 2^10 bytes.
B boot_sector() {
    B s(512, 0);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    s[0x0B] = 0x00, s[0x0C] = 0x02;  // 512 bytes per sector
    s[0x0D] = 8;                     // 4 KiB clusters
    s[0x28] = 0x00, s[0x29] = 0x00, s[0x2A] = 0x01;  // 65536 sectors
    s[0x30] = 4;                     // MFT at cluster 4
    s[0x40] = 0xF6;                  // 2^10-byte records
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

TEST(BootSector, GeometryAndEachBadField) {
    auto b = parse_boot_sector(boot_sector());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->cluster_size, 4096u);
    EXPECT_EQ(b->total_clusters, 8192u);
    EXPECT_EQ(b->record_size, 1024u);
    // Values that need working out: 0x0210 is 528 bytes, no power of two; the MFT cluster
    // 0x7F000000 lies far past the 8192 clusters; 0xEF is -17, a record of 2^17 bytes. The first
    // member of each row must match the parser's wording exactly.
    const std::vector<std::pair<std::string, std::function<void(B&)>>> cases = {
        {"OEM identifier is not NTFS", [](B& s) { s[3] = 'X'; }},
        {"boot signature", [](B& s) { s[511] = 0; }},
        {"bytes per sector", [](B& s) { s[0x0B] = 0x10; s[0x0C] = 0x02; }},
        {"sectors per cluster", [](B& s) { s[0x0D] = 3; }},
        {"sectors per cluster", [](B& s) { s[0x0D] = 0xE0; }},
        {"total sectors", [](B& s) { std::memset(s.data() + 0x28, 0, 8); }},
        {"MFT cluster number", [](B& s) { s[0x30] = 0; s[0x33] = 0x7F; }},
        {"clusters per MFT record", [](B& s) { s[0x40] = 0; }},
        {"clusters per MFT record", [](B& s) { s[0x40] = 0xEF; }},
    };
    for (const auto& [field, patch] : cases) {
        B s = boot_sector();
        patch(s);
        auto got = parse_boot_sector(s);
        ASSERT_FALSE(got) << field;
        EXPECT_EQ(got.error(), "invalid boot sector field: " + field);
    }
}

TEST(Utf16Names, ExactOrRefusedAndLossyForTheJournal) {
    const B cat_emoji{0x2B, 0x73, 0x3D, 0xD8, 0x00, 0xDE};  // 猫 U+1F600
    EXPECT_EQ(utf16_to_utf8(cat_emoji), std::optional<std::string>("猫😀"));
    const B lone{0x61, 0x00, 0x3D, 0xD8, 0x62, 0x00};
    EXPECT_FALSE(utf16_to_utf8(lone));
    // The unpaired surrogate becomes U+FFFD. The literal is split because "b" would otherwise be
    // read as one more hex digit of the escape.
    EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(utf16_to_utf8(B{0x61}));
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(usable_path_component(bad)) << bad;
    // The explicit length matters: without it the view would stop at the NUL and test plain "a".
    EXPECT_FALSE(usable_path_component(std::string_view("a\0b", 3)));
    EXPECT_TRUE(usable_path_component("...jpg"));
}

TEST(NtfsTimes, HundredNanosecondStepsFrom1601) {
    constexpr std::uint64_t k1970 = 116444736000000000ull;
    EXPECT_EQ(unix_time_of(k1970), (UnixTime{0, 0}));
    EXPECT_EQ(unix_time_of(k1970 + 17000000000000001ull), (UnixTime{1700000000, 100}));
    // Rounds towards the past, so the nanoseconds stay positive: one step before 1970 is second -1
    // plus 999999900 ns.
    EXPECT_EQ(unix_time_of(k1970 - 1), (UnixTime{-1, 999999900}));
    EXPECT_EQ(unix_time_of(0), (UnixTime{-11644473600, 0}));
    // The largest input is taken as unsigned: 1844674407370 whole seconds less 11644473600 between
    // 1601 and 1970.
    EXPECT_EQ(unix_time_of(~std::uint64_t{0}).sec, 1833029933770);
}

}  // namespace
}  // namespace kestil::fast_index
