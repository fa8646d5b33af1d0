// A mutation run: random bytes of a fixture image are flipped, over and over, where the reader
// looks (the boot sector, the table's records, the journal), and every run must end in a clean
// result or a clean error. Seeded (KESTIL_MUTATION_SEED to replay) and bounded in time and count
// (KESTIL_MUTATION_SECONDS and KESTIL_MUTATION_RUNS lengthen it for a run by hand).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/usn_verify.h"
#include "tests/indexer/fast_index/ntfs_test_image.h"

namespace kestil::fast_index::testing {
namespace {

constexpr std::int64_t kT = 1650000000000000000;

// Even turns build a 72-byte version 2 record, odd turns an 88-byte version 3 record, each with
// `parent` as its folder and the UTF-16 name "aceg". An offset in `j` doubles as a USN, so the
// zeroed first 4096 bytes make the first record's USN 4096, the number the test also hands to the
// fixture tool.
std::string journal_bytes_file(const std::string& path, std::uint64_t parent) {
    // Two pages of version 2 and 3 records after a purged first page.
    std::vector<std::uint8_t> j(4096, 0);
    for (int i = 0; i < 80; ++i) {
        const bool v3 = i % 2 == 1;
        std::vector<std::uint8_t> r(v3 ? 88 : 72, 0);
        const std::size_t page = 4096;
        // A record may not straddle a page. The records up to i = 50 end at 8168, which leaves 24
        // bytes, so the 88-byte record of i = 51 moves to 8192. The padding has to come before the
        // USN is stored, since that is the size of `j` after it.
        if (j.size() / page != (j.size() + r.size() - 1) / page) j.resize((j.size() / page + 1) * page, 0);
        r[0] = static_cast<std::uint8_t>(r.size());
        r[4] = v3 ? 3 : 2;
        put64(r, v3 ? 24 : 16, parent);
        put64(r, v3 ? 40 : 24, j.size());
        put16(r, v3 ? 72 : 56, 8);
        put16(r, v3 ? 74 : 58, v3 ? 76 : 60);
        for (int k = 0; k < 8; k += 2) r[(v3 ? 76 : 60) + k] = static_cast<std::uint8_t>('a' + k);
        j.insert(j.end(), r.begin(), r.end());
    }
    kestil::testing::write_file_bytes(path, j);
    return path;
}

TEST(MftMutation, FlippedBytesGiveResultsOrErrorsNeverACrash) {
    if (!kestil::testing::mkntfs_available()) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
    kestil::testing::TempDir dir;
    std::string s;
    for (const char* d : {"/A", "/A/B", "/C", "/写真"}) s += mkdir_line(d);
    s += file_line("/A/B/x.jpg", 100, kT) + file_line("/C/y.jpg", 5000, kT) + file_line("/写真/z.png", 3, kT);
    s += file_line("/A/many.jpg", 7, kT);
    // Eight more names of 180 characters need about 2900 bytes of UTF-16, far more than a
    // 1024-byte record holds, so this file's attributes must spill into further records.
    for (int i = 0; i < 8; ++i) s += link_line("/A/many.jpg", "/C/" + std::string(180, static_cast<char>('a' + i)));
    s += fragment_line("/A/frag.mp4", 200, kT);
    auto image = kestil::testing::make_ntfs_image(dir.file("mut.img"), 8, s, {"-c", "4096"});
    ASSERT_TRUE(image);
    auto folders = build_mft_catalog(opener_for_path(image->path), {}, "/");
    ASSERT_TRUE(folders);
    std::uint64_t c_record = 0;
    for (const auto& [record, paths] : folders->catalog.dir_paths)
        if (paths.front() == "/C") c_record = record;
    ASSERT_TRUE(kestil::testing::fill_ntfs_image(
        image->path, script_line({"journal", "77", "4096",
                                  journal_bytes_file(dir.file("j.bin"), make_reference(c_record, 1))})));
    // Read after the journal has gone in, so that flips can reach it too.
    const auto base = kestil::testing::read_file_bytes(image->path);

    // Where the reader looks: the boot sector and every record up to the last one made.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans{{0, 512}};
    std::uint64_t last = 0;
    for (const auto& f : image->files) last = std::max(last, f.record);
    for (std::uint64_t n = 0; n <= last + 8; ++n) spans.emplace_back(record_position(image->path, n), 1024);

    const char* seed_text = std::getenv("KESTIL_MUTATION_SEED");
    // A seed that is not a number parses as 0 and still gives a repeatable run.
    const std::uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10) : 20240611;
    std::mt19937_64 rng(seed);
    auto env_number = [](const char* name, long fallback) {
        const char* text = std::getenv(name);
        return text ? std::strtol(text, nullptr, 10) : fallback;
    };
    // The clock starts once the fixture is built, so the time mkntfs takes is not charged to the
    // runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(env_number("KESTIL_MUTATION_SECONDS", 4));
    const long max_runs = env_number("KESTIL_MUTATION_RUNS", 600);
    int runs = 0, answered = 0;
    for (; runs < max_runs && std::chrono::steady_clock::now() < deadline; ++runs) {
        // A fresh copy for each run keeps flips from piling up; the opener below shares ownership
        // of it.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(base);
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i) {
            std::uint64_t at;
            // About one flip in eight lands anywhere in the image, which is how the journal's own
            // data gets hit; the others pick a span first, then a byte within it.
            if (rng() % 8 == 0) {
                at = rng() % bytes->size();
            } else {
                const auto& span = spans[rng() % spans.size()];
                at = span.first + rng() % span.second;
            }
            (*bytes)[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        const SourceOpener open = [bytes]() -> Result<std::unique_ptr<BlockSource>> {
            return memory_block_source(bytes);
        };
        // All runs draw from one generator, so replaying run 40 means starting from the same seed
        // and going through runs 0 to 39 first, with enough time allowed to get there.
        SCOPED_TRACE("seed " + std::to_string(seed) + " run " + std::to_string(runs));
        auto built = build_mft_catalog(open, {}, "/C");
        if (!built) {
            EXPECT_FALSE(built.error().key.empty());
            continue;
        }
        ++answered;
        const auto& entries = built->catalog.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(entries[i].path.front(), '/');
            ASSERT_EQ(entries[i].path.find("//"), std::string::npos);
            // Strictly less, not merely sorted: two entries with the same path fail here as well.
            if (i > 0) {
                ASSERT_LT(entries[i - 1].path, entries[i].path);
            }
        }
        if (built->catalog.journal.present) {
            auto journal = device_journal_source(open);
            JournalCheckpoint cp = built->catalog.journal;
            // The catalogue's own checkpoint lies at the journal's end and would leave nothing to
            // read. Going back to the first USN sends the damaged records through the parser;
            // either outcome is accepted.
            cp.checkpoint_usn = 4096;
            (void)verify_usn_since(*journal, cp, built->catalog.dir_paths, "/C");
        }
        (void)candidates_under(built->catalog, "/m", "/C");
    }
    std::printf("[mutation] seed %llu: %d runs, %d answered\n", static_cast<unsigned long long>(seed), runs, answered);
    // Setting KESTIL_MUTATION_RUNS to 50 or less fails here, as does a machine that cannot pass 50
    // runs before the deadline.
    EXPECT_GT(runs, 50);
}

}  // namespace
}  // namespace kestil::fast_index::testing
