// RowPrefetch: one read transaction, so every folder is read from the same state of the library.
#include "indexer/scan/row_prefetch.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "indexer/scan/scan_folder_cache.h"
#include "library/db.h"
#include "library/read_transaction.h"

namespace kestil::indexer {

// A background thread lists the folders under a root, publishes their ids in planned_, then reads
// one folder at a time into rows_, while take() waits on ready_ and moves each map out. mutex_
// guards the flags and both containers. Any failure just sets ended_, so callers get nullopt for
// folders not read.
std::unique_ptr<RowPrefetch> RowPrefetch::start(const std::string& library_db, const std::string& root) {
    std::unique_ptr<RowPrefetch> p(new RowPrefetch());
    try {
        p->thread_ = std::thread([raw = p.get(), library_db, root] { raw->run(library_db, root); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return p;
}

// The lock is released before the join because run() needs it to finish. stop_ is seen between
// folders, so a read under way completes first.
RowPrefetch::~RowPrefetch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

std::optional<ExistingRowMap> RowPrefetch::take(std::int64_t folder_id) {
    std::unique_lock lock(mutex_);
    // Until the list is known, an id absent from planned_ says nothing; ended_ covers a failure
    // before listing.
    ready_.wait(lock, [&] { return listed_ || ended_; });
    if (!planned_.count(folder_id)) return std::nullopt;
    ready_.wait(lock, [&] { return ended_ || rows_.count(folder_id); });
    auto it = rows_.find(folder_id);
    if (it == rows_.end()) return std::nullopt;
    ExistingRowMap map = std::move(it->second);
    rows_.erase(it);
    // A second take of the same id then returns nullopt at once instead of waiting for rows
    // already moved out.
    planned_.erase(folder_id);
    return map;
}

void RowPrefetch::run(const std::string& library_db, const std::string& root) {
    // Each exit path must call this, or take() would block forever.
    auto end = [&] {
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
    };
    auto conn = db::open_read_only(library_db);
    if (!conn) return end();
    db::ReadTransaction read(*conn);
    if (!read.begin()) return end();
    auto folders = list_folders_under_root(*conn, root);
    if (!folders) return end();
    std::vector<std::int64_t> ids;
    for (const auto& f : *folders) ids.push_back(f.first);
    std::sort(ids.begin(), ids.end());
    {
        std::lock_guard lock(mutex_);
        planned_.insert(ids.begin(), ids.end());
        listed_ = true;
    }
    ready_.notify_all();
    auto reader = store::media::FolderRowReader::prepare(*conn);
    if (!reader) return end();
    for (const std::int64_t id : ids) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        auto map = reader->read(id);
        if (!map) break;
        // Locked only after the read, so take() can hand out finished folders meanwhile.
        std::lock_guard lock(mutex_);
        rows_.emplace(id, std::move(map).value());
        ready_.notify_all();
    }
    end();
}

}  // namespace kestil::indexer
