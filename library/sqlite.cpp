#include "library/sqlite.h"

#include <algorithm>

namespace kestil::db {

namespace {

// The last component of the connection's main database file.
std::string database_name(sqlite3* db) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!file || !*file) return "in-memory database";
    std::string_view path(file);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

SqliteError error_of(sqlite3* db, int code, const char* message = nullptr) {
    if (!message) message = db ? sqlite3_errmsg(db) : nullptr;
    SqliteError e{code, message ? message : sqlite3_errstr(code)};
    // Several databases are written at once; a lock error has to say which one was held.
    if (e.busy()) e.message += " (" + database_name(db) + ")";
    return e;
}

// Process-wide settings, which SQLite takes only before its first use (every use starts here).
// Memory statistics off: with them every allocation of every connection takes one global mutex,
// and a few dozen busy readers then queue every writer behind them.
void configure_engine_once() {
    static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)configured;
}

int checkpoint_after_commit(void* arg, sqlite3* db, const char* schema, int pages) {
    auto& state = *static_cast<Connection::CheckpointState*>(arg);
    const CheckpointPolicy& p = state.policy;
    if (pages < p.passive_pages) return SQLITE_OK;
    if (pages >= state.next_restart) {
        sqlite3_busy_timeout(db, static_cast<int>(p.restart_wait.count()));
        const int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        sqlite3_busy_timeout(db, state.busy_timeout_ms);
        // A busy restart has still copied what it could, as a passive one would.
        state.next_restart = rc == SQLITE_OK ? p.restart_pages : pages + std::max(1, p.restart_pages / 4);
        return SQLITE_OK;
    }
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // The commit itself succeeded whatever the checkpoint did.
    return SQLITE_OK;
}

}  // namespace

SqlResult<Connection> Connection::open(const std::string& path, int flags) {
    configure_engine_once();
    sqlite3* raw = nullptr;
    // URI names are never honoured: a path is always a file name. The system library may
    // turn URIs on globally, so a relative name that looks like one gets a "./" in front.
    flags &= ~SQLITE_OPEN_URI;
    std::string name;
    if (path.rfind("file:", 0) == 0) name = "./";
    name += path;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) {
        SqliteError e = raw ? error_of(raw, sqlite3_extended_errcode(raw)) : SqliteError{rc, sqlite3_errstr(rc)};
        return err(std::move(e));
    }
    sqlite3_extended_result_codes(raw, 1);
    rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (rc != SQLITE_OK) return err(error_of(raw, rc));
    return conn;
}

void Connection::close() {
    if (db_) {
        // A statement left unfinalized keeps the handle alive past this point: it must not reach
        // the hook's state any more.
        sqlite3_wal_hook(db_, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    checkpoints_.reset();
}

void Connection::set_checkpoint_policy(const CheckpointPolicy& policy) {
    if (!db_) return;
    const int timeout = checkpoints_ ? checkpoints_->busy_timeout_ms : kBusyTimeoutMs;
    auto state = std::make_unique<CheckpointState>(CheckpointState{policy, policy.restart_pages, timeout});
    sqlite3_wal_hook(db_, checkpoint_after_commit, state.get());
    checkpoints_ = std::move(state);
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    if (!db_) return;
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    if (checkpoints_) checkpoints_->busy_timeout_ms = static_cast<int>(timeout.count());
}

SqliteError Connection::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

SqlStatus Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        SqliteError e = error_of(db_, sqlite3_extended_errcode(db_), msg);
        sqlite3_free(msg);
        return err(std::move(e));
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return err(last_error());
    }
    return Statement(db_, stmt);
}

SqlResult<std::int64_t> Connection::query_int(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return err(std::move(st).error());
    auto s = st->step();
    if (!s) return err(std::move(s).error());
    if (*s != Step::Row) return err(SqliteError{SQLITE_ERROR, "query returned no rows"});
    return st->column_int(0);
}

Statement& Statement::bind(int index, std::int64_t v) {
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}
Statement& Statement::bind(int index, double v) {
    sqlite3_bind_double(stmt_, index, v);
    return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
    sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}
Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    sqlite3_bind_blob64(stmt_, index, size ? data : "", size, SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

SqlResult<Step> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return Step::Row;
    if (rc == SQLITE_DONE) return Step::Done;
    return err(error_of(db_, sqlite3_extended_errcode(db_)));
}

SqlStatus Statement::run() {
    for (;;) {
        auto s = step();
        if (!s) return err(std::move(s).error());
        if (*s == Step::Done) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::uint8_t> Statement::column_blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    if (!p || n <= 0) return {};
    auto b = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(b, b + n);
}

}  // namespace kestil::db
