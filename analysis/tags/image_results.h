// What the worker's reply to a batch of images means for each image, and the two failures of a
// photo whose file holds no picture. The failure texts end up in the error column of a scan row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestil::tags {

// One image's outcome: its embedding, or the failure text.
using ImageOutcome = Result<std::vector<float>>;

// Side by side, as many outcomes as the shorter list: an embedding wins over an error text beside
// it; a null embedding gives its error text, or "image_embedding_missing" when that is null too.
std::vector<ImageOutcome> pair_image_results(const std::vector<std::optional<std::vector<float>>>& embeddings,
                                             const std::vector<std::optional<std::string>>& errors);

inline constexpr const char* kImageEmbeddingMissing = "image_embedding_missing";

// A JSON array of numbers (integers too) read as single precision; none for anything else.
std::optional<std::vector<float>> read_number_list(const nlohmann::json& value);

// The "embeddings" and "errors" members of an "images" reply for `sent` images, checked and paired.
// Failures are the batch's codes: "image_embeddings_missing", "image_embeddings_format_invalid"
// (not an array of number arrays or nulls), "image_batch_errors_missing",
// "image_batch_errors_format_invalid" (not an array of texts or nulls),
// "image_batch_response_length_invalid" (either not `sent` long). Numbers are read as single
// precision (integers too); their count and finiteness are for the ranking and the store to judge.
Result<std::vector<ImageOutcome>> read_image_batch_reply(const nlohmann::json& reply, std::size_t sent);

// A photo whose file is an HTML document, or data of another known kind (a video container, a
// document, an archive, a program, a database, audio): decided on the file's first bytes.
enum class PhotoNotImage : std::uint8_t { Html, Data };

// "photo_not_image_html" / "photo_not_image_data", and the type names "PhotoNotImageHtml" /
// "PhotoNotImageData".
std::string_view photo_not_image_text(PhotoNotImage kind);
std::string_view photo_not_image_debug(PhotoNotImage kind);

// Html when the HTML test says so, else Data when the sniffer's class is no picture, else none.
std::optional<PhotoNotImage> photo_not_image(std::span<const std::uint8_t> first_bytes);

}  // namespace kestil::tags
