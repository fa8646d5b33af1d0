// One batch of an auto-tag scan turned into image embeddings: each photo is checked against
// the index, its embedding stored by an earlier scan of the same model is reused, or a small
// JPEG preview of it goes to the worker (the batch as one byte request, or one temporary file
// when the file transport is forced). The reply is split back onto the photos and each
// embedding goes to the tag selection. Every failure lands on the photos it concerns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tags/label_embeddings.h"
#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/tag_target.h"
#include "analysis/tags/runtime/worker_session.h"
#include "common/result.h"
#include "library/db.h"

namespace kestil::tags {

inline constexpr std::uint32_t kPreviewLongSide = 768;
inline constexpr std::size_t kMaxPreviewBytes = std::size_t{8} << 20;
inline constexpr std::uint32_t kLargestImageBatch = 8;
inline constexpr const char* kFatalWorkerPrefix = "fatal_python_worker:";

// The photo as the worker sees it: upright, at most 768 pixels on its longer side, a
// quality-80 JPEG, read under the background read permit of its disk. The error is the
// decoder's or the read's text.
using PreviewMaker = std::function<Result<std::vector<std::uint8_t>>(const std::string& path)>;
Result<std::vector<std::uint8_t>> render_tag_preview(const std::string& path);

// The scan session's channel to its worker; the batch may lower `image_batch_size`.
struct ImageTransport {
    WorkerSession* session = nullptr;
    std::optional<std::string> preview_path;  // the file transport's temporary JPEG
    std::uint32_t image_batch_size = 1;       // 0 counts as 1
    bool bytes_batches = true;
    PreviewMaker preview = render_tag_preview;
};

// One entry per photo, in order: none when the photo is done (its suggestions are saved),
// else its failure text.
using PhotoResults = std::vector<std::optional<std::string>>;

PhotoResults embed_photo_batch(AutoTagRuntimeState& state, db::Connection& conn, std::span<const TagTarget> photos,
                               ImageTransport& transport, const LabelEmbeddingSet& labels);

// The failure after which the worker is gone: "fatal_python_worker:" + text.
std::string fatal_worker_error(std::string_view text);

// Why a preview of a photo that is still the indexed file failed, judged from its first 64
// bytes: "photo_file_missing", "source_file_changed_after_indexing", "photo_not_image_html",
// "photo_not_image_data", else "photo_preview_create_failed: " + `error`.
std::string diagnose_preview_failure(const TagTarget& target, const FileIdentity& first, std::string_view error);

}  // namespace kestil::tags
