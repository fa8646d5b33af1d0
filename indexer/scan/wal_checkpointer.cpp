// WalCheckpointer: passive checkpoints, which never wait for the writer and never block it.
#include "indexer/scan/wal_checkpointer.h"

#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "library/sqlite.h"

namespace kestil::indexer {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(25);
}  // namespace

WalCheckpointer::WalCheckpointer(const std::string& db_path) {
    try {
        // Captures `db_path` by value: the constructor's reference may be gone before the thread
        // reads it.
        thread_ = std::thread([this, db_path] { run(db_path); });
    } catch (const std::system_error&) {
    }
}

WalCheckpointer::~WalCheckpointer() {
    {
        // `stop_` is set under the mutex, so the change cannot slip in between the thread's check
        // and its wait, which would cost a full interval.
        std::lock_guard<std::mutex> l(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WalCheckpointer::run(const std::string& db_path) {
    auto conn = db::Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return;
    std::unique_lock<std::mutex> l(mutex_);
    while (!wake_.wait_for(l, kInterval, [&] { return stop_; })) {
        // Unlocked during the checkpoint so the destructor can set `stop_` meanwhile; its join
        // still waits for the call to end.
        l.unlock();
        int log_frames = 0, done_frames = 0;
        (void)sqlite3_wal_checkpoint_v2(conn->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log_frames, &done_frames);
        l.lock();
    }
}

}  // namespace kestil::indexer
