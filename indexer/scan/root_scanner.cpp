// The diagnostic line of a scan's statistics.
#include "indexer/scan/root_scanner.h"

#include <utility>

#include "common/json_writer.h"

namespace kestil::scan {

namespace {

// Builds a one-line text of the form `Stats { folders: 3, ..., stages: StageTimes { ... } }` from
// a scan's totals. Each RecordLine appends straight to one shared string and keeps only its own
// flag for the separating comma. Since nothing is buffered, call order is output order: a nested
// record must be closed before its parent gets another field or is closed itself. The closing
// brace comes from close(), not from a destructor.
class RecordLine {
public:
    explicit RecordLine(std::string& out, std::string_view name) : out_(out) {
        out_ += name;
        out_ += " { ";
    }
    RecordLine& number(std::string_view name, std::uint64_t v) {
        label(name);
        out_ += std::to_string(v);
        return *this;
    }
    RecordLine& quoted(std::string_view name, std::string_view v) {
        label(name);
        append_json_string(out_, v);
        return *this;
    }
    // An absent value prints as None and a present one as Some("text"), so an empty string stays
    // distinct from no value.
    RecordLine& optional_quoted(std::string_view name, const std::optional<std::string>& v) {
        label(name);
        if (!v) {
            out_ += "None";
        } else {
            out_ += "Some(";
            append_json_string(out_, *v);
            out_ += ")";
        }
        return *this;
    }
    // Opens a nested record as the next field's value.
    RecordLine nested(std::string_view name, std::string_view record) {
        // The label goes first because the nested constructor writes its name and opening brace at
        // once.
        label(name);
        return RecordLine(out_, record);
    }
    void close() { out_ += " }"; }

private:
    void label(std::string_view name) {
        // The first field gets no comma; a nested record starts with a fresh flag, so its first
        // field gets none either.
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
    }
    std::string& out_;
    bool first_ = true;
};

}  // namespace

std::string describe_scan_totals(const ScanTotals& t) {
    std::string out;
    RecordLine line(out, "Stats");
    line.number("folders", t.folders)
        .number("files", t.files)
        .number("updated", t.updated)
        .number("removed", t.removed)
        .number("quick_thumbs", t.quick_thumbs)
        .number("sidecars", t.sidecars)
        .number("walk_ms", t.walk_ms)
        .number("total_ms", t.total_ms)
        .quoted("enumeration_source", t.enumeration_source)
        .optional_quoted("fallback_reason", t.fallback_reason);
    const StageTimings& s = t.stages;
    // Opened as the last field of the outer record; from here until it is closed, `line` must not
    // be written to.
    RecordLine stages = line.nested("stages", "StageTimes");
    stages.number("enumerate_wall_ns", s.enumerate_wall_ns)
        .number("file_metadata_task_ns", s.file_metadata_task_ns)
        .number("directory_sort_wall_ns", s.directory_sort_wall_ns)
        .number("reconcile_wall_ns", s.reconcile_wall_ns)
        .number("open_read_task_ns", s.open_read_task_ns)
        .number("photo_metadata_parse_task_ns", s.photo_metadata_parse_task_ns)
        .number("video_metadata_read_parse_task_ns", s.video_metadata_read_parse_task_ns)
        .number("embedded_thumb_task_ns", s.embedded_thumb_task_ns)
        .number("read_compute_wall_ns", s.read_compute_wall_ns)
        .number("db_batch_write_wall_ns", s.db_batch_write_wall_ns)
        .number("sidecar_wall_ns", s.sidecar_wall_ns)
        .number("sort_cleanup_wall_ns", s.sort_cleanup_wall_ns)
        .number("metadata_bytes_read", s.metadata_bytes_read)
        .number("prefetch_limit_files", s.prefetch_limit_files)
        .number("prefetch_limit_bytes", s.prefetch_limit_bytes);
    // Inner before outer: each call only appends a brace, so the text ends in ` } }`.
    stages.close();
    line.close();
    return out;
}

}  // namespace kestil::scan
