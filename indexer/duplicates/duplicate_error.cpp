// Duplicate error kinds, their message keys and the shared constructors.
#include "indexer/duplicates/duplicate_error.h"

#include <array>

#include "common/i18n.h"

namespace kestil::duplicates {

namespace {

// Indexed by the kind's value minus one.
constexpr std::array<std::string_view, 5> kKeysFromInvalid = {
    "duplicates.failure_invalid", "duplicates.failure_stale", "duplicates.failure_unsafe",
    "duplicates.failure_sidecar", "duplicates.failure_database",
};
// The answer for values outside the table above, so a byte that matches no kind still yields a
// usable message key.
constexpr std::string_view kIoKey = "duplicates.failure_io";

}  // namespace

std::string_view failure_key(std::uint8_t kind_value) {
    // Signed arithmetic lets Cancelled (0) become -1 and fail the lower bound instead of wrapping
    // to a large index. Sidecar (4) gives index 3, "duplicates.failure_sidecar"; Io (6) gives 5,
    // one past the last entry, and falls through. The table must therefore keep the enum's order
    // from InvalidSelection to Database.
    const int index = static_cast<int>(kind_value) - 1;
    if (index >= 0 && index < static_cast<int>(kKeysFromInvalid.size())) return kKeysFromInvalid[static_cast<std::size_t>(index)];
    return kIoKey;
}

std::string_view failure_key(DuplicateErrorKind kind) { return failure_key(static_cast<std::uint8_t>(kind)); }

std::string failure_message(DuplicateErrorKind kind) { return i18n::tr(failure_key(kind)); }

DuplicateError stale_item_error(std::string_view text, std::int64_t id) {
    return DuplicateError{std::string(text) + " (id=" + std::to_string(id) + ")", DuplicateErrorKind::StaleItem};
}

DuplicateError missing_library_item_error(std::int64_t id) { return stale_item_error(kMissingLibraryItemText, id); }

DuplicateError database_error(const db::SqliteError& error) {
    return DuplicateError{error.text(), DuplicateErrorKind::Database};
}

DuplicateError library_db_open_error(const db::LibraryDbError& error) {
    return DuplicateError{error.display(), DuplicateErrorKind::Database};
}

DuplicateError io_error(std::string text) { return DuplicateError{std::move(text), DuplicateErrorKind::Io}; }

// Only the message survives: the read error's kind and errno are dropped, so an interrupted read
// also becomes Io. A caller that must tell a cancellation apart has to look at the kind before
// converting.
DuplicateError io_error(const FileReadError& error) { return io_error(error.message); }

DuplicateError sidecar_error(std::string text) { return DuplicateError{std::move(text), DuplicateErrorKind::Sidecar}; }

DuplicateError trash_error(const platform::TrashError& error) {
    // The diagnostic text and the Io kind are set for every failure; the cases below only add a
    // reason.
    DuplicateError out = io_error(error.message);
    using platform::TrashFailure;
    switch (error.reason) {
        case TrashFailure::refused_file_system: {
            // The network wording is the fallback for a refused file system that is classed as
            // neither optical nor memory. The subject is the file system here, whereas the home
            // trash cases use it as a path.
            const char* key = "trash.refused_network";
            switch (platform::trashless_file_system(error.subject)) {
                case platform::TrashlessFileSystem::optical: key = "trash.refused_optical"; break;
                case platform::TrashlessFileSystem::memory: key = "trash.refused_memory"; break;
                default: break;
            }
            out.reason = i18n::tr(key, {{"fs", error.subject}});
            break;
        }
        case TrashFailure::home_trash_linked: out.reason = i18n::tr("trash.home_trash_linked", {{"path", error.subject}}); break;
        case TrashFailure::home_trash_unusable:
            out.reason = i18n::tr("trash.home_trash_unusable", {{"path", error.subject}, {"error", error.message}});
            break;
        // The reason stays empty, which makes the item show the message of its kind.
        default: break;
    }
    return out;
}

DuplicateError detection_cancelled_error() { return DuplicateError{kDetectionCancelledText, DuplicateErrorKind::Cancelled}; }

}  // namespace kestil::duplicates
