// Exporting the rows of one batch.
#include "edit/export/export_batch.h"

#include <mutex>

#include "common/path_key.h"
#include "common/utf8.h"
#include "edit/export/export_folder.h"
#include "edit/export/photo_export_file.h"
#include "edit/export/video_export.h"
#include "edit/model/edit_reader.h"
#include "edit/render/render_edit.h"
#include "media/kernels/parallel_rows.h"

namespace kestil::edit {

namespace {

// `done` and `failed` move together, and the report goes out before the lock is given back,
// so no report can overtake an earlier one.
class ProgressCounters {
public:
    ProgressCounters(std::uint64_t total, std::uint64_t failed, const ExportProgressSink& sink)
        : progress_{failed, total, failed}, sink_(sink) {}

    void item_finished(bool failed) {
        std::lock_guard lock(mutex_);
        ++progress_.done;
        if (failed) ++progress_.failed;
        if (sink_) sink_(progress_);
    }

private:
    std::mutex mutex_;
    ExportProgress progress_;
    const ExportProgressSink& sink_;
};

Status export_photo(const ExportSettings& s, const store::media::RenderSource& row, const Edit& edit) {
    auto rendered = render_edit(row.path, edit, s.max);
    if (!rendered) return err(rendered.error().text());
    return write_photo_export(s.folder, row.path, std::move(rendered).value(), row.rotate, s.quality, s.mode);
}

}  // namespace

Edit stored_edit_or_default(const std::optional<std::string>& text) {
    if (!text) return Edit{};
    auto parsed = parse_edit(*text);
    return parsed ? std::move(parsed).value() : Edit{};
}

std::optional<std::string> export_item(const ExportSettings& settings, const store::media::RenderSource& row,
                                       const video::FfmpegTool& ff) {
    const Edit edit = stored_edit_or_default(row.edit);
    const Status done =
        row.kind == 1 ? export_video(ff, settings.folder, row.path, edit, row.rotate, row.width, row.height,
                                     settings.max, settings.quality, settings.mode)
                      : export_photo(settings, row, edit);
    if (done) return std::nullopt;
    return utf8_lossy(file_name(row.path)) + ": " + done.error();
}

Result<ExportOutcome> run_export_batch(const ExportSettings& settings, ExportSources sources,
                                       const ExportProgressSink& progress, const video::FfmpegTool& ff) {
    if (auto checked = check_export_folder(settings.folder); !checked) return err(checked.error());

    ExportOutcome outcome;
    outcome.failures = std::move(sources.failures);
    const std::uint64_t read_failures = outcome.failures.size();
    if (read_failures > 0 && progress) progress(ExportProgress{read_failures, sources.total, read_failures});
    ProgressCounters counters(sources.total, read_failures, progress);

    const auto& rows = sources.rows;
    std::vector<std::optional<std::string>> item_failures(rows.size());
    media::parallel_chunks(rows.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            item_failures[i] = export_item(settings, rows[i], ff);
            counters.item_finished(item_failures[i].has_value());
        }
    });

    for (auto& failure : item_failures)
        if (failure) outcome.failures.push_back(std::move(*failure));
    outcome.exported = sources.total - outcome.failures.size();
    return outcome;
}

}  // namespace kestil::edit
