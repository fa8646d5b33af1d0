/*
 * Opens SQLite database files and brings their schema up to date, reporting failures as a
 * LibraryDbError that can tell a bad file from a passing condition. The read-write opener connects
 * first, then takes the process-wide writer lock and holds it while it applies the connection
 * settings and runs the migrations. A migration compares user_version with the length of the step
 * list and applies the missing steps and the new version in one transaction. The read-only opener
 * skips the lock and the migrations and sets only the memory-map size.
 */
#include "library/db.h"

namespace kestil::db {

namespace {
constexpr const char* kMigratorPrefix = "migrations: ";

// This batch must run outside a transaction: SQLite cannot switch to WAL inside one and silently
// ignores a foreign_keys change there. WAL mode stays with the file, while the other settings
// belong to the connection and are needed on each open. The timeout is in milliseconds and the map
// size in bytes (256 MiB).
constexpr const char* kPragmaBatch =
    "PRAGMA journal_mode = WAL;\n"
    "         PRAGMA synchronous = NORMAL;\n"
    "         PRAGMA foreign_keys = ON;\n"
    "         PRAGMA busy_timeout = 5000;\n"
    "         PRAGMA mmap_size = 268435456;";

MigrationError migration_error(std::string text, bool unusable_file = false, bool newer_file = false) {
    return MigrationError{kMigratorPrefix + std::move(text), unusable_file, newer_file};
}

// A step that fails with a plain SQL error or a constraint found a schema it cannot change; a
// damaged file fails it too. Other failures (busy, I/O, space, memory) belong to the moment.
bool step_failure_is_the_files(const SqliteError& e) {
    // The low byte of an extended result code is its primary code. A foreign key failure, 787,
    // gives 787 & 0xFF = 19, which is SQLITE_CONSTRAINT.
    const int primary = e.code & 0xFF;
    return e.unusable_file() || primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT;
}
}  // namespace

std::string LibraryDbError::display() const {
    struct V {
        std::string operator()(const SqliteError& e) const { return e.message; }
        std::string operator()(const MigrationError& e) const { return e.message; }
        std::string operator()(const WriterLockPoisoned&) const { return kWriterLockPoisonedDisplay; }
    };
    // The visitor needs an overload for each alternative of the variant; a new error kind without
    // one does not compile.
    return std::visit(V{}, v_);
}

bool LibraryDbError::unusable_file() const {
    struct V {
        bool operator()(const SqliteError& e) const { return e.unusable_file(); }
        bool operator()(const MigrationError& e) const { return e.unusable_file; }
        bool operator()(const WriterLockPoisoned&) const { return false; }
    };
    return std::visit(V{}, v_);
}

std::string LibraryDbError::debug() const {
    struct V {
        std::string operator()(const SqliteError& e) const {
            return "Sqlite(SqliteFailure(code: " + std::to_string(e.code) + ", message: \"" + e.message + "\"))";
        }
        std::string operator()(const MigrationError& e) const { return "Migration(\"" + e.message + "\")"; }
        std::string operator()(const WriterLockPoisoned&) const { return "WriterLockPoisoned"; }
    };
    return std::visit(V{}, v_);
}

Result<void, MigrationError> migrate_to_latest(Connection& conn, const MigrationList& steps) {
    if (steps.empty())
        return err(migration_error("error in migrations definition: Attempt to migrate with no migrations defined"));
    // The version is a count of applied steps, so steps may only be appended. Removing or
    // reordering one would change what the version stored in existing files means.
    const auto target = static_cast<std::int64_t>(steps.size());
    auto current = conn.query_int("PRAGMA user_version");
    if (!current)
        return err(migration_error("error: " + current.error().message, current.error().unusable_file()));
    // user_version is a signed number that any program can set. A negative one would become a huge
    // index into steps, so it is refused as a fault of the file.
    if (*current < 0) return err(migration_error("error: invalid user version received", true));
    if (*current == target) return {};
    if (*current > target)
        return err(migration_error(
            "error in migrations definition: Attempt to migrate a database with a migration number that is too high",
            true, true));

    if (auto b = conn.exec("BEGIN DEFERRED"); !b) return err(migration_error("error: " + b.error().message));
    // The stored version is also the index of the first pending step: at version 2 with five
    // steps, steps[2] to steps[4] run and the version becomes 5.
    for (auto i = *current; i < target; ++i) {
        const auto sql = steps[static_cast<std::size_t>(i)];
        // The rollback's own result is dropped so that the error reported is the one that stopped
        // the step. It also undoes the earlier steps of this run, leaving the file at its old
        // version.
        if (auto r = conn.exec(sql); !r) {
            (void)conn.exec("ROLLBACK");
            return err(migration_error("error while executing query '" + std::string(sql) + "': " + r.error().message,
                                       step_failure_is_the_files(r.error())));
        }
    }
    auto set_version = conn.exec("PRAGMA user_version = " + std::to_string(target));
    if (!set_version) {
        (void)conn.exec("ROLLBACK");
        return err(migration_error("error: " + set_version.error().message));
    }
    // A COMMIT that fails, for example as busy, can leave the transaction open, so it is rolled
    // back before the connection returns to the caller.
    if (auto c = conn.exec("COMMIT"); !c) {
        (void)conn.exec("ROLLBACK");
        return err(migration_error("error: " + c.error().message));
    }
    return {};
}

PoisonLock& library_writer_lock() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static PoisonLock lock;
    return lock;
}

WriterGuard lock_library_writer() { return library_writer_lock().lock(); }

std::string writer_lock_poisoned_error(WriterGuard&& guard) {
    guard.release();
    return kWriterLockPoisonedStore;
}

DbResult<Connection> open_with_migrations(const std::string& path, const MigrationList& steps) {
    // With NOMUTEX SQLite does not serialise calls on the connection, so it must not be used by
    // two threads at once.
    auto opened = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!opened) return err(LibraryDbError(std::move(opened).error()));
    Connection conn = std::move(opened).value();

    // Taken before the first statement that can write, since both the switch to WAL and the
    // migrations change the file. The caller must not already hold this lock, which is not
    // recursive.
    auto guard = lock_library_writer();
    if (guard.poisoned()) return err(LibraryDbError(WriterLockPoisoned{}));
    if (auto r = conn.exec(kPragmaBatch); !r) return err(LibraryDbError(std::move(r).error()));
    // A log that grew large while readers kept it from restarting is cut back when it restarts.
    if (auto r = conn.exec("PRAGMA journal_size_limit = 67108864"); !r) return err(LibraryDbError(std::move(r).error()));
    conn.set_checkpoint_policy(CheckpointPolicy{});
    if (auto m = migrate_to_latest(conn, steps); !m) return err(LibraryDbError(std::move(m).error()));
    guard.release();
    return conn;
}

DbResult<Connection> open_read_only(const std::string& path) {
    // Without the CREATE flag a missing file is an error instead of a new empty database.
    auto opened = Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!opened) return err(LibraryDbError(std::move(opened).error()));
    Connection conn = std::move(opened).value();
    if (auto r = conn.exec("PRAGMA mmap_size = 268435456;"); !r) return err(LibraryDbError(std::move(r).error()));
    return conn;
}

}  // namespace kestil::db
