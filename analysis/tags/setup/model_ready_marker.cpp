// The model set-up's report check and its marker.
#include "analysis/tags/setup/model_ready_marker.h"

#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/tag_files.h"
#include "analysis/tags/runtime/worker_lines.h"
#include "library/store/auto_tags/auto_tag_rows.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

// Checks the worker's last report and builds the marker text from accepted settings. The report
// must first carry no error message, then name the pinned model and its image width; only then are
// its settings read, with defaults filled in, and held against the flavour. The marker puts these
// settings below the unchanged stamp.
constexpr std::uint64_t kMaxCudaImageBatch = 8;

std::string text_member(const nlohmann::json& report, const char* name, const char* fallback) {
    auto it = report.find(name);
    return it != report.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool settings_accepted(const PreparedSettings& s, std::string_view flavour) {
    if (flavour == kFlavourCuda) {
        return s.device == "cuda" && s.dtype == "bf16" && s.batch_protocol == kImageBatchProtocol &&
               s.image_batch_size >= 1 && s.image_batch_size <= kMaxCudaImageBatch;
    }
    // The dtype and protocol are not checked for the CPU; they are only carried into the marker.
    return s.device == "cpu" && s.image_batch_size == 1;
}

}  // namespace

Result<PreparedSettings> check_prepared_report(const nlohmann::json& last, std::string_view flavour) {
    if (!last.is_object()) return err(kSmokeTestInvalid);
    // Tested before the type, so a report that says "prepared" but has a string message still
    // fails.
    if (auto message = last.find("message"); message != last.end() && message->is_string())
        return err(auto_tag_error_code(message->get<std::string>()));
    auto type = last.find("type");
    auto revision = last.find("revision");
    const bool prepared = type != last.end() && *type == "prepared" && revision != last.end() &&
                          revision->is_string() && revision->get<std::string>() == kModelRevision &&
                          non_negative_integer(last, "image_dimensions") == kEmbeddingValues;
    if (!prepared) return err(kSmokeTestInvalid);

    PreparedSettings s;
    s.device = text_member(last, "device", "cpu");
    s.dtype = text_member(last, "dtype", "float32");
    s.batch_protocol = text_member(last, "batch_protocol", "single-image-v1");
    // A missing size counts as 1 and meets the size rule of both flavours; 0 fails for both, and 9
    // exceeds the CUDA limit of 8.
    s.image_batch_size = non_negative_integer(last, "image_batch_size").value_or(1);
    if (!settings_accepted(s, flavour)) return err(kSmokeTestInvalid);
    return s;
}

std::string model_ready_marker_text(std::string_view stamp, const PreparedSettings& settings) {
    // A stamp ends with a newline, so the device line starts on its own, and the marker still
    // begins with the exact stamp.
    std::string text(stamp);
    text.append("device=").append(settings.device).append("\n");
    text.append("dtype=").append(settings.dtype).append("\n");
    text.append("image_batch_size=").append(std::to_string(settings.image_batch_size)).append("\n");
    text.append("batch_protocol=").append(settings.batch_protocol).append("\n");
    return text;
}

}  // namespace kestil::tags
