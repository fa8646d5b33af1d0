// Reading a batch reply and naming not-an-image photos.
#include "analysis/tags/image_results.h"

#include "media/imaging/media_format.h"
#include "library/store/faces/face_sql.h"

namespace kestil::tags {

using json = nlohmann::json;

std::optional<std::vector<float>> read_number_list(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<float> out;
    out.reserve(v.size());
    for (const auto& x : v) {
        // One element that is not a number rejects the whole list; an empty array is accepted and
        // gives an empty vector.
        if (!x.is_number()) return std::nullopt;
        out.push_back(static_cast<float>(x.get<double>()));
    }
    return out;
}

std::vector<ImageOutcome> pair_image_results(const std::vector<std::optional<std::vector<float>>>& embeddings,
                                             const std::vector<std::optional<std::string>>& errors) {
    const std::size_t n = std::min(embeddings.size(), errors.size());
    std::vector<ImageOutcome> out;
    out.reserve(n);
    // Position i stays image i. Embeddings {v, null, null} beside errors {"a", "b", null} give v,
    // "b" and the missing-embedding text.
    for (std::size_t i = 0; i < n; ++i) {
        if (embeddings[i]) out.emplace_back(*embeddings[i]);
        else if (errors[i]) out.emplace_back(err(*errors[i]));
        else out.emplace_back(err(kImageEmbeddingMissing));
    }
    return out;
}

Result<std::vector<ImageOutcome>> read_image_batch_reply(const json& reply, std::size_t sent) {
    // For a reply that is no object, end() merely gives `e` a value; the next line refuses such a
    // reply. A member that is present but null counts as a wrong format, not as missing.
    const auto e = reply.is_object() ? reply.find("embeddings") : reply.end();
    if (!reply.is_object() || e == reply.end()) return err("image_embeddings_missing");
    if (!e->is_array()) return err("image_embeddings_format_invalid");
    std::vector<std::optional<std::vector<float>>> embeddings;
    for (const auto& item : *e) {
        if (item.is_null()) {
            // A null keeps its place as an empty entry, so later embeddings still line up with
            // their images.
            embeddings.emplace_back();
            continue;
        }
        auto values = read_number_list(item);
        if (!values) return err("image_embeddings_format_invalid");
        embeddings.emplace_back(std::move(values));
    }
    // Reached only once the embeddings have passed, so a reply with faults in both members reports
    // the one in the embeddings.
    const auto r = reply.find("errors");
    if (r == reply.end()) return err("image_batch_errors_missing");
    if (!r->is_array()) return err("image_batch_errors_format_invalid");
    std::vector<std::optional<std::string>> errors;
    for (const auto& item : *r) {
        if (item.is_null()) errors.emplace_back();
        else if (item.is_string()) errors.emplace_back(item.get<std::string>());
        else return err("image_batch_errors_format_invalid");
    }
    // Has to come before pairing, which silently cuts to the shorter list: with 3 images sent and
    // 2 errors returned, the third image would get no outcome at all.
    if (embeddings.size() != sent || errors.size() != sent) return err("image_batch_response_length_invalid");
    return pair_image_results(embeddings, errors);
}

std::string_view photo_not_image_text(PhotoNotImage kind) {
    return kind == PhotoNotImage::Html ? store::faces::kNotImageHtml : store::faces::kNotImageData;
}

std::string_view photo_not_image_debug(PhotoNotImage kind) {
    return kind == PhotoNotImage::Html ? "PhotoNotImageHtml" : "PhotoNotImageData";
}

std::optional<PhotoNotImage> photo_not_image(std::span<const std::uint8_t> first_bytes) {
    // Runs before the sniffer, whose own Html class below yields Data; only this test can give
    // Html.
    if (imaging::looks_like_html(first_bytes)) return PhotoNotImage::Html;
    switch (imaging::sniff_media_format(first_bytes)) {
        case imaging::MediaFormat::Video:
        case imaging::MediaFormat::Html:
        case imaging::MediaFormat::NonMedia: return PhotoNotImage::Data;
        // Other classes raise no objection here, which does not promise that the file can be
        // decoded as a picture.
        default: return std::nullopt;
    }
}

}  // namespace kestil::tags
