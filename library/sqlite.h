// Thin RAII wrapper over the SQLite C API: a connection, a prepared statement, and
// the engine error as a value.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kestil::db {

// An engine error: extended result code and message. Its text is the message alone; a lock
// error's message names the database file it is about ("database is locked (thumbs.db)").
struct SqliteError {
    int code = SQLITE_ERROR;
    std::string message;
    const std::string& text() const { return message; }
    // Another connection held the lock for longer than the busy time-out.
    bool busy() const { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }
    // The file is not a database, or its pages are damaged: retrying cannot help.
    bool unusable_file() const { return (code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT; }
};

// The text of a lookup that expected a row and found none.
inline constexpr const char* kNoRowsText = "Query returned no rows";

// How long a connection waits for a lock before failing with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// Write-ahead log upkeep of a read-write connection, run after each of its commits. From
// `passive_pages` frames in the log a checkpoint copies what no reader still needs, never waiting.
// From `restart_pages` a checkpoint waits up to `restart_wait` for the readers of older snapshots
// (new readers read the database file meanwhile), so the log starts again from its beginning
// even while readers never stop coming; a failed try waits for another quarter of
// `restart_pages` before the next. Without this a steady stream of short readers keeps the log
// growing for as long as it lasts, and every reader and writer slows down with it.
struct CheckpointPolicy {
    int passive_pages = 1000;
    int restart_pages = 4000;
    std::chrono::milliseconds restart_wait{250};
};

template <class T>
using SqlResult = Result<T, SqliteError>;
using SqlStatus = Result<void, SqliteError>;

class Statement;

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle) : db_(handle) {}
    Connection(Connection&& o) noexcept
        : db_(std::exchange(o.db_, nullptr)), checkpoints_(std::move(o.checkpoints_)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            db_ = std::exchange(o.db_, nullptr);
            checkpoints_ = std::move(o.checkpoints_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    ~Connection() { close(); }

    // Opens with extended result codes and a busy time-out of kBusyTimeoutMs. Never reads URIs.
    static SqlResult<Connection> open(const std::string& path, int flags);

    // Replaces SQLite's automatic checkpoints of this connection's commits with the policy.
    void set_checkpoint_policy(const CheckpointPolicy& policy);
    void set_busy_timeout(std::chrono::milliseconds timeout);

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void close();

    // Runs one or more statements separated by semicolons; rows are ignored.
    SqlStatus exec(std::string_view sql);
    SqlResult<Statement> prepare(std::string_view sql);
    SqliteError last_error() const;
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    int changes() const { return sqlite3_changes(db_); }

    // Runs `sql` and returns the first column of its first row as an integer.
    SqlResult<std::int64_t> query_int(std::string_view sql);

    // What the commit hook reads: the policy and when it last failed to restart the log.
    struct CheckpointState {
        CheckpointPolicy policy;
        int next_restart = 0;  // the log size (pages) from which a restart is tried
        int busy_timeout_ms = kBusyTimeoutMs;
    };

private:
    sqlite3* db_ = nullptr;
    std::unique_ptr<CheckpointState> checkpoints_;  // read by the commit hook; stable across moves
};

// A write transaction: BEGIN IMMEDIATE ... COMMIT on one connection; rolls back unless committed.
// The write lock is taken at the start, waiting through the busy time-out, so a transaction that
// reads before it writes cannot fail at its first write because another connection committed
// meanwhile (which no waiting would cure). Writers that already hold the process's library writer
// lock may begin deferred instead.
enum class BeginMode { immediate, deferred };

class Transaction {
public:
    explicit Transaction(Connection& c, BeginMode mode = BeginMode::immediate) : c_(c), mode_(mode) {}
    ~Transaction() {
        if (open_) (void)c_.exec("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    SqlStatus begin() {
        auto r = c_.exec(mode_ == BeginMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
        open_ = r.ok();
        return r;
    }
    SqlStatus commit() {
        auto r = c_.exec("COMMIT");
        if (r) open_ = false;
        return r;
    }

private:
    Connection& c_;
    BeginMode mode_;
    bool open_ = false;
};

enum class Step { Row, Done };

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            sqlite3_finalize(stmt_);
            db_ = o.db_;
            stmt_ = std::exchange(o.stmt_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t v);
    Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
    Statement& bind(int index, double v);
    Statement& bind(int index, std::string_view v);
    Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Statement& bind_blob(int index, const void* data, std::size_t size);
    Statement& bind_null(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& v) {
        return v ? bind(index, *v) : bind_null(index);
    }

    SqlResult<Step> step();
    // Steps to the end, ignoring rows.
    SqlStatus run();
    void reset();

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
    double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string column_text(int col) const;
    std::vector<std::uint8_t> column_blob(int col) const;
    std::optional<std::int64_t> column_opt_int(int col) const {
        return is_null(col) ? std::nullopt : std::optional<std::int64_t>(column_int(col));
    }
    std::optional<double> column_opt_double(int col) const {
        return is_null(col) ? std::nullopt : std::optional<double>(column_double(col));
    }
    std::optional<std::string> column_opt_text(int col) const {
        return is_null(col) ? std::nullopt : std::optional<std::string>(column_text(col));
    }

    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kestil::db
