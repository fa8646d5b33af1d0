// Read-only connections kept open between listing calls. Opening a connection
// (file, schema, memory map) costs more than a small listing; a kept connection
// still sees every commit, because each read transaction starts at the newest one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/db.h"

namespace kestil::db {

// What a pooled connection remembers about the database it reads; valid only for
// the data version it was read at, on that connection.
struct ConnectionMemo {
    std::int64_t data_version = -1;
    std::shared_ptr<const void> cached;  // what the reader keeps for that version (the listings: their folder table)
};

class ReadPool;

// A connection lent by the pool; it goes back when the lease ends. A connection left
// inside a transaction is closed instead.
class ReadLease {
public:
    ReadLease() = default;
    ReadLease(ReadLease&& o) noexcept;
    ReadLease& operator=(ReadLease&& o) noexcept;
    ReadLease(const ReadLease&) = delete;
    ~ReadLease();

    bool valid() const { return slot_ != nullptr; }
    Connection& conn() { return slot_->conn; }
    ConnectionMemo& memo() { return slot_->memo; }

private:
    friend class ReadPool;
    struct Slot {
        Connection conn;
        ConnectionMemo memo;
        std::string path;
        std::uint64_t device = 0, inode = 0;
    };
    ReadLease(ReadPool* pool, std::unique_ptr<Slot> slot) : pool_(pool), slot_(std::move(slot)) {}
    void give_back();

    ReadPool* pool_ = nullptr;
    std::unique_ptr<Slot> slot_;
};

class ReadPool {
public:
    ReadPool() = default;
    ReadPool(const ReadPool&) = delete;

    // The pool the listing commands share.
    static ReadPool& shared();

    // A read-only connection to `path` (open_read_only). A kept connection is
    // reused only while the path still names the file it was opened on, so a
    // replaced or removed database is opened afresh (and fails as it would).
    DbResult<ReadLease> acquire(const std::string& path);

    // Closes every kept connection.
    void clear();

private:
    friend class ReadLease;
    void put_back(std::unique_ptr<ReadLease::Slot> slot);

    // Idle connections kept per file and overall; the least recently used go first.
    static constexpr std::size_t kIdlePerPath = 16;
    static constexpr std::size_t kIdleTotal = 32;

    std::mutex mutex_;
    std::vector<std::unique_ptr<ReadLease::Slot>> idle_;  // most recently returned last
};

}  // namespace kestil::db
