// Exporting the rows of one batch.
#include "edit/export/export_batch.h"

#include <oneapi/tbb/task_group.h>

#include <exception>
#include <mutex>

#include "common/byte_budget.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "edit/export/export_records.h"
#include "edit/export/photo_export_file.h"
#include "edit/export/photo_rows_export.h"
#include "edit/export/video_export.h"
#include "edit/model/edit_reader.h"
#include "edit/render/render_edit.h"

namespace kestil::edit {

namespace {

// What a video item holds in memory: a copy buffer or an ffmpeg run's captured output.
constexpr std::uint64_t kVideoItemBytes = 1 << 20;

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

// A JPEG whose edit the render applies by rows goes by rows; everything else is rendered whole.
Status export_photo(const ExportSettings& s, const ExportStaging& target, const store::media::RenderSource& row,
                    const Edit& edit) {
    if (renders_by_rows(edit)) {
        if (auto done = export_photo_by_rows(target, row.path, edit, s.max, row.rotate, s.quality, s.mode)) return *done;
    }
    auto rendered = render_edit(row.path, edit, s.max);
    if (!rendered) return err(rendered.error().text());
    return write_photo_export(target, row.path, std::move(rendered).value(), row.rotate, s.quality, s.mode);
}

std::string failure_text(const store::media::RenderSource& row, const std::string& error) {
    return utf8_lossy(file_name(row.path)) + ": " + error;
}

// Starts items in row order on the pool while their pictures fit the budget; each
// finished item gives its share back and starts what fits then. Nothing waits for the budget
// on a pool thread, so the threads that are not exporting help with the renders' parallel
// passes instead.
class ItemScheduler {
public:
    using Item = std::function<void(std::size_t)>;
    ItemScheduler(const ExportSettings& s, const std::vector<store::media::RenderSource>& rows, Item item)
        : settings_(s), rows_(rows), item_(std::move(item)), budget_(s.decoded_budget), shares_(rows.size(), 0) {}

    void run_all() {
        start_what_fits();
        tasks_.wait();
    }

private:
    std::uint64_t share_of(const store::media::RenderSource& row) const {
        if (row.kind == 1) return kVideoItemBytes;
        const auto edit = stored_edit(row.edit);
        if (!edit) return 1;  // fails before it reads anything
        if (renders_by_rows(*edit)) {
            if (auto bytes = rows_export_bytes(row.path, *edit, settings_.max, row.rotate, settings_.quality)) return *bytes;
        }
        return whole_export_bytes(row.path, *edit, settings_.max, row.rotate, settings_.quality);
    }

    void start_what_fits() {
        std::lock_guard lock(mutex_);
        while (next_ < rows_.size()) {
            if (shares_[next_] == 0) shares_[next_] = std::max<std::uint64_t>(1, share_of(rows_[next_]));
            if (!budget_.try_acquire(shares_[next_])) return;
            const std::size_t i = next_++;
            tasks_.run([this, i] {
                item_(i);
                budget_.release(shares_[i]);
                start_what_fits();
            });
        }
    }

    const ExportSettings& settings_;
    const std::vector<store::media::RenderSource>& rows_;
    Item item_;
    ByteBudget budget_;
    std::vector<std::uint64_t> shares_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    oneapi::tbb::task_group tasks_;
};

}  // namespace

Result<Edit> stored_edit(const std::optional<std::string>& text) {
    if (!text) return Edit{};
    auto parsed = parse_edit(*text);
    if (!parsed) return err(i18n::tr("indexer.export_edit_unreadable", {{"error", parsed.error()}}));
    return parsed;
}

std::optional<std::string> export_item(const ExportSettings& settings, const ExportStaging& target,
                                       const store::media::RenderSource& row, const video::FfmpegTool& ff) {
    try {
        const auto edit = stored_edit(row.edit);
        if (!edit) return failure_text(row, edit.error());
        const Status done = row.kind == 1 ? export_video(ff, target, row.path, *edit, row.rotate, row.width,
                                                         row.height, settings.max, settings.quality)
                                          : export_photo(settings, target, row, *edit);
        if (done) return std::nullopt;
        return failure_text(row, done.error());
    } catch (const std::exception& e) {  // out of memory, for one: this item fails, the rest go on
        return failure_text(row, e.what());
    }
}

Result<ExportOutcome> run_export_batch(const ExportSettings& settings, ExportSources sources,
                                       const ExportProgressSink& progress, const video::FfmpegTool& ff) {
    auto folder = ExportFolder::open(settings.folder);
    if (!folder) return err(std::move(folder).error());
    // Made before the private folder and removed after it, so a kill leaves nothing unrecorded.
    std::optional<ExportRecord> record;
    if (!settings.records_dir.empty()) {
        auto written = ExportRecord::write(settings.records_dir, folder->path());
        if (written) record.emplace(std::move(written).value());
        else diagnostic_line("[export] the export into " + folder->path() + " is not recorded: " + written.error());
    }
    auto target = ExportStaging::create(*folder);
    if (!target)
        return err(i18n::tr("indexer.export_folder_not_writable", {{"path", settings.folder}, {"error", target.error()}}));

    ExportOutcome outcome;
    outcome.failures = std::move(sources.failures);
    const std::uint64_t read_failures = outcome.failures.size();
    if (read_failures > 0 && progress) progress(ExportProgress{read_failures, sources.total, read_failures});
    ProgressCounters counters(sources.total, read_failures, progress);

    const auto& rows = sources.rows;
    std::vector<std::optional<std::string>> item_failures(rows.size());
    ItemScheduler scheduler(settings, rows, [&](std::size_t i) {
        item_failures[i] = export_item(settings, *target, rows[i], ff);
        counters.item_finished(item_failures[i].has_value());
    });
    scheduler.run_all();

    for (auto& failure : item_failures)
        if (failure) outcome.failures.push_back(std::move(*failure));
    outcome.exported = sources.total - outcome.failures.size();
    return outcome;
}

}  // namespace kestil::edit
