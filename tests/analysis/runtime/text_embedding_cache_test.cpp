// The text-embedding cache file: a well-formed file reads back its vectors; every damaged
// or foreign variant fails with its own text and is never used.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "analysis/tags/runtime/text_embedding_cache.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::tags;

namespace {

// The lowest byte goes first whatever the byte order of the machine: 4097 is 0x1001 and becomes 01
// 10 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The bits are copied unchanged, so a value read back can be compared exactly, without a
// tolerance.
void put_f32(std::string& out, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}

// A file of `count` vectors where value j of vector i is i + j / 1000.
std::string cache_file(const std::string& header, std::uint64_t count, std::uint32_t declared_length = 0) {
    std::string out(kTextCacheMagic);
    // A declared length of 0 means the true header size. A file that really declares 0 therefore
    // cannot be asked for here; the damage table patches those four bytes instead.
    put_u32(out, declared_length ? declared_length : static_cast<std::uint32_t>(header.size()));
    out += header;
    // Each vector takes 768 × 4 = 3072 bytes. The count here is independent of the one in the
    // header, which lets a test make the two disagree.
    for (std::uint64_t i = 0; i < count; ++i)
        for (int j = 0; j < 768; ++j) put_f32(out, static_cast<float>(i) + static_cast<float>(j) / 1000.0f);
    return out;
}

// The extra text goes in just before the closing brace, so it has to bring its own leading comma.
// The key is inserted without escaping.
std::string header(std::uint64_t count, const std::string& key = "txt1-abc", const std::string& extra = "") {
    return R"({"format":1,"cache_key":")" + key + R"(","count":)" + std::to_string(count) +
           R"(,"dimensions":768)" + extra + "}";
}

// Each test gets its own folder, but all writes within a test go to the same file name and replace
// what was there, so only the latest bytes can be read.
class TextCache : public ::testing::Test {
protected:
    std::string write(const std::string& bytes) {
        const std::string path = dir.file("text-embeddings.bin");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    // A success turns into the text "(read)", so a damaged file that is accepted shows up as a
    // plain mismatch instead of asking a good result for its error.
    std::string read_error(const std::string& bytes, std::uint64_t count, const std::string& key = "txt1-abc") {
        auto r = read_text_embedding_cache(write(bytes), key, count);
        return r.ok() ? "(read)" : r.error();
    }
    kestil::testing::TempDir dir;
};

}  // namespace

TEST_F(TextCache, AWellFormedFileReadsBackItsVectorsInOrder) {
    auto r = read_text_embedding_cache(write(cache_file(header(2), 2)), "txt1-abc", 2);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 2u);
    ASSERT_EQ((*r)[1].size(), 768u);
    EXPECT_EQ((*r)[0][0], 0.0f);
    EXPECT_EQ((*r)[0][767], 0.767f);
    EXPECT_EQ((*r)[1][5], 1.005f);
}

TEST_F(TextCache, HeaderMembersInAnyOrderWithOthersIgnoredAndBlanksAround) {
    // The blanks count towards the declared header length, so they reach the JSON parser, which
    // has to skip them on both sides.
    const std::string h = " \n{\"model\":\"x\",\"dimensions\":768,\"count\":1,\"cache_key\":\"k\",\"format\":1}\t ";
    auto r = read_text_embedding_cache(write(cache_file(h, 1)), "k", 1);
    EXPECT_TRUE(r.ok()) << r.error();
    // Zero vectors is a valid cache: the file ends right after its header and the result is an
    // empty list, not an error.
    auto empty = read_text_embedding_cache(write(cache_file(header(0, "k"), 0)), "k", 0);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(TextCache, DamagedAndForeignFilesFailWithTheirOwnTexts) {
    const std::string good = cache_file(header(2), 2);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t count;
        const char* expected;
    };
    // Expected texts follow the order of the checks: magic and fixed 12-byte start, header length,
    // JSON and member types, then values and total size. The good file has 12 + 62 + 2 × 3072 =
    // 6218 bytes. A declared length of 4097 would still fit in it, so only the header limit can
    // refuse it; 200 is within that limit but runs past a file of 74 bytes. For the zero length,
    // 0xFFFFFFFF is a placeholder that gets overwritten.
    const std::vector<Case> cases = {
        {"one byte short", good.substr(0, good.size() - 1), 2, "text_embedding_cache_key_or_dimension_mismatch"},
        {"one byte more", good + "x", 2, "text_embedding_cache_key_or_dimension_mismatch"},
        {"cut in the middle", good.substr(0, good.size() / 2), 2, "text_embedding_cache_key_or_dimension_mismatch"},
        {"eleven bytes of magic", good.substr(0, 11), 2, "text_embedding_cache_format_invalid"},
        {"empty", "", 2, "text_embedding_cache_format_invalid"},
        {"wrong magic", "ORMTXT02" + good.substr(8), 2, "text_embedding_cache_format_invalid"},
        {"header length 0", cache_file(header(2), 2, 0xFFFFFFFF).replace(8, 4, std::string(4, '\0')), 2,
         "text_embedding_cache_header_invalid"},
        {"header length 4097", cache_file(header(2), 2, 4097), 2, "text_embedding_cache_header_invalid"},
        {"header past the end", cache_file(header(0), 0, 200), 0, "text_embedding_cache_header_invalid"},
        {"header not JSON", cache_file("{\"format\":1,", 2), 2, "text_embedding_cache_header_read_failed"},
        {"no dimensions", cache_file(R"({"format":1,"cache_key":"txt1-abc","count":2})", 2), 2,
         "text_embedding_cache_header_read_failed"},
        {"key not a string", cache_file(R"({"format":1,"cache_key":5,"count":2,"dimensions":768})", 2), 2,
         "text_embedding_cache_header_read_failed"},
        {"negative count", cache_file(R"({"format":1,"cache_key":"txt1-abc","count":-2,"dimensions":768})", 2), 2,
         "text_embedding_cache_header_read_failed"},
        {"format as text", cache_file(R"({"format":"1","cache_key":"txt1-abc","count":2,"dimensions":768})", 2), 2,
         "text_embedding_cache_header_read_failed"},
        {"format 2", cache_file(R"({"format":2,"cache_key":"txt1-abc","count":2,"dimensions":768})", 2), 2,
         "text_embedding_cache_key_or_dimension_mismatch"},
        {"dimensions 1024", cache_file(R"({"format":1,"cache_key":"txt1-abc","count":2,"dimensions":1024})", 2), 2,
         "text_embedding_cache_key_or_dimension_mismatch"},
        {"another count", good, 1, "text_embedding_cache_key_or_dimension_mismatch"},
        {"fewer vectors than asked", cache_file(header(2), 2), 3, "text_embedding_cache_key_or_dimension_mismatch"},
        {"key in capitals", cache_file(header(2, "TXT1-ABC"), 2), 2, "text_embedding_cache_key_or_dimension_mismatch"},
        {"longer key", cache_file(header(2, "txt1-abcd"), 2), 2, "text_embedding_cache_key_or_dimension_mismatch"},
    };
    for (const Case& c : cases) {
        // The cases share one assertion, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_error(c.bytes, c.count), c.expected);
    }
}

TEST_F(TextCache, TheSizeLimitIsJudgedBeforeReading) {
    // count × 3072 + 4108 bytes is the largest a file may be; one byte more is refused unread.
    const std::uint64_t count = 3;
    // The 4108 bytes are the 12 fixed ones plus a header of up to 4096, which makes 13324 for
    // three vectors. The content has no valid magic: the format error at 13324 shows that the file
    // was looked into, while the limit error at 13325 comes first.
    const std::uint64_t largest = count * 3072 + 4108;
    EXPECT_EQ(read_error(std::string(largest + 1, 'x'), count), "text_embedding_cache_limit_exceeded");
    EXPECT_EQ(read_error(std::string(largest, 'x'), count), "text_embedding_cache_format_invalid");
}

TEST_F(TextCache, ACountTooLargeToSizeIsRefused) {
    // The counts overflow at different steps: the first two already when multiplied by 768, the
    // third only when multiplied by 3072. The last product still fits, at 2^64 - 1024, and
    // overflows once the 4108 bytes are added.
    for (std::uint64_t count : {UINT64_MAX, UINT64_MAX / 768 + 1, UINT64_MAX / 3072 + 1, UINT64_MAX / 3072})
        EXPECT_EQ(read_error(cache_file(header(0), 0), count), "text_embedding_cache_size_overflow") << count;
}

TEST_F(TextCache, AMissingFileOrADirectoryIsNotRead) {
    auto missing = read_text_embedding_cache(dir.file("none.bin"), "k", 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "text_embedding_cache_metadata_failed: No such file or directory (os error 2)");
    std::filesystem::create_directory(dir.file("a-directory"));
    // A directory has a size of its own, so the count of 10 raises the limit to 34828 bytes. That
    // keeps the size check from answering before the read does.
    auto directory = read_text_embedding_cache(dir.file("a-directory"), "k", 10);
    ASSERT_FALSE(directory.ok());
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the system's own wording open.
    EXPECT_EQ(directory.error().rfind("text_embedding_cache_read_failed: ", 0), 0u) << directory.error();
    ASSERT_EQ(::mkfifo(dir.file("a-fifo").c_str(), 0600), 0);  // never opened for reading: it would block
    auto fifo = read_text_embedding_cache(dir.file("a-fifo"), "k", 1);
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().rfind("text_embedding_cache_read_failed: ", 0), 0u) << fifo.error();
}

TEST(SplitCachedTextEmbeddings, CutsThePayloadInFileOrder) {
    std::string payload;
    // The payload is bare, with neither magic nor header. Its values count up through both
    // vectors, so the first value of the second must be 768; a wrong stride would show at once.
    for (int i = 0; i < 2 * 768; ++i) put_f32(payload, static_cast<float>(i));
    auto v = split_cached_text_embeddings(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), 2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0][0], 0.0f);
    EXPECT_EQ(v[0][767], 767.0f);
    EXPECT_EQ(v[1][0], 768.0f);
    EXPECT_EQ(v[1][767], 1535.0f);
}
