// The one error value of the duplicate review: a kind that decides which message a failed item
// shows, and a diagnostic text that stays in the back end (it never reaches a reply or the page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "indexer/duplicates/file_reads.h"
#include "library/db.h"
#include "library/sqlite.h"
#include "platform/desktop/trash/trash_mover.h"

namespace kestil::duplicates {

// Stored and compared as the byte.
enum class DuplicateErrorKind : std::uint8_t {
    Cancelled = 0,
    InvalidSelection = 1,
    StaleItem = 2,
    UnsafePath = 3,
    Sidecar = 4,
    Database = 5,
    Io = 6,
};

struct DuplicateError {
    std::string message;
    DuplicateErrorKind kind = DuplicateErrorKind::Io;
    // A translated text that says why the item failed, shown instead of its kind's message; empty
    // for most errors, whose kind says enough.
    std::string reason{};
};

template <class T>
using DuplicateResult = Result<T, DuplicateError>;

// The message key of a failed item: InvalidSelection, StaleItem, UnsafePath, Sidecar and
// Database have their own keys; every other value (Cancelled, Io) gives "duplicates.failure_io".
std::string_view failure_key(DuplicateErrorKind kind);
std::string_view failure_key(std::uint8_t kind_value);

// The key of items already moved to the Trash whose rows could not be removed; it has no kind.
inline constexpr std::string_view kFailureAfterTrashKey = "duplicates.failure_after_trash";

// The failed item's message: failure_key translated in the process locale, without parameters.
std::string failure_message(DuplicateErrorKind kind);

inline constexpr const char* kUnsafeFileNameText = "ファイル名が不正です";
inline constexpr const char* kMissingLibraryItemText = "ライブラリ項目がありません";
inline constexpr const char* kDetectionCancelledText = "検出をキャンセルしました";

// StaleItem: text, then " (id=", the id in decimal and ")".
DuplicateError stale_item_error(std::string_view text, std::int64_t id);
// StaleItem: "ライブラリ項目がありません (id=<id>)".
DuplicateError missing_library_item_error(std::int64_t id);
// Database: the SQLite layer's text.
DuplicateError database_error(const db::SqliteError& error);
// Database: the display text of a LibraryDbError (SQLite, migration or poisoned writer lock).
DuplicateError library_db_open_error(const db::LibraryDbError& error);
// Io: the text of an operating-system error or of a failed duplicate read.
DuplicateError io_error(std::string text);
DuplicateError io_error(const FileReadError& error);
// Sidecar: the display text of a sidecar reader or writer error.
DuplicateError sidecar_error(std::string text);
// Io: a Trash move that failed; the file systems the Trash refuses and an unsafe home trash get a
// translated reason, the other failures the plain Io message.
DuplicateError trash_error(const platform::TrashError& error);
// Cancelled: "検出をキャンセルしました".
DuplicateError detection_cancelled_error();

}  // namespace kestil::duplicates
