// Checkpoints library.db's write-ahead log on a thread of its own while a scan writes, so the
// scan's own commits rarely have to copy the log into the database and wait for the disk.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kestil::indexer {

class WalCheckpointer {
public:
    // Starts the thread with a connection of its own; without one (the database cannot be
    // opened, or no thread can be started) it does nothing and the commits checkpoint as before.
    explicit WalCheckpointer(const std::string& db_path);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    void run(const std::string& db_path);
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kestil::indexer
