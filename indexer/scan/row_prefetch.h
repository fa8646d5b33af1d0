// The media rows of a root's folders, read on a connection and thread of their own while the
// scan walks, so that the scan body finds an unchanged file's row with a hash look-up instead of
// reading its folder first. Folders come in id order, which is the order a scan registered them
// in and so mostly the order the walk meets them again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "indexer/scan/existing_rows.h"

namespace kestil::indexer {

class RowPrefetch {
public:
    // Starts reading the rows of the folders at or below `root` from `library_db`; none when the
    // thread cannot be started (the scan then reads every folder itself).
    static std::unique_ptr<RowPrefetch> start(const std::string& library_db, const std::string& root);
    ~RowPrefetch();
    RowPrefetch(const RowPrefetch&) = delete;
    RowPrefetch& operator=(const RowPrefetch&) = delete;

    // The folder's rows as the prefetch read them, waiting for them when the folder is one it
    // reads; none for any other folder, or when the prefetch failed (the caller reads them).
    std::optional<ExistingRowMap> take(std::int64_t folder_id);

private:
    RowPrefetch() = default;
    void run(const std::string& library_db, const std::string& root);

    std::mutex mutex_;
    std::condition_variable ready_;
    bool listed_ = false;  // `planned` is known
    bool ended_ = false;   // the thread has read everything it will
    bool stop_ = false;
    std::unordered_set<std::int64_t> planned_;
    std::unordered_map<std::int64_t, ExistingRowMap> rows_;
    std::thread thread_;  // last: joined before the rest goes
};

}  // namespace kestil::indexer
