// ScanRowCache: PRAGMA data_version changes exactly when another connection commits, so an
// unchanged value means the rows read earlier, with this scan's own writes applied, are current.
#include "indexer/scan/scan_row_cache.h"

#include "library/store/media/scan_media_rows.h"

namespace kestil::indexer {

namespace {
Result<std::int64_t> current_version(store::scan::ScanStatements& statements) {
    auto v = store::scan::data_version(statements);
    if (!v) return err(v.error().message);
    return *v;
}
}  // namespace

Status ScanRowCache::begin(store::scan::ScanStatements& statements, const std::string& root) {
    auto v = current_version(statements);
    if (!v) return err(v.error());
    data_version_ = *v;
    begun_ = true;
    if (!root.empty()) {
        const std::string file = store::scan::library_file(statements);
        if (!file.empty()) prefetch_ = RowPrefetch::start(file, root);
    }
    return {};
}

Result<bool> ScanRowCache::still_current(store::scan::ScanStatements& statements) {
    if (!begun_ || !valid_) return false;
    auto v = current_version(statements);
    if (!v) return err(v.error());
    return *v == data_version_;
}

void ScanRowCache::invalidate() {
    valid_ = false;
    folder_ids_.clear();
    rows_.clear();
    stored_before_read_.clear();
    prefetch_.reset();
}

Result<ExistingRowMap> ScanRowCache::read_folder(store::scan::ScanStatements& statements, std::int64_t folder_id) {
    if (prefetch_) {
        auto ahead = prefetch_->take(folder_id);
        auto stored = stored_before_read_.find(folder_id);
        bool usable = ahead.has_value();
        if (stored != stored_before_read_.end()) {
            // A linked row points at an original whose id is not known here: read afresh.
            for (const auto& r : stored->second) usable = usable && !r.linked;
            if (usable)
                for (const auto& r : stored->second)
                    (*ahead)[r.filename] = ExistingRow{r.id, r.size, r.mtime, r.mtime_ns, std::nullopt};
            stored_before_read_.erase(stored);
        }
        if (usable) return std::move(*ahead);
    }
    auto rows = store::media::existing_rows_of_folder(statements.library, folder_id);
    if (!rows) return err(rows.error().message);
    return std::move(*rows);
}

Result<const ExistingRowMap*> ScanRowCache::folder_rows(store::scan::ScanStatements& statements, std::int64_t folder_id) {
    auto it = rows_.find(folder_id);
    if (it == rows_.end()) {
        auto map = read_folder(statements, folder_id);
        if (!map) return err(map.error());
        it = rows_.emplace(folder_id, std::move(map).value()).first;
    }
    return &it->second;
}

void ScanRowCache::add_stored(const std::vector<StoredMediaRow>& rows) {
    for (const auto& r : rows) {
        auto it = rows_.find(r.folder_id);
        if (it == rows_.end()) {
            // Read fresh when needed; rows read ahead get this row then.
            if (prefetch_) stored_before_read_[r.folder_id].push_back(r);
            continue;
        }
        if (r.linked) {
            // The row points at an original whose id this cache does not know.
            rows_.erase(it);
            continue;
        }
        it->second[r.filename] = ExistingRow{r.id, r.size, r.mtime, r.mtime_ns, std::nullopt};
    }
}

Status ScanRowCache::take_folder_rows(store::scan::ScanStatements& statements, std::int64_t folder_id, ExistingRowMap& out) {
    auto it = rows_.find(folder_id);
    if (it != rows_.end()) {
        out = std::move(it->second);
        rows_.erase(it);
        return {};
    }
    auto map = read_folder(statements, folder_id);
    if (!map) return err(map.error());
    out = std::move(map).value();
    return {};
}

}  // namespace kestil::indexer
