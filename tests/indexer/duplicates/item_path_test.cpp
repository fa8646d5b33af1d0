// Item paths from a stored folder and file name, and the duplicate error values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/i18n.h"
#include "indexer/duplicates/action_outcome.h"
#include "indexer/duplicates/item_path.h"

namespace kestil::duplicates {
namespace {

TEST(ResolveItemPath, UnsafeNamesAreRefused) {
    const std::string names[] = {"", ".", "..", "a/b", "/etc/passwd", "../x", "x/", std::string("a\0b", 3)};
    for (const auto& name : names) {
        auto r = resolve_item_path("/photos", name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().kind, DuplicateErrorKind::UnsafePath) << name;
        EXPECT_EQ(r.error().message, kUnsafeFileNameText);
        EXPECT_EQ(failure_key(r.error().kind), "duplicates.failure_unsafe");
    }
}

TEST(ResolveItemPath, PlainNamesJoinTheAbsoluteFolder) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        std::string folder, name, want;
    } cases[] = {
        {"/photos", "photo.jpg", "/photos/photo.jpg"},
        {"/photos/", "photo.jpg", "/photos/photo.jpg"},
        {"//photos/./2024//", "photo.jpg", "/photos/2024/photo.jpg"},
        {"/", "photo.jpg", "/photo.jpg"},
        // Only "/" separates: a backslash, a colon or a leading dot are name bytes.
        {"/photos", "a\\b.jpg", "/photos/a\\b.jpg"},
        {"/photos", "C:x", "/photos/C:x"},
        {"/photos", "...", "/photos/..."},
        {"/photos", ".hidden", "/photos/.hidden"},
        {"album", "p.jpg", std::string(cwd) + "/album/p.jpg"},
    };
    for (const auto& c : cases) {
        auto r = resolve_item_path(c.folder, c.name);
        ASSERT_TRUE(r.ok()) << c.folder << " + " << c.name << ": " << r.error().message;
        EXPECT_EQ(*r, c.want);
    }
}

TEST(ResolveItemPath, FolderThatCannotBeMadeAbsoluteIsAnIoError) {
    for (std::string folder : {std::string(), std::string("/a\0b", 4), std::string("/bad\xff")}) {
        auto r = resolve_item_path(folder, "p.jpg");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, DuplicateErrorKind::Io);
        EXPECT_EQ(failure_key(r.error().kind), "duplicates.failure_io");
    }
}

TEST(DuplicateError, KindsMapToFailureKeys) {
    struct Case {
        std::uint8_t value;
        const char* key;
    } cases[] = {
        {0, "duplicates.failure_io"},       {1, "duplicates.failure_invalid"}, {2, "duplicates.failure_stale"},
        {3, "duplicates.failure_unsafe"},   {4, "duplicates.failure_sidecar"}, {5, "duplicates.failure_database"},
        {6, "duplicates.failure_io"},       {7, "duplicates.failure_io"},      {255, "duplicates.failure_io"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_key(c.value), c.key) << int(c.value);
    EXPECT_EQ(failure_key(DuplicateErrorKind::Cancelled), failure_key(DuplicateErrorKind::Io));
    for (std::uint8_t v = 0; v <= 6; ++v) EXPECT_TRUE(i18n::has_key(failure_key(v))) << int(v);
    EXPECT_TRUE(i18n::has_key(kFailureAfterTrashKey));
}

TEST(DuplicateError, ConstructorsAndMessages) {
    auto missing = missing_library_item_error(42);
    EXPECT_EQ(missing.kind, DuplicateErrorKind::StaleItem);
    EXPECT_EQ(missing.message, "ライブラリ項目がありません (id=42)");
    EXPECT_EQ(stale_item_error("管理対象外の項目です", -3).message, "管理対象外の項目です (id=-3)");
    EXPECT_EQ(detection_cancelled_error().kind, DuplicateErrorKind::Cancelled);
    EXPECT_EQ(detection_cancelled_error().message, "検出をキャンセルしました");
    EXPECT_EQ(database_error(db::SqliteError{1, "no such table: media"}).kind, DuplicateErrorKind::Database);
    auto poisoned = library_db_open_error(db::LibraryDbError(db::WriterLockPoisoned{}));
    EXPECT_EQ(poisoned.kind, DuplicateErrorKind::Database);
    EXPECT_EQ(poisoned.message, "library database writer lock was poisoned");
    EXPECT_EQ(io_error(FileReadError{FileReadError::Kind::other, 2, "gone"}).kind, DuplicateErrorKind::Io);
    EXPECT_EQ(sidecar_error("bad json").kind, DuplicateErrorKind::Sidecar);

    // The failed item shows the key's text in the process locale, never the error's own text.
    ASSERT_TRUE(i18n::set_locale("en").ok());
    EXPECT_EQ(failure_message(DuplicateErrorKind::StaleItem), "The file or keeper changed. Run duplicate review again.");
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    EXPECT_EQ(failure_message(DuplicateErrorKind::Io), "項目を処理できませんでした。ライブラリの項目は削除していません。");
}

// A Trash move that is refused for a reason the user can act on says that reason, in the current
// language; other failures keep the plain message of their kind.
TEST(DuplicateError, TrashRefusalsSayWhy) {
    using platform::TrashFailure;
    struct Case {
        TrashFailure reason;
        const char* subject;
        const char* key;  // empty: the kind's message
        std::string_view ja_part, en_part;
    } cases[] = {
        {TrashFailure::refused_file_system, "tmpfs", "trash.refused_memory", "メモリ上", "memory-backed"},
        {TrashFailure::refused_file_system, "nfs4", "trash.refused_network", "ネットワーク", "network share"},
        {TrashFailure::refused_file_system, "iso9660", "trash.refused_optical", "光ディスク", "optical disc"},
        {TrashFailure::home_trash_linked, "/home/u/.local/share/Trash", "trash.home_trash_linked", "シンボリックリンク",
         "symbolic link"},
        {TrashFailure::home_trash_unusable, "/home/u/.local/share/Trash", "trash.home_trash_unusable", "使えない",
         "cannot be used"},
        {TrashFailure::move_failed, "", "", "", ""},
        {TrashFailure::no_trash, "", "", "", ""},
    };
    for (const char* locale : {"ja", "en"}) {
        ASSERT_TRUE(i18n::set_locale(locale).ok());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.key);
            const platform::TrashError error{c.reason, "diagnostic", c.subject};
            const DuplicateError e = trash_error(error);
            EXPECT_EQ(e.kind, DuplicateErrorKind::Io);
            EXPECT_EQ(e.message, "diagnostic");
            const FailedItem item = failed_item(7, e);
            if (*c.key == '\0') {
                EXPECT_EQ(item.message, failure_message(DuplicateErrorKind::Io));
                continue;
            }
            EXPECT_TRUE(i18n::has_key(c.key));
            EXPECT_NE(item.message.find(std::string(locale) == "ja" ? c.ja_part : c.en_part), std::string::npos)
                << item.message;
            EXPECT_NE(item.message.find(c.subject), std::string::npos) << item.message;
        }
    }
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

}  // namespace
}  // namespace kestil::duplicates
