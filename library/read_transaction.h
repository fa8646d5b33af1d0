// A read transaction: every statement run while it is open reads one snapshot of the database
// (the first read takes it). It ends when the guard goes, on every path, so a pooled or kept
// connection never holds an old snapshot (which would keep the write-ahead log from being reset).
#pragma once

#include <utility>

#include "library/sqlite.h"

namespace kestil::db {

class ReadTransaction {
public:
    ReadTransaction() = default;
    explicit ReadTransaction(Connection& c) : c_(&c) {}
    ReadTransaction(ReadTransaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)), open_(std::exchange(o.open_, false)) {}
    ReadTransaction& operator=(ReadTransaction&& o) noexcept {
        if (this != &o) {
            end();
            c_ = std::exchange(o.c_, nullptr);
            open_ = std::exchange(o.open_, false);
        }
        return *this;
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction() { end(); }

    // BEGIN (deferred: no lock is taken until the first read).
    SqlStatus begin() {
        auto r = c_->exec("BEGIN");
        open_ = r.ok();
        return r;
    }
    // Ends the snapshot; nothing was written, so nothing is kept or lost.
    void end() {
        if (open_) (void)c_->exec("ROLLBACK");
        open_ = false;
    }
    bool open() const { return open_; }

private:
    Connection* c_ = nullptr;
    bool open_ = false;
};

}  // namespace kestil::db
