// The worker's batch replies per image, and the not-an-image failures decided on a file's first bytes.
#include <gtest/gtest.h>

#include <string>

#include "analysis/tags/image_results.h"

namespace kestil::tags {
namespace {

using json = nlohmann::json;

// Turns an outcome into one line so that whole lists can be compared at once. std::to_string
// writes six decimals, so 0.5 becomes "0.500000".
std::string outcome_text(const ImageOutcome& o) {
    std::string s = o.ok() ? "embedding" : "error ";
    // Must return before the loop, since the outcome holds numbers to read only when it is ok.
    if (!o.ok()) return s += o.error();
    for (float v : *o) {
        s += ' ';
        s += std::to_string(v);
    }
    return s;
}

std::vector<std::string> texts(const std::vector<ImageOutcome>& outcomes) {
    std::vector<std::string> out;
    for (const auto& o : outcomes) out.push_back(outcome_text(o));
    return out;
}

TEST(ImageResults, AnEmbeddingWinsOverItsErrorAndNullsGiveTheMissingCode) {
    // The four positions cover each mix: an embedding alone, an error alone, both, and neither. In
    // the third the error "dropped" is ignored, and in the fourth the missing code is filled in.
    const auto paired = pair_image_results({std::vector<float>{1, 2}, std::nullopt, std::vector<float>{3}, std::nullopt},
                                           {std::nullopt, "decode_failed", "dropped", std::nullopt});
    EXPECT_EQ(texts(paired), (std::vector<std::string>{"embedding 1.000000 2.000000", "error decode_failed",
                                                        "embedding 3.000000", "error image_embedding_missing"}));
    EXPECT_EQ(pair_image_results({std::vector<float>{1}}, {}).size(), 0u);  // the shorter list decides
}

TEST(ImageResults, ABatchReplyIsCheckedBeforeItIsPaired) {
    // sent is the number of images in the request, and both lists of the reply must have that
    // length. outcome is "ok" or the expected error code. Apart from the first row, each reply has
    // one thing wrong.
    struct Case {
        std::string reply;
        std::size_t sent;
        std::string outcome;
    } cases[] = {
        {R"({"type":"images","embeddings":[[1,0.5],null],"errors":[null,"too_big"]})", 2, "ok"},
        {R"({"type":"images","errors":[null]})", 1, "image_embeddings_missing"},
        {R"({"type":"images","embeddings":{},"errors":[null]})", 1, "image_embeddings_format_invalid"},
        {R"({"type":"images","embeddings":[[1,"x"]],"errors":[null]})", 1, "image_embeddings_format_invalid"},
        {R"({"type":"images","embeddings":[7],"errors":[null]})", 1, "image_embeddings_format_invalid"},
        {R"({"type":"images","embeddings":[null]})", 1, "image_batch_errors_missing"},
        {R"({"type":"images","embeddings":[null],"errors":"x"})", 1, "image_batch_errors_format_invalid"},
        {R"({"type":"images","embeddings":[null],"errors":[3]})", 1, "image_batch_errors_format_invalid"},
        {R"({"type":"images","embeddings":[null,null],"errors":[null]})", 2, "image_batch_response_length_invalid"},
        {R"({"type":"images","embeddings":[null],"errors":[null]})", 2, "image_batch_response_length_invalid"},
    };
    for (const auto& c : cases) {
        auto r = read_image_batch_reply(json::parse(c.reply), c.sent);
        EXPECT_EQ(r.ok() ? "ok" : r.error(), c.outcome) << c.reply;
    }
    // The table checks only that the first reply is accepted, so it is read again here for its
    // contents.
    auto good = read_image_batch_reply(json::parse(cases[0].reply), 2);
    EXPECT_EQ(texts(*good), (std::vector<std::string>{"embedding 1.000000 0.500000", "error too_big"}));
    // A number beyond single precision arrives as infinity; judging it is the ranking's and the store's job.
    auto huge = read_image_batch_reply(json::parse(R"({"embeddings":[[1e39]],"errors":[null]})"), 1);
    // The largest float is about 3.4e38, so 1e39 fits the parsed double but not the float. This
    // reply has no "type" and is read all the same, so the type is not checked here.
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(std::isinf((*huge)[0].value()[0]));
}

TEST(PhotoNotImage, TextsNamesAndTheFirstBytesTest) {
    // Two spellings exist for each kind: the error code, which the result store's tests record as
    // a scan error, and a name for debug output.
    EXPECT_EQ(photo_not_image_text(PhotoNotImage::Html), "photo_not_image_html");
    EXPECT_EQ(photo_not_image_text(PhotoNotImage::Data), "photo_not_image_data");
    EXPECT_EQ(photo_not_image_debug(PhotoNotImage::Html), "PhotoNotImageHtml");
    EXPECT_EQ(photo_not_image_debug(PhotoNotImage::Data), "PhotoNotImageData");
    // Building the string from a literal stops at the first zero byte, so a sample containing one
    // would need its length given, as the Matroska line does.
    auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The byte order mark, the space and the newline before the tag are skipped, so they do not
    // hide an HTML page.
    EXPECT_EQ(photo_not_image(bytes("\xEF\xBB\xBF \n<!DOCTYPE html><p>")), PhotoNotImage::Html);
    EXPECT_EQ(photo_not_image(bytes("%PDF-1.7")), PhotoNotImage::Data);
    EXPECT_EQ(photo_not_image(bytes(std::string("\x1A\x45\xDF\xA3", 4))), PhotoNotImage::Data);  // Matroska
    EXPECT_EQ(photo_not_image(bytes("\xFF\xD8\xFF\xE0")), std::nullopt);                          // a JPEG
    // The tag name has to end after "html". A longer name is no proof of HTML, and without proof
    // there is no result.
    EXPECT_EQ(photo_not_image(bytes("<htmlx")), std::nullopt);
}

}  // namespace
}  // namespace kestil::tags
