// What a thumbnail build is charged against the workers' shared budget: a JPEG at the DCT scale
// the thumbnail decodes it at (and a progressive one the coefficients it keeps), a PNG without
// interlacing only the rows it is shrunk through, other pictures at full size, a video only its
// small frame; and the budget itself, from the machine's memory.
#include "indexer/thumbs/decode_budget.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture_tools.h"
#include "tests/support/temp_dir.h"

namespace kestil::thumbs {
namespace {

TEST(ThumbnailDecodeBudget, ChargesWhatTheDecoderWillHold) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "4000x3000", "xc:gray", dir.file("big.jpg")}));
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "4000x3000", "xc:red", "-interlace", "JPEG", dir.file("layered.jpg")}));
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "4000x3000", "xc:gray", dir.file("big.png")}));
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "4000x3000", "xc:gray", "-interlace", "PNG", dir.file("woven.png")}));
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "200x100", "xc:gray", dir.file("small.png")}));
    const auto size_of = [&](const char* name) { return std::filesystem::file_size(dir.file(name)); };
    // 4000 x 3000 decoded at 1/8: 500 x 375, three bytes a pixel.
    EXPECT_EQ(thumbnail_decoded_bytes(dir.file("big.jpg")), size_of("big.jpg") + 500u * 375u * 3u);
    // A progressive JPEG decoded at 1/8 from its DC scans keeps two bytes a block of its
    // 500 x 375 blocks a component, and a band of blocks: far less than its full-size coefficients.
    const std::uint64_t charged = thumbnail_decoded_bytes(dir.file("layered.jpg"));
    EXPECT_GE(charged, size_of("layered.jpg") + 500u * 375u * 2u * 3u + 500u * 375u * 3u);
    EXPECT_LT(charged, size_of("layered.jpg") + 4000u * 3000u * 2u / 10u);
    EXPECT_GE(thumbnail_decode_budget().limit() / charged, 14u);
    // The same picture behind 2 MB of metadata segments (as an extended XMP packet puts there) is
    // charged as decoded whole: its frame header, and so its road, is not known.
    auto layered = testing::read_all(dir.file("layered.jpg"));
    std::vector<std::uint8_t> buried{0xFF, 0xD8};
    for (int i = 0; i < 32; ++i) {
        buried.insert(buried.end(), {0xFF, 0xE1, 0xFF, 0xF0});
        buried.insert(buried.end(), 0xFFF0 - 2, std::uint8_t{'x'});
    }
    buried.insert(buried.end(), layered.begin() + 2, layered.end());
    testing::write_all(dir.file("buried.jpg"), buried);
    EXPECT_GE(thumbnail_decoded_bytes(dir.file("buried.jpg")), size_of("buried.jpg") + 4000u * 3000u * 2u + 500u * 375u * 3u);
    // A PNG shrunk as its rows come: its file, some rows and the thumbnail; interlaced or no
    // larger than a thumbnail, the whole picture.
    EXPECT_GT(thumbnail_decoded_bytes(dir.file("big.png")), size_of("big.png") + 256u * 192u * 3u);
    EXPECT_LT(thumbnail_decoded_bytes(dir.file("big.png")), size_of("big.png") + 4000u * 3000u * 3u / 25u);
    EXPECT_EQ(thumbnail_decoded_bytes(dir.file("woven.png")), size_of("woven.png") + 4000u * 3000u * 3u);
    EXPECT_EQ(thumbnail_decoded_bytes(dir.file("small.png")), size_of("small.png") + 200u * 100u * 3u);
    testing::write_all(dir.file("clip.mp4"), std::vector<std::uint8_t>(5'000'000, 0));
    EXPECT_EQ(thumbnail_decoded_bytes(dir.file("clip.mp4")), 1u << 20);
    EXPECT_EQ(thumbnail_decoded_bytes(dir.file("missing.png")), 1u << 20);
    // Pictures decoded at full size: fewer fit at once than a large machine has workers; PNGs
    // shrunk by rows leave room for every worker.
    EXPECT_LT(thumbnail_decode_budget().limit() / thumbnail_decoded_bytes(dir.file("woven.png")), 14u);
    EXPECT_GE(thumbnail_decode_budget().limit() / thumbnail_decoded_bytes(dir.file("big.png")), 14u);
}

// The budget is a share of the machine's memory between a floor and a ceiling.
TEST(ThumbnailDecodeBudget, IsSizedFromTheMachine) {
    constexpr std::uint64_t GiB = 1ull << 30, MiB = 1ull << 20;
    struct Case {
        const char* name;
        std::optional<platform::MemoryStatus> memory;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"unknown", std::nullopt, kDecodeBudgetFloor},
        {"no total", platform::MemoryStatus{0, 0}, kDecodeBudgetFloor},
        {"4 GiB", platform::MemoryStatus{4 * GiB, 2 * GiB}, 96 * MiB},
        {"8 GiB", platform::MemoryStatus{8 * GiB, 1 * GiB}, 128 * MiB},
        {"24 GiB", platform::MemoryStatus{24 * GiB, 20 * GiB}, 384 * MiB},
        {"128 GiB", platform::MemoryStatus{128 * GiB, 100 * GiB}, kDecodeBudgetCeiling},
    };
    for (const auto& c : cases) EXPECT_EQ(thumbnail_decode_budget_bytes(c.memory), c.budget) << c.name;
}

}  // namespace
}  // namespace kestil::thumbs
