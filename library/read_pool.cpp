// The pool of kept read-only connections.
#include "library/read_pool.h"

#include <sys/stat.h>

#include <algorithm>

namespace kestil::db {

namespace {

struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
};

bool identify(const std::string& path, FileIdentity& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

}  // namespace

ReadLease::ReadLease(ReadLease&& o) noexcept : pool_(o.pool_), slot_(std::move(o.slot_)) {}

ReadLease& ReadLease::operator=(ReadLease&& o) noexcept {
    if (this != &o) {
        give_back();
        pool_ = o.pool_;
        slot_ = std::move(o.slot_);
    }
    return *this;
}

ReadLease::~ReadLease() { give_back(); }

void ReadLease::give_back() {
    if (!slot_) return;
    // A connection still inside a transaction would pin an old snapshot.
    if (pool_ && slot_->conn && sqlite3_get_autocommit(slot_->conn.handle())) {
        pool_->put_back(std::move(slot_));
    }
    slot_.reset();
}

ReadPool& ReadPool::shared() {
    static ReadPool* pool = new ReadPool();  // never destroyed: leases may end during exit
    return *pool;
}

DbResult<ReadLease> ReadPool::acquire(const std::string& path) {
    FileIdentity id;
    const bool exists = identify(path, id);
    std::unique_ptr<ReadLease::Slot> slot;
    std::vector<std::unique_ptr<ReadLease::Slot>> stale;  // closed outside the lock
    {
        std::lock_guard lock(mutex_);
        // Connections to a file that the path no longer names are of no use.
        for (auto& s : idle_) {
            if (s->path == path && (!exists || s->device != id.device || s->inode != id.inode))
                stale.push_back(std::move(s));
        }
        std::erase(idle_, nullptr);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->path == path) {
                slot = std::move(*it);
                idle_.erase(std::next(it).base());
                break;
            }
        }
    }
    if (slot) return ReadLease(this, std::move(slot));

    auto opened = open_read_only(path);
    if (!opened) return err(std::move(opened).error());
    slot = std::make_unique<ReadLease::Slot>();
    slot->conn = std::move(opened).value();
    slot->path = path;
    // The identity of the file as opened; a race with a replacement between the
    // stat and the open only costs a reopen at the next call.
    if (!identify(path, id)) return ReadLease(nullptr, std::move(slot));
    slot->device = id.device;
    slot->inode = id.inode;
    return ReadLease(this, std::move(slot));
}

void ReadPool::put_back(std::unique_ptr<ReadLease::Slot> slot) {
    std::unique_ptr<ReadLease::Slot> dropped;  // closed outside the lock
    std::lock_guard lock(mutex_);
    const auto same_path = std::count_if(idle_.begin(), idle_.end(), [&](const auto& s) { return s->path == slot->path; });
    if (static_cast<std::size_t>(same_path) >= kIdlePerPath) {
        dropped = std::move(slot);
        return;
    }
    idle_.push_back(std::move(slot));
    if (idle_.size() > kIdleTotal) {
        dropped = std::move(idle_.front());
        idle_.erase(idle_.begin());
    }
}

void ReadPool::clear() {
    std::vector<std::unique_ptr<ReadLease::Slot>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(idle_);
}

}  // namespace kestil::db
