// The data directory's database files, the migrating and read-only openers, and the
// one process-wide lock that serialises every write to library.db.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/data_paths.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "library/sqlite.h"

namespace kestil::db {

struct MigrationError {
    std::string message;
    // The file, not the moment, is at fault: its version is newer or invalid, or a step met a
    // damaged file or a schema it cannot bring up to date. Trying again cannot help.
    bool unusable_file = false;
    // The file's schema version is above the steps this program knows: a newer program made it.
    bool newer_file = false;
};

struct WriterLockPoisoned {};

class LibraryDbError {
public:
    using Variant = std::variant<SqliteError, MigrationError, WriterLockPoisoned>;
    LibraryDbError(SqliteError e) : v_(std::move(e)) {}
    LibraryDbError(MigrationError e) : v_(std::move(e)) {}
    LibraryDbError(WriterLockPoisoned e) : v_(e) {}

    bool is_sqlite() const { return v_.index() == 0; }
    bool is_migration() const { return v_.index() == 1; }
    bool is_writer_lock_poisoned() const { return v_.index() == 2; }
    const Variant& variant() const { return v_; }

    // The display text: the inner error's own text, or the poisoned-lock text.
    std::string display() const;
    // Opening this file again cannot succeed: it is not a database, it is damaged, or its schema
    // cannot be migrated (MigrationError::unusable_file). Busy, I/O and space errors may pass.
    bool unusable_file() const;
    // A migration refused the file because a newer program made it.
    bool newer_file() const { return is_migration() && std::get<MigrationError>(v_).newer_file; }
    // Variant name with the inner error in parentheses.
    std::string debug() const;

private:
    Variant v_;
};

inline std::string library_db_error_display(const LibraryDbError& e) { return e.display(); }

template <class T>
using DbResult = Result<T, LibraryDbError>;

// An ordered list of SQL batches; the schema version is the number applied.
using MigrationList = std::vector<std::string_view>;

// Runs the pending steps of `steps` in one transaction and sets user_version.
// Refuses a database whose version is above the list's length.
Result<void, MigrationError> migrate_to_latest(Connection& conn, const MigrationList& steps);

// The only way to open a read-write connection to library.db or thumbs.db. Its commits keep the
// write-ahead log in check with the default CheckpointPolicy.
DbResult<Connection> open_with_migrations(const std::string& path, const MigrationList& steps);
// Never creates, never migrates, never takes the writer lock.
DbResult<Connection> open_read_only(const std::string& path);

using WriterGuard = PoisonLock::Guard;

// Holding the guard is the right to write library.db. Not recursive: never open a
// database while holding it. Its place among the process's locks: userdata/lock_order.h.
WriterGuard lock_library_writer();
// Releases a poisoned guard and returns the store helpers' failure text.
std::string writer_lock_poisoned_error(WriterGuard&& guard);
// For tests and for holders that end abnormally without unwinding.
PoisonLock& library_writer_lock();

inline constexpr const char* kWriterLockPoisonedDisplay = "library database writer lock was poisoned";
inline constexpr const char* kWriterLockPoisonedStore = "library database writer lock is poisoned";

}  // namespace kestil::db
