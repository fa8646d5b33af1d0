// Content sniffing and extension predicates: signatures, brand scans, markup and JSON tests, and the
// file-head reader's refusals.
#include "media/imaging/media_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/file_extension.h"
#include "media/imaging/extensions.h"
#include "media/imaging/file_read.h"
#include "media/imaging/frame_source.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/recording_disk_gate.h"
#include "tests/support/temp_dir.h"

namespace kestil::imaging {
namespace {

// Feeds hand-built byte heads to the format sniffer through one parameterized table, then checks
// the HTML test, the extension predicate and the file readers on their own. The small builders
// here make the table's data, and literals that contain zero bytes are passed with an explicit
// length because a plain literal would end at the first zero. The reader tests work on real files
// in a temporary directory and compare error texts as well as results. The predicate test changes
// the shared frame source, so it sets it to null at both its start and its end.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Builds an ISO media head: a big-endian 32-bit box size, the word ftyp, the major brand, four
// zero bytes of minor version and the compatible brands. The size is written as given, not
// computed, so a case can claim a box shorter than its data. With two compatible brands the true
// length is 4 + 4 + 4 + 4 + 8 = 24.
std::vector<std::uint8_t> ftyp(std::uint32_t box_size, std::string_view major, std::vector<std::string_view> compatible) {
    std::vector<std::uint8_t> out = {std::uint8_t(box_size >> 24), std::uint8_t(box_size >> 16),
                                     std::uint8_t(box_size >> 8), std::uint8_t(box_size)};
    auto add = [&](std::string_view s) {
        for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
    };
    add("ftyp");
    add(major);
    // The explicit length 4 is needed, since a view made from this literal alone would stop at the
    // first zero and be empty, moving the compatible brands four bytes forward.
    add(std::string_view("\0\0\0\0", 4));
    for (auto b : compatible) add(b);
    return out;
}

// The 14-byte BMP file header is left zero apart from the letters BM, and the size of the
// following header goes little-endian at offset 14. Two of its four bytes are filled, which is
// enough for the 40, 64 and 124 used here.
std::vector<std::uint8_t> bmp_header(std::uint32_t header_size) {
    std::vector<std::uint8_t> out(18, 0);
    out[0] = 'B';
    out[1] = 'M';
    out[14] = std::uint8_t(header_size);
    out[15] = std::uint8_t(header_size >> 8);
    return out;
}

// One row of the table. The name also becomes the test's name once its other characters are turned
// into underscores, so two rows must still differ after that change.
struct SniffCase {
    const char* name;
    std::vector<std::uint8_t> data;
    MediaFormat expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name, where it
// would otherwise dump the raw bytes of the struct.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffTable : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTable, Classifies) {
    const auto& c = GetParam();
    // The names of the formats are compared instead of the enum values, so that a failure prints
    // readable text.
    EXPECT_EQ(media_format_name(sniff_media_format(c.data)), media_format_name(c.expected)) << c.name;
}

// The five characters before the value's opening quote, that quote and 57 letters make the 63
// bytes. The full text is valid JSON, yet the table expects Unknown for it, so the split character
// decides the result.
std::vector<std::uint8_t> json_cut_in_character() {
    // 63 bytes of JSON, then the first byte of a two-byte character as the 64th, in longer data.
    std::string text = "{\"k\":\"" + std::string(57, 'a');
    text += "\xC3\xA9\"}";
    return bytes_of(text);
}

// Most signatures sit beside near misses. In the ftyp rows mif1 wins over both crx and qt,
// wherever it stands among the brands. A box size of 20 covers the 16 fixed bytes and one brand,
// so the mif1 at offset 20 is not seen and the result is Video. A size of 8 is too small to be
// believed, so the whole data is scanned and the avif at offset 20 gives Heif. Tag rows differ by
// the character after the keyword: a letter or underscore spoils the match, the end of the data
// does not.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffTable,
    ::testing::Values(
        SniffCase{"empty", {}, MediaFormat::Unknown},
        SniffCase{"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, MediaFormat::Jpeg},
        SniffCase{"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, MediaFormat::Png},
        SniffCase{"gif87", bytes_of("GIF87a"), MediaFormat::Gif},
        SniffCase{"gif89", bytes_of("GIF89a..."), MediaFormat::Gif},
        SniffCase{"webp", bytes_of(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), MediaFormat::WebP},
        SniffCase{"avi", bytes_of(std::string_view("RIFF\0\0\0\0AVI LIST", 16)), MediaFormat::Video},
        SniffCase{"wave", bytes_of(std::string_view("RIFF\0\0\0\0WAVEfmt ", 16)), MediaFormat::NonMedia},
        SniffCase{"riff of another form", bytes_of(std::string_view("RIFF\0\0\0\0ABCD<html>", 18)), MediaFormat::Unknown},
        SniffCase{"riff of another form, header alone", bytes_of(std::string_view("RIFF\0\0\0\0ABCD", 12)),
                  MediaFormat::Unknown},
        SniffCase{"bmp header 40", bmp_header(40), MediaFormat::Bmp},
        SniffCase{"bmp header 124", bmp_header(124), MediaFormat::Bmp},
        SniffCase{"bmp header 64 is not bmp", bmp_header(64), MediaFormat::Unknown},
        SniffCase{"psd v1", bytes_of(std::string_view("8BPS\0\x01\0\0", 8)), MediaFormat::Psd},
        SniffCase{"psd v1 signature alone", bytes_of(std::string_view("8BPS\0\x01", 6)), MediaFormat::Psd},
        SniffCase{"psd v2 is not psd", bytes_of(std::string_view("8BPS\0\x02\0\0", 8)), MediaFormat::Unknown},
        SniffCase{"tiff le", {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0}, MediaFormat::Tiff},
        SniffCase{"tiff le signature alone", {0x49, 0x49, 0x2A, 0x00}, MediaFormat::Tiff},
        SniffCase{"tiff be", {0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8}, MediaFormat::Tiff},
        SniffCase{"heic major", ftyp(24, "heic", {"mif1", "heic"}), MediaFormat::Heif},
        SniffCase{"mif1 compatible", ftyp(24, "isom", {"mif1", "iso8"}), MediaFormat::Heif},
        SniffCase{"mif1 before crx", ftyp(24, "mif1", {"crx ", "isom"}), MediaFormat::Heif},
        SniffCase{"cr3", ftyp(24, "crx ", {"isom"}), MediaFormat::Cr3},
        SniffCase{"cr3 compatible only", ftyp(24, "isom", {"crx ", "isom"}), MediaFormat::Cr3},
        SniffCase{"quicktime with mif1", ftyp(24, "qt  ", {"qt  ", "mif1"}), MediaFormat::Heif},
        SniffCase{"mp4", ftyp(24, "isom", {"iso2", "mp41"}), MediaFormat::Video},
        SniffCase{"brand beyond the box", ftyp(20, "isom", {"iso2", "mif1"}), MediaFormat::Video},
        SniffCase{"box size below 12 scans the data", ftyp(8, "isom", {"iso2", "avif"}), MediaFormat::Heif},
        SniffCase{"matroska", {0x1A, 0x45, 0xDF, 0xA3, 0x01}, MediaFormat::Video},
        SniffCase{"asf", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6}, MediaFormat::Video},
        SniffCase{"html doctype after space and tab", bytes_of(" \t<!DOCTYPE HTML>"), MediaFormat::Html},
        SniffCase{"doctype glued to html", bytes_of("<!doctypehtml>"), MediaFormat::Unknown},
        SniffCase{"html tag followed by a letter", bytes_of("<htmlx>"), MediaFormat::Unknown},
        SniffCase{"bare html tag as whole data", bytes_of("<html"), MediaFormat::Html},
        SniffCase{"html after bom", bytes_of("\xEF\xBB\xBF<html lang=en>"), MediaFormat::Html},
        SniffCase{"pdf", bytes_of("%PDF-1.7"), MediaFormat::NonMedia},
        SniffCase{"zip", {0x50, 0x4B, 0x03, 0x04, 0x14}, MediaFormat::NonMedia},
        SniffCase{"empty zip", {0x50, 0x4B, 0x05, 0x06}, MediaFormat::NonMedia},
        SniffCase{"rar", {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}, MediaFormat::NonMedia},
        SniffCase{"7z", {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, MediaFormat::NonMedia},
        SniffCase{"gzip", {0x1F, 0x8B, 0x08, 0x00}, MediaFormat::NonMedia},
        SniffCase{"sqlite", bytes_of(std::string_view("SQLite format 3\0\x10\0", 18)), MediaFormat::NonMedia},
        SniffCase{"elf", bytes_of("\x7F" "ELF\x02"), MediaFormat::NonMedia},
        SniffCase{"mp3", bytes_of("ID3\x04"), MediaFormat::NonMedia},
        SniffCase{"flac", bytes_of("fLaC"), MediaFormat::NonMedia},
        SniffCase{"ogg", bytes_of("OggS"), MediaFormat::NonMedia},
        SniffCase{"exe", {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00}, MediaFormat::NonMedia},
        SniffCase{"zero byte near start", bytes_of(std::string_view("abc\0def", 7)), MediaFormat::Unknown},
        SniffCase{"xml declaration", bytes_of("<?xml version=\"1.0\"?>"), MediaFormat::NonMedia},
        SniffCase{"xml keyword glued to letters", bytes_of("<?xmlfoo"), MediaFormat::Unknown},
        SniffCase{"error element", bytes_of("<ERROR>denied</ERROR>"), MediaFormat::NonMedia},
        SniffCase{"svg with underscore", bytes_of("<svg_x>"), MediaFormat::Unknown},
        SniffCase{"svg", bytes_of("<svg xmlns=\"x\">"), MediaFormat::NonMedia},
        SniffCase{"json braces", bytes_of("{}"), MediaFormat::NonMedia},
        SniffCase{"json brace and space", bytes_of("{ "), MediaFormat::Unknown},
        SniffCase{"json object after spaces", bytes_of("{ \n \"a\": 1}"), MediaFormat::NonMedia},
        SniffCase{"json array", bytes_of("[{\"a\":1}]"), MediaFormat::NonMedia},
        SniffCase{"json cut in a character", json_cut_in_character(), MediaFormat::Unknown},
        SniffCase{"plain text", bytes_of("hello, this is text"), MediaFormat::Unknown}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "riff of
        // another form" becomes riff_of_another_form.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Leading line breaks and several spaces inside the doctype are accepted, while a tag that comes
// after other text is not.
TEST(LooksLikeHtml, HoldsForTheWholeFileTestOnlyAtTheStart) {
    const auto page = bytes_of("\n\n<!doctype   html><body>");
    EXPECT_TRUE(looks_like_html(page));
    EXPECT_FALSE(looks_like_html(bytes_of("text before <html>")));
}

// Says it is located although every grab fails, so a true answer for a video cannot depend on a
// frame having been produced.
class FakeLocatedSource : public FrameSource {
public:
    bool located() const override { return true; }
    FrameResult grab_video_frame(std::string_view, std::string_view, std::string_view, std::uint32_t,
                                const CancelFlag*) const override {
        return err(FrameGrabError{"no frame", true});
    }
};

TEST(IsThumbnailableImage, DependsOnExtensionAndFrameSource) {
    // The source is shared state outside the predicate's arguments. Clearing it first keeps one
    // left by another test from making a.mp4 thumbnailable below.
    set_frame_source(nullptr);
    // A TIFF gets its job too, which records that no decoder here reads it.
    for (const char* yes : {"a.jpg", "a.JPEG", "a.jpe", "a.png", "a.gif", "a.bmp", "a.tga", "a.psd", "a.webp", "a.nef",
                            "a.CR3", "a.dng", "a.heic", "a.heif", "a.tif", "a.TIFF"}) {
        EXPECT_TRUE(is_thumbnailable_image(yes)) << yes;
    }
    // The mp4 is refused here for want of a frame source; with the fake one set, the same
    // extension is accepted below.
    for (const char* no : {"a.mp4", "a.txt", "noext"}) EXPECT_FALSE(is_thumbnailable_image(no)) << no;
    set_frame_source(std::make_shared<FakeLocatedSource>());
    EXPECT_TRUE(is_thumbnailable_image("clip.mp4"));
    EXPECT_TRUE(is_thumbnailable_image("scan.tiff"));
    // Put back to null so that tests run later in this process do not see the fake.
    set_frame_source(nullptr);
}

TEST(ReadRegularFileLimited, ReportsSizeAndSniffedHead) {
    kestil::testing::TempDir dir;
    // The size must come from the whole file of 1000 bytes, the format from its first four; the
    // filler of spaces matches no signature.
    std::vector<std::uint8_t> jpeg_head(1000, 0x20);
    const std::uint8_t signature[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::copy(std::begin(signature), std::end(signature), jpeg_head.begin());
    testing::write_bytes(dir.file("a.jpg"), jpeg_head);
    auto head = read_regular_file_limited(dir.file("a.jpg"), media::ReadClass::background);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->size, 1000u);
    EXPECT_EQ(head->format, MediaFormat::Jpeg);
}

// An empty file is a success with size 0, not an error, and its jpg extension does not lend it a
// format.
TEST(ReadRegularFileLimited, EmptyFileIsUnknownOfSizeZero) {
    kestil::testing::TempDir dir;
    testing::write_bytes(dir.file("e.jpg"), {});
    auto head = read_regular_file_limited(dir.file("e.jpg"), media::ReadClass::interactive);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, 0u);
    EXPECT_EQ(head->format, MediaFormat::Unknown);
}

TEST(ReadRegularFileLimited, RefusesWhatIsNotARegularFile) {
    kestil::testing::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.jpg"));
    // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever does
    // here, so a reader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    for (const char* name : {"folder.jpg", "pipe.jpg"}) {
        auto head = read_regular_file_limited(dir.file(name), media::ReadClass::background);
        ASSERT_FALSE(head) << name;
        EXPECT_EQ(head.error(), kNotRegularFile);
        // The whole-file reader must refuse the same two objects with the same error as the head
        // reader.
        auto whole = read_whole_file(dir.file(name), media::ReadClass::background);
        ASSERT_FALSE(whole) << name;
        EXPECT_EQ(whole.error(), kNotRegularFile);
    }
    auto missing = read_regular_file_limited(dir.file("missing.jpg"), media::ReadClass::background);
    ASSERT_FALSE(missing);
    // A missing file is told apart from a wrong kind of file: its text carries the system's error
    // number, 2 being ENOENT.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(ReadWholeFile, RefusesAFileAboveTheLimitWithoutReadingIt) {
    kestil::testing::TempDir dir;
    testing::write_bytes(dir.file("big.jpg"), {});
    // Extending the empty file gives it a size one byte above the limit without writing that much
    // data, which keeps the test quick and, where sparse files are supported, small on disk.
    ASSERT_EQ(::truncate(dir.file("big.jpg").c_str(), static_cast<off_t>(kMaxWholeFileBytes + 1)), 0);
    auto whole = read_whole_file(dir.file("big.jpg"), media::ReadClass::background);
    ASSERT_FALSE(whole);
    // The text is matched in full, so both the actual size and the limit must appear in it, in
    // this order.
    EXPECT_EQ(whole.error(), "file too large to read whole: " + std::to_string(kMaxWholeFileBytes + 1) +
                                 " bytes, at most " + std::to_string(kMaxWholeFileBytes));
}

TEST(ReadWholeFile, HoldsThePermitOfThePathWhileReading) {
    kestil::testing::TempDir dir;
    testing::write_bytes(dir.file("x.png"), {1, 2, 3});
    // Must exist before the read, since it has to see the request for the permit.
    kestil::testing::RecordingDiskGate disk;
    auto bytes = read_whole_file(dir.file("x.png"), media::ReadClass::interactive);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    // Comparing with a one-element vector proves that the gate was asked exactly once, and with
    // the file's own path.
    EXPECT_EQ(disk.asked(), std::vector<std::string>{dir.file("x.png")});
    EXPECT_FALSE(disk.gate().gate_state(disk.disk())->busy);  // released on return
}

}  // namespace
}  // namespace kestil::imaging
