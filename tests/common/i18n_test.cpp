// Tests for the message catalogue: its full key set, exact texts, placeholder filling, locales.
#include "common/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestil::i18n {
namespace {

// One row of the reference list. The placeholders are a set, so a row says which names a text must
// use, not their order; that each occurs just once is checked apart, by count.
struct ExpectedKey {
    const char* key;
    std::set<std::string> placeholders;
};

// Every key the catalogue must hold, with its placeholders; the general document holds all but the
// autoTags namespace, which is the auto-tag document.
const std::vector<ExpectedKey>& expected_keys() {
    // Built once, on the first call, and then shared by reference. A key added to or removed from
    // either document must be changed here too, because the catalogue test compares in both
    // directions. The section comments are for reading only: the test picks the document by the
    // "autoTags." prefix, so the "trash." rows among the duplicates belong to the general
    // document.
    static const std::vector<ExpectedKey> keys = {
    // common
    {"common.list_separator", {}},
    // options
    {"options.unsupported_schema", {"version"}},
    {"options.unsupported_skin", {}},
    {"options.unsupported_thumbnail_label", {}},
    {"options.invalid_face_threshold", {}},
    {"options.invalid_slideshow_interval", {}},
    {"options.invalid_print_sizes", {}},
    {"options.no_enabled_formats", {}},
    {"options.load_failed", {"error"}},
    {"options.invalid_locale", {}},
    // app
    {"app.small_root_reason", {}},
    {"app.regular_scan_folder", {}},
    {"app.thumbnail_labels_limit_exceeded", {"max"}},
    {"app.search_words_limit_exceeded", {"max"}},
    {"app.command_line_usage", {}},
    {"app.command_line_unknown", {"argument"}},
    {"app.command_line_bad_address", {"value"}},
    {"app.fast_index_status_unavailable", {}},
    {"app.fast_index_finished", {}},
    {"app.fast_index_fallback", {"error"}},
    {"app.fast_index_preparing", {}},
    {"app.fast_index_start_failed", {"error"}},
    {"app.face_lock_unavailable", {}},
    {"app.partial_face_analysis_failed", {"error"}},
    {"app.face_preview_extraction_failed", {"error"}},
    {"app.face_run_failed", {"error"}},
    {"app.face_save_failed", {"error"}},
    {"app.face_models_missing", {}},
    {"app.face_detection_disabled", {}},
    {"app.open_folder_failed", {"error"}},
    {"app.shutdown_in_progress", {}},
    {"app.shutdown_failed", {}},
    {"app.start_failed_title", {}},
    {"app.start_failed", {"error"}},
    {"app.database_open_failed", {"path", "reason"}},
    {"app.close", {}},
    {"app.database_newer", {}},
    {"app.folder_missing", {}},
    {"app.folder_missing_or_access_denied", {}},
    {"app.explorer_open_failed", {"error"}},
    {"app.open_media_unavailable", {}},
    {"app.media_path_unavailable", {}},
    {"app.open_media_failed", {}},
    {"app.database_write_lock_failed", {}},
    {"app.auto_tag_save_start_failed", {}},
    {"app.auto_tag_save_partial_failed", {"dir"}},
    {"app.scan_regular", {"reason"}},
    {"app.watch_start_failed", {"error"}},
    {"app.scan_failed", {"error"}},
    {"app.known_desktop", {}},
    {"app.known_pictures", {}},
    {"app.known_documents", {}},
    {"app.known_videos", {}},
    {"app.known_downloads", {}},
    {"app.watch_target_update_failed", {"error"}},
    // face
    {"face.not_image_html", {}},
    {"face.runtime_file_missing", {"path"}},
    {"face.person_name_too_long", {"max"}},
    {"face.sidecar_name_shortened", {"file", "max"}},
    {"face.sidecar_embedding_too_long", {"file", "count", "max"}},
    {"face.directml_missing", {}},
    {"face.image_decode_failed", {}},
    {"face.preview_failed_too", {"first", "preview"}},
    {"face.preview_analysis_failed_too", {"first", "second"}},
    {"face.not_image_data", {}},
    {"face.alignment_failed", {}},
    {"face.embedding_normalization_failed", {}},
    {"face.model_damaged", {"path", "reason"}},
    {"face.model_unusable", {"error", "path"}},
    // printing
    {"printing.video_unsupported", {}},
    {"printing.fetch_photo_failed", {"error"}},
    {"printing.load_edits_failed", {"error"}},
    {"printing.state_unavailable", {}},
    {"printing.prepare_failed", {"error"}},
    {"printing.invalid_pixel_data", {}},
    {"printing.jpeg_failed", {"error"}},
    // indexer
    {"indexer.photo_missing", {}},
    {"indexer.face_missing", {}},
    {"indexer.export_media_missing", {"id"}},
    {"indexer.export_edit_unreadable", {"error"}},
    {"indexer.export_folder_not_absolute", {"path"}},
    {"indexer.export_folder_not_directory", {"path"}},
    {"indexer.export_folder_create_failed", {"path", "error"}},
    {"indexer.export_folder_open_failed", {"path", "error"}},
    {"indexer.export_folder_not_writable", {"path", "error"}},
    {"indexer.export_move_unsupported", {"path"}},
    {"indexer.auto_tag_lock_broken", {}},
    {"indexer.edit_restore_failed", {"error", "path"}},
    {"indexer.edit_changed_during_scan", {"id"}},
    {"indexer.undo_history_corrupt", {}},
    {"indexer.edit_update_failed", {"id"}},
    {"indexer.thumbnail_queue_recovery_failed", {"error"}},
    {"indexer.thumbnail_builder_stopped", {}},
    {"indexer.folder_unreadable", {"folder", "error"}},
    {"indexer.disk_not_connected", {"root"}},
    {"indexer.sidecar_not_imported", {"folder", "error"}},
    {"indexer.sidecar_entries_refused", {"folder", "error"}},
    {"indexer.names_not_utf8", {"folder", "names"}},
    {"indexer.thumbnail_folder_not_registered", {}},
    {"indexer.thumbnail_folder_not_managed", {}},
    {"indexer.thumbnail_folder_queue_failed", {"error"}},
    // thumb
    {"thumb.image_decode_failed", {}},
    {"thumb.psd_invalid_header", {}},
    {"thumb.psd_size_unsupported", {}},
    {"thumb.psd_rgb_unsupported", {}},
    {"thumb.psd_dimensions_mismatch", {}},
    {"thumb.psd_safe_load_failed", {}},
    {"thumb.psd_invalid_merged_image", {}},
    // metadata
    {"metadata.make", {}},
    {"metadata.model", {}},
    {"metadata.lens", {}},
    {"metadata.focal_length", {}},
    {"metadata.focal_length_35mm", {}},
    {"metadata.aperture", {}},
    {"metadata.shutter_speed", {}},
    {"metadata.iso", {}},
    {"metadata.exposure_bias", {}},
    {"metadata.flash", {}},
    {"metadata.flash_yes", {}},
    {"metadata.flash_no", {}},
    // sidecar
    {"sidecar.corrupt_json", {}},
    {"sidecar.invalid_face_data", {}},
    {"sidecar.invalid_auto_tag_data", {}},
    {"sidecar.invalid_format", {}},
    {"sidecar.invalid_files", {}},
    {"sidecar.invalid_file_item", {}},
    {"sidecar.not_object", {}},
    {"sidecar.not_regular_file", {}},
    {"sidecar.too_large", {"limit"}},
    {"sidecar.too_deep", {"limit"}},
    {"sidecar.too_many_values", {}},
    {"sidecar.edit_refused", {"file", "error"}},
    // os
    {"os.error", {"message", "code"}},
    {"os.unknown", {}},
    {"os.EPERM", {}},
    {"os.ENOENT", {}},
    {"os.ESRCH", {}},
    {"os.EINTR", {}},
    {"os.EIO", {}},
    {"os.ENXIO", {}},
    {"os.E2BIG", {}},
    {"os.EBADF", {}},
    {"os.ECHILD", {}},
    {"os.EAGAIN", {}},
    {"os.ENOMEM", {}},
    {"os.EACCES", {}},
    {"os.EBUSY", {}},
    {"os.EEXIST", {}},
    {"os.EXDEV", {}},
    {"os.ENODEV", {}},
    {"os.ENOTDIR", {}},
    {"os.EISDIR", {}},
    {"os.EINVAL", {}},
    {"os.ENFILE", {}},
    {"os.EMFILE", {}},
    {"os.EFBIG", {}},
    {"os.ENOSPC", {}},
    {"os.EROFS", {}},
    {"os.EPIPE", {}},
    {"os.ENAMETOOLONG", {}},
    {"os.ENOSYS", {}},
    {"os.ENOTEMPTY", {}},
    {"os.ELOOP", {}},
    {"os.EPROTO", {}},
    {"os.EOPNOTSUPP", {}},
    {"os.EADDRINUSE", {}},
    {"os.ECONNRESET", {}},
    {"os.ENOTCONN", {}},
    {"os.ETIMEDOUT", {}},
    {"os.ECONNREFUSED", {}},
    {"os.EMSGSIZE", {}},
    {"os.ENOTSOCK", {}},
    // fastIndex
    {"fastIndex.pipeCreateFailed", {"error"}},
    {"fastIndex.elevationToolMissing", {"program"}},
    {"fastIndex.rootCheckFailed", {"error"}},
    {"fastIndex.folderNotMounted", {}},
    {"fastIndex.socketFolderNotFolder", {"path"}},
    {"fastIndex.socketFolderOtherOwner", {"path"}},
    {"fastIndex.socketFolderShared", {"path"}},
    {"fastIndex.elevationFailed", {}},
    {"fastIndex.pipeConnectFailed", {}},
    {"fastIndex.pipeTimeout", {}},
    {"fastIndex.helperNotAlive", {}},
    {"fastIndex.pipeBlockingFailed", {"error"}},
    {"fastIndex.helperStartFailed", {"message"}},
    {"fastIndex.responseInvalid", {}},
    {"fastIndex.sessionFinished", {}},
    {"fastIndex.enumerationUnavailable", {"message"}},
    {"fastIndex.helperArgsInvalid", {}},
    {"fastIndex.parentPidInvalid", {}},
    {"fastIndex.pipeParentCheckFailed", {"error"}},
    {"fastIndex.pipeParentMismatch", {}},
    {"fastIndex.helperAuthFailed", {}},
    {"fastIndex.helperRequestInvalid", {}},
    {"fastIndex.rootNotInCatalog", {}},
    {"fastIndex.ntfsVolumeOpenFailed", {"error"}},
    {"fastIndex.usnUnavailable", {"error"}},
    {"fastIndex.mftVolumeOpenFailed", {"error"}},
    {"fastIndex.mftStartFailed", {"error"}},
    {"fastIndex.mftReadFailed", {"error"}},
    {"fastIndex.mftPathResolveFailed", {}},
    {"fastIndex.mftCorrupt", {}},
    {"fastIndex.usnVolumeCheckFailed", {"error"}},
    {"fastIndex.usnJournalReset", {"error"}},
    {"fastIndex.usnChangedDuringScan", {}},
    {"fastIndex.usnReadFailed", {"error"}},
    {"fastIndex.usnTouchedRoot", {}},
    {"fastIndex.usnStateCheckFailed", {"error"}},
    {"fastIndex.usnNotCaughtUp", {}},
    {"fastIndex.notNtfsVolume", {}},
    {"fastIndex.volumeChanged", {}},
    {"fastIndex.volumeSyncFailed", {"error"}},
    {"fastIndex.mountPathCheckFailed", {"error"}},
    {"fastIndex.mountRootUnsupported", {}},
    {"fastIndex.localRootOnly", {}},
    {"fastIndex.ipcResponseTooLarge", {}},
    {"fastIndex.ipcFrameInvalid", {}},
    {"fastIndex.pipeClosed", {"error"}},
    {"fastIndex.helperResponseTimeout", {}},
    {"fastIndex.nonceRandomFailed", {}},
    {"fastIndex.tokenOpenFailed", {"error"}},
    {"fastIndex.tokenUserSizeFailed", {"error"}},
    {"fastIndex.tokenUserSizeInvalid", {}},
    {"fastIndex.tokenBufferAllocFailed", {"error"}},
    {"fastIndex.tokenUserQueryFailed", {"error"}},
    {"fastIndex.tokenUserReturnSizeInvalid", {}},
    {"fastIndex.sidMissing", {}},
    {"fastIndex.sidConversionFailed", {"error"}},
    {"fastIndex.sidEmpty", {}},
    {"fastIndex.sidInvalid", {"error"}},
    {"fastIndex.pipeAclCreateFailed", {"error"}},
    // shell
    {"shell.comInitFailed", {"result"}},
    {"shell.dimensionsInvalid", {}},
    {"shell.maxSizeInvalid", {}},
    {"shell.bufferAllocFailed", {"error"}},
    // duplicates
    {"duplicates.lock_failed", {}},
    {"duplicates.busy", {}},
    {"duplicates.review_failed", {}},
    {"duplicates.action_failed", {}},
    {"duplicates.not_ready", {}},
    {"duplicates.select_items", {}},
    {"duplicates.failure_invalid", {}},
    {"duplicates.failure_stale", {}},
    {"duplicates.failure_unsafe", {}},
    {"duplicates.failure_database", {}},
    {"duplicates.failure_after_trash", {}},
    {"trash.refused_network", {"fs"}},
    {"trash.refused_optical", {"fs"}},
    {"trash.refused_memory", {"fs"}},
    {"trash.home_trash_linked", {"path"}},
    {"trash.home_trash_unusable", {"path", "error"}},
    {"duplicates.failure_sidecar", {}},
    {"duplicates.failure_io", {}},
    // autoTags
    {"autoTags.stateUnavailable", {}},
    {"autoTags.alreadyRunning", {}},
    {"autoTags.preparing", {}},
    {"autoTags.selectPhotos", {}},
    {"autoTags.modelRequired", {}},
    {"autoTags.scanning", {}},
    {"autoTags.queryLength", {}},
    {"autoTags.searchBusy", {}},
    {"autoTags.searchModelRequired", {}},
    {"autoTags.searchLoadingModel", {}},
    {"autoTags.searchComplete", {"count"}},
    {"autoTags.modelReady", {}},
    {"autoTags.setupStopped", {}},
    {"autoTags.setupComplete", {}},
    {"autoTags.downloadingModel", {}},
    {"autoTags.testingModel", {}},
    {"autoTags.settingUpModel", {}},
    {"autoTags.scanStopped", {}},
    {"autoTags.scanFailures", {"count"}},
    {"autoTags.scanFailuresAndSkipped", {"failed", "skipped"}},
    {"autoTags.scanSkipped", {"count"}},
    {"autoTags.scanSkippedAndSidecarWarning", {"count", "skipped"}},
    {"autoTags.sidecarWarning", {"count"}},
    {"autoTags.scanComplete", {}},
    {"autoTags.notImagesSkipped", {"count"}},
    {"autoTags.scanQueue", {"count"}},
    {"autoTags.scanningPhoto", {"filename"}},
    {"autoTags.memoryError", {}},
    {"autoTags.diskSpaceError", {}},
    {"autoTags.networkError", {}},
    {"autoTags.accessDenied", {}},
    {"autoTags.pythonUnsupported", {"version"}},
    {"autoTags.pythonMissing", {}},
    {"autoTags.workerMissing", {"path"}},
    {"autoTags.genericFailure", {}},
    {"autoTags.downloadingAndTesting", {}},
    {"autoTags.smokeTestInvalid", {}},
    {"autoTags.photoScanFailed", {"filename"}},
    {"autoTags.sidecarSaveFailed", {"error"}},
    // Ours: a missing model source, the log to look in, and a sidecar entry that cannot be imported.
    {"autoTags.modelSourceMissing", {}},
    {"autoTags.modelSourceIncomplete", {"folder", "file"}},
    {"autoTags.seeLog", {"path"}},
    {"autoTags.import.failed", {"file", "error"}},
    {"autoTags.import.badModelKey", {}},
    {"autoTags.import.badRevision", {"revision"}},
    {"autoTags.import.badScore", {"concept"}},
    {"autoTags.import.unknownConcept", {"concept"}},
    {"autoTags.import.repeatedConcept", {"concept"}},
    };
    return keys;
}

// Placeholder names in the order they appear, found the way translation finds them.
std::multiset<std::string> placeholders_in(std::string_view text) {
    // A multiset keeps repeated names, which a set would hide. The catalogue test relies on that
    // to notice a text that uses the same placeholder twice.
    std::multiset<std::string> names;
    std::size_t pos = 0;
    while ((pos = text.find('{', pos)) != std::string_view::npos) {
        const std::size_t close = text.find('}', pos + 1);
        // An opening brace that is never closed ends the scan, and the rest of the text counts as
        // plain words.
        if (close == std::string_view::npos) break;
        // The name runs from the first opening brace to the next closing one, whatever lies
        // between. For "{{a}}" the brace is at 0 and the close at 3, so the name is "{a"; the scan
        // goes on at 4 and finds nothing more.
        names.insert(std::string(text.substr(pos + 1, close - pos - 1)));
        pos = close + 1;
    }
    return names;
}

// Reads one document into a table of its own. The check is an EXPECT because a fatal ASSERT cannot
// be used in a function that returns a value; after a failed parse the caller still gets the table
// as it stands, and its own checks then report the absent keys.
detail::MessageTable parse_document(std::string_view document) {
    detail::MessageTable table;
    auto parsed = detail::parse_localization(table, document);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return table;
}

// Every test that changes the process locale puts Japanese back.
class ProcessLocale : public ::testing::Test {
protected:
    // The locale belongs to the whole process and would leak into later tests. GoogleTest runs
    // TearDown even when an ASSERT ended the test body early, so the locale is put back in that
    // case as well.
    void TearDown() override { ASSERT_TRUE(set_locale("ja").ok()); }
};

// Must stay first in this file: nothing has set the locale yet when the suite runs in one process.
TEST(I18nStart, ProcessLocaleStartsJapanese) {
    // Only reads, never sets. Later in the run Japanese could just as well be what the
    // ProcessLocale fixture restored, so this proves the starting value only while no earlier call
    // has changed it.
    EXPECT_EQ(process_locale(), Locale::Japanese);
    EXPECT_EQ(process_locale_code(), "ja");
    EXPECT_EQ(tr("app.known_desktop"), "デスクトップ");
}

TEST(I18nCatalogue, DocumentsHoldExactlyTheExpectedKeysWithMatchingPlaceholders) {
    // The two documents are parsed apart because the merged table no longer shows which of them a
    // key came from.
    const detail::MessageTable general = parse_document(detail::general_document());
    const detail::MessageTable auto_tags = parse_document(detail::auto_tag_document());

    std::set<std::string> expected;
    for (const ExpectedKey& e : expected_keys()) {
        SCOPED_TRACE(e.key);
        // insert() reports false for a key that is already present. A duplicate row would
        // otherwise go unnoticed, since the set would simply absorb it.
        EXPECT_TRUE(expected.insert(e.key).second) << "listed twice";
        const std::string key = e.key;
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // "autoTags.preparing" passes, and a key with that text further in would not.
        const bool auto_tag_key = key.rfind("autoTags.", 0) == 0;
        const detail::MessageTable& home = auto_tag_key ? auto_tags : general;
        const detail::MessageTable& other = auto_tag_key ? general : auto_tags;
        // Checked before the lookup in the right document, so a misplaced key is reported here
        // first and then as missing below.
        EXPECT_EQ(other.count(key), 0u) << "key in the wrong document";
        const auto entry = home.find(key);
        // Fatal, because the lines below dereference the iterator. One missing key therefore ends
        // the test, and the rows after it are not checked in that run.
        ASSERT_NE(entry, home.end()) << "missing";
        // Exactly two entries, together with the two lookups below, leaves no room for a third
        // language. The parser itself accepts any code, so this is where an extra one in the
        // shipped texts shows up.
        ASSERT_EQ(entry->second.size(), 2u) << "entry must hold exactly ja and en";
        for (const char* code : {"ja", "en"}) {
            SCOPED_TRACE(code);
            const auto text = entry->second.find(code);
            ASSERT_NE(text, entry->second.end());
            EXPECT_FALSE(text->second.empty());
            const std::multiset<std::string> found = placeholders_in(text->second);
            // Turning the names into a set first compares which placeholders are used and leaves
            // repeats aside. Both languages are held to the same list, so a translation cannot
            // drop or rename an argument that the other one shows.
            EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), e.placeholders) << text->second;
            // Catches what the set comparison cannot: a text with {count} twice gives the set
            // {count}, which matches, but two names found against one expected.
            EXPECT_EQ(found.size(), e.placeholders.size()) << "placeholder repeated: " << text->second;
        }
    }
    // Every listed key lives in exactly one of the two documents.
    EXPECT_EQ(general.size() + auto_tags.size(), expected.size());

    // No key beyond the list, in either document or in the merged catalogue.
    for (const auto* table : {&general, &auto_tags, &detail::message_table()}) {
        // Looks from the tables back to the list, the opposite direction of the loop above.
        // Without it an unlisted key would show only as a wrong total, with no name to search for.
        for (const auto& [key, texts] : *table) EXPECT_EQ(expected.count(key), 1u) << "unexpected key " << key;
    }
    // No table key lies outside the list, so equal sizes mean the merged catalogue holds the same
    // keys as the list and lost none in the merge.
    EXPECT_EQ(detail::message_table().size(), expected.size());
    const std::vector<std::string> keys = all_keys();
    // Comparing as sets leaves the order of all_keys() open, and a key returned twice would not be
    // noticed here.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
    EXPECT_TRUE(has_key("app.scan_failed"));
    // Differs from the key above by one capital letter: lookup is case-sensitive.
    EXPECT_FALSE(has_key("app.Scan_failed"));
}

// A key with its full text in both languages, placeholders left unfilled.
struct ExactText {
    const char* key;
    const char* ja;
    const char* en;
};

TEST(I18nCatalogue, ExactTexts) {
    // Wording pinned character by character, so a change to one of these texts in the catalogue
    // has to be repeated here. The first row matters beyond its wording: the Japanese separator is
    // a single mark with no space after it, while the English one is a comma and a space, so code
    // that joins lists must not add a space of its own.
    const ExactText cases[] = {
        {"common.list_separator", "\u3001", ", "},
        {"app.scan_failed", "走査に失敗しました: {error}", "Scan failed: {error}"},
        {"app.shutdown_failed", "終了準備を完了できませんでした。もう一度お試しください。",
         "Could not finish preparing to close. Please try again."},
        {"app.shutdown_in_progress", "アプリ終了の準備中です", "The app is preparing to close."},
        {"options.load_failed", "設定を読み込めませんでした。既定値で表示します: {error}",
         "Could not load settings. Using defaults: {error}"},
        {"app.face_preview_extraction_failed",
         "この写真のプレビューを生成できませんでした。画像形式への対応状況や必要なコーデックを確認してください。診断情報: {error}",
         "Could not generate a preview for this photo. Check support for the image format and any required "
         "codec. Diagnostic details: {error}"},
        {"app.explorer_open_failed", "ファイルマネージャーで表示できませんでした: {error}", "The file manager could not show it: {error}"},
        {"indexer.edit_restore_failed",
         "DB更新に失敗し、サイドカーの旧補正も復元できませんでした。再走査が必要です（{path}）: {error}",
         "The database update failed, and the previous edits could not be restored from the sidecar. A rescan is "
         "needed ({path}): {error}"},
        {"metadata.flash_no", "なし", "No"},
        {"metadata.focal_length_35mm", "35mm 換算", "35mm equivalent"},
        {"sidecar.corrupt_json", "サイドカー JSON が壊れています", "The sidecar JSON is corrupted."},
        {"duplicates.failure_after_trash",
         "ゴミ箱への移動は完了しましたが、ライブラリ情報を更新できませんでした。ライブラリを再読み込みしてください。",
         "The item was moved to the Trash, but the library could not be updated. Refresh the library."},
        {"autoTags.pythonMissing",
         "Pythonが見つかりません。Python 3.10〜3.14をインストールして再試行してください（実機確認済みは3.12）。"
         "ORMELA_AUTO_TAG_PYTHONで実行ファイルを指定することもできます",
         "Python was not found. Install Python 3.10–3.14 and try again (3.12 has been verified). You can also set "
         "ORMELA_AUTO_TAG_PYTHON to the executable path"},
        {"autoTags.scanFailuresAndSkipped",
         "{failed}枚の写真でタグ付けに失敗し、見つからない{skipped}枚をスキップしました。もう一度開始すると失敗分を再試行します",
         "Tagging failed for {failed} photos and skipped {skipped} missing photos. Start again to retry failed photos"},
        // The count is of folders whose sidecar could not be written, one per folder.
        {"autoTags.sidecarWarning",
         "候補はこのパソコンに保存しましたが、{count}個のフォルダへ保存できませんでした。書き込み権限と空き容量を確認してください",
         "Suggestions were saved on this PC, but could not be written to the folders (folders affected: {count}). Check write access and free space"},
        {"autoTags.scanSkippedAndSidecarWarning",
         "見つからない写真{skipped}枚をスキップしました。候補はこのパソコンに保存しましたが、{count}個のフォルダへ保存できませんでした",
         "Skipped {skipped} missing photos. Suggestions were saved on this PC, but could not be written to the folders (folders affected: {count})"},
    };
    for (const ExactText& c : cases) {
        SCOPED_TRACE(c.key);
        // No arguments are passed, so placeholders come back as written and the expected texts can
        // keep {error} and the like.
        EXPECT_EQ(translate("ja", c.key), c.ja);
        EXPECT_EQ(translate("en", c.key), c.en);
    }
}

// The program runs on Linux: no text names a part of another system (its file browser, its
// bin, its runtime libraries, its pipes and security tokens) where this one has its own.
TEST(I18nCatalogue, NoTextNamesAnotherSystem) {
    // These are plain, case-sensitive substrings. "SID" therefore does not hit "sidecar", and the
    // space in "COM " keeps it from matching longer words in capitals. The Japanese word for the
    // bin is listed in its hiragana spelling, so the katakana spelling used by
    // duplicates.failure_after_trash passes.
    const char* const foreign[] = {"Windows",     "Explorer",       "Recycle Bin", "ごみ箱",    "エクスプローラー",
                                   "ONNX Runtime", "DLL",           "py launcher", "EmbeddingGemma", "named pipe",
                                   "TokenUser",   "SID",            "COM "};
    for (const auto& [key, texts] : detail::message_table()) {
        for (const auto& [code, text] : texts) {
            for (const char* word : foreign) {
                // Only the texts are searched, never the keys, so a key such as
                // app.explorer_open_failed may keep its name while its text speaks of the file
                // manager.
                EXPECT_EQ(text.find(word), std::string::npos) << key << " (" << code << "): " << text;
            }
        }
    }
}

// One call of translate() with its outcome. The argument list is a vector, so each row can have
// its own length, including none.
struct FillCase {
    const char* what;
    const char* locale;
    const char* key;
    std::vector<Arg> args;
    std::string expected;
};

TEST(I18nTranslate, FillsPlaceholders) {
    // Arguments are matched by exact name, so their order does not matter and unused ones do no
    // harm. A placeholder with no match stays visible with its braces, which keeps a forgotten
    // argument from silently leaving a gap; an argument that is present but empty does fill its
    // place with nothing. In the row where skipped is "{count}", that value is copied out as it is
    // and only the placeholder of the text itself becomes 7.
    const FillCase cases[] = {
        {"one placeholder", "en", "app.scan_failed", {{"error", "disk gone"}}, "Scan failed: disk gone"},
        {"same value in Japanese", "ja", "app.scan_failed", {{"error", "disk gone"}}, "走査に失敗しました: disk gone"},
        {"missing argument stays as written", "en", "app.scan_failed", {}, "Scan failed: {error}"},
        {"argument of another name stays as written", "en", "app.scan_failed", {{"err", "x"}},
         "Scan failed: {error}"},
        {"argument the text does not name is ignored", "en", "app.shutdown_failed", {{"error", "a; b"}},
         "Could not finish preparing to close. Please try again."},
        {"names are case-sensitive", "en", "app.scan_failed", {{"Error", "x"}}, "Scan failed: {error}"},
        {"two placeholders, caller order", "en", "indexer.edit_restore_failed", {{"path", "/p"}, {"error", "E"}},
         "The database update failed, and the previous edits could not be restored from the sidecar. A rescan is "
         "needed (/p): E"},
        {"two placeholders, other order", "en", "indexer.edit_restore_failed", {{"error", "E"}, {"path", "/p"}},
         "The database update failed, and the previous edits could not be restored from the sidecar. A rescan is "
         "needed (/p): E"},
        {"two placeholders in Japanese", "ja", "autoTags.scanFailuresAndSkipped", {{"skipped", "2"}, {"failed", "5"}},
         "5枚の写真でタグ付けに失敗し、見つからない2枚をスキップしました。もう一度開始すると失敗分を再試行します"},
        {"only one of two given", "en", "autoTags.scanSkippedAndSidecarWarning", {{"count", "3"}},
         "Skipped {skipped} missing photos. Suggestions were saved on this PC, but could not be written to the "
         "folders (folders affected: 3)"},
        {"a value is never scanned for placeholders", "en", "autoTags.scanSkippedAndSidecarWarning",
         {{"skipped", "{count}"}, {"count", "7"}},
         "Skipped {count} missing photos. Suggestions were saved on this PC, but could not be written to the "
         "folders (folders affected: 7)"},
        {"first argument of a name wins", "en", "autoTags.scanQueue", {{"count", "1"}, {"count", "2"}},
         "Scanning 1 photos in order"},
        {"empty value", "en", "app.scan_failed", {{"error", ""}}, "Scan failed: "},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows differ in length at run time, so the vector is passed as a span and not as a
        // braced list.
        EXPECT_EQ(translate(c.locale, c.key, std::span<const Arg>(c.args)), c.expected);
    }
}

// Like FillCase, but the text is given directly, with no key or locale, so brace patterns can be
// tried that no real message has.
struct RawFillCase {
    const char* text;
    std::vector<Arg> args;
    const char* expected;
};

// The filling rules on texts the catalogue does not contain.
TEST(I18nTranslate, PlaceholderScanning) {
    // A name ends at the first closing brace after the opening one. In "nested {{a}}" it is "{a",
    // so an argument named "a" does not match and the text stays whole, while one named "{a"
    // replaces the first four characters and leaves the last brace: "y}". The name between "{}" is
    // empty, so only an argument with an empty name fills it. A closing brace with no opening one
    // before it is ordinary text.
    const RawFillCase cases[] = {
        {"{a} and {a} again", {{"a", "x"}}, "x and x again"},
        {"{a}{b}{a}", {{"b", "B"}, {"a", "A"}}, "ABA"},
        {"open { without close", {{"a", "x"}}, "open { without close"},
        {"{a} then open {a", {{"a", "x"}}, "x then open {a"},
        {"empty {} stays", {{"a", "x"}}, "empty {} stays"},
        {"empty {} filled", {{"", "E"}}, "empty E filled"},
        {"nested {{a}}", {{"a", "x"}}, "nested {{a}}"},
        {"nested {{a}}", {{"{a", "y"}}, "nested y}"},
        {"close } first {a}", {{"a", "x"}}, "close } first x"},
        {"no placeholders", {{"a", "x"}}, "no placeholders"},
        {"", {{"a", "x"}}, ""},
        {"value longer than its placeholder: {a}!", {{"a", std::string_view("a long value")}},
         "value longer than its placeholder: a long value!"},
    };
    for (const RawFillCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Goes to the filling step itself, below the key and locale lookup, so a failure here
        // points at the scan and not at the catalogue.
        EXPECT_EQ(detail::fill_placeholders(c.text, c.args), c.expected);
    }
}

TEST(I18nTranslate, UnsupportedLocaleOrMissingKeyYieldsTheKey) {
    // A locale must be exactly "ja" or "en": capitals, prefixes, region suffixes and longer words
    // are all refused. The last entry needs its explicit length, because a plain literal would end
    // at the NUL and become the valid code "ja"; with it, the extra byte counts.
    const std::string_view bad_locales[] = {"fr", "EN", "JA", "Ja", "j", "e", "", "en-US", "ja_JP", "jaa",
                                            std::string_view("ja\0", 3)};
    for (std::string_view locale : bad_locales) {
        SCOPED_TRACE(std::string(locale));
        // The key exists in both languages, yet an unknown locale does not fall back to either of
        // them. The caller gets the bare key, and the argument is dropped.
        EXPECT_EQ(translate(locale, "app.scan_failed", {{"error", "x"}}), "app.scan_failed");
    }
    for (const char* locale : {"ja", "en"}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(translate(locale, "app.no_such_key", {{"error", "x"}}), "app.no_such_key");
        EXPECT_EQ(translate(locale, "APP.SCAN_FAILED"), "APP.SCAN_FAILED");
        EXPECT_EQ(translate(locale, ""), "");
        // The key is itself shaped like a placeholder and a matching argument is given, so the
        // result would be "x" if the fallback went through the filling step.
        EXPECT_EQ(translate(locale, "{error}", {{"error", "x"}}), "{error}");  // a key is never filled
    }
}

TEST_F(ProcessLocale, SetLocaleSwitchesLanguageAndRejectsOtherCodes) {
    // Fatal, because the rejections below must start from English to show that a refused code
    // leaves the locale alone.
    ASSERT_TRUE(set_locale("en").ok());
    EXPECT_EQ(process_locale(), Locale::English);
    EXPECT_EQ(process_locale_code(), "en");
    EXPECT_EQ(tr("app.scan_failed", {{"error", "x"}}), "Scan failed: x");

    // None of these is trimmed, lower-cased or cut at the region. "JA" and " ja" are the telling
    // ones: a lenient match would switch to Japanese, and both checks in the loop would see it.
    for (std::string_view code : {"JA", "EN", "", "ja-JP", "fr", "j", " ja"}) {
        SCOPED_TRACE(std::string(code));
        EXPECT_FALSE(set_locale(code).ok());
        EXPECT_EQ(process_locale(), Locale::English);
        // Asks for a text as well as the locale value, so the state that tr() uses is shown to be
        // unchanged too.
        EXPECT_EQ(tr("app.known_pictures"), "Pictures");
    }

    ASSERT_TRUE(set_locale("ja").ok());
    EXPECT_EQ(process_locale(), Locale::Japanese);
    EXPECT_EQ(tr("app.known_pictures"), "画像");
    // The same rule from the other side: with Japanese active, "EN" must not bring English back.
    // In the loop above it could not have shown this, as English was already set.
    EXPECT_FALSE(set_locale("EN").ok());
    EXPECT_EQ(tr("app.known_pictures"), "画像");
}

TEST_F(ProcessLocale, DynamicArgumentListsUseTheProcessLocale) {
    ASSERT_TRUE(set_locale("en").ok());
    // The list is built at run time, as a caller does when the number of arguments is not known
    // beforehand; tr() takes it as readily as a braced list.
    std::vector<Arg> args;
    args.push_back({"dir", "/photos/2024"});
    // The placeholder opens the English text, so the filled value comes first, with nothing in
    // front of it.
    EXPECT_EQ(tr("app.auto_tag_save_partial_failed", args),
              "/photos/2024: The results were saved on this computer, but could not be saved to the folder.");
}

TEST(I18nLocale, CodesRoundTrip) {
    EXPECT_EQ(locale_code(Locale::Japanese), "ja");
    EXPECT_EQ(locale_code(Locale::English), "en");
    EXPECT_EQ(locale_from_code("ja"), Locale::Japanese);
    EXPECT_EQ(locale_from_code("en"), Locale::English);
    // An unknown code gives an empty result, not a default language, so the caller has to decide
    // what to do with it.
    EXPECT_EQ(locale_from_code("En"), std::nullopt);
}

// "a" joined with "b" by the locale's list separator.
std::string joined_by_separator(const char* locale) {
    // The separator is asked for by locale and not through tr(), so the result does not depend on
    // the process locale and the test needs no fixture.
    std::string text = "a";
    text.append(translate(locale, "common.list_separator")).append("b");
    return text;
}

TEST(I18nCatalogue, ListSeparatorJoinsErrors) {
    // The joined list goes in as one argument. It is a temporary that lives until the end of the
    // full expression, so it is still there while translate() reads it, and the result is kept in
    // a string of its own. List and message are asked for in the same locale; mixing them would
    // put the wrong separator in the sentence.
    const std::string ja = translate("ja", "app.watch_target_update_failed", {{"error", joined_by_separator("ja")}});
    EXPECT_EQ(ja, "監視先の更新に失敗しました: a、b");
    const std::string en = translate("en", "app.watch_target_update_failed", {{"error", joined_by_separator("en")}});
    EXPECT_EQ(en, "Could not update monitored folders: a, b");
}

// A document that must be refused, with the start of the message it must give.
struct ParseCase {
    const char* what;
    const char* document;
    const char* error_prefix;
};

TEST(I18nCatalogue, DocumentChecks) {
    // The rows go from the outside in: the text as JSON, the root, an entry, then a value. A null
    // value is refused like a number and is not taken as a translation left out; to leave one out,
    // a document omits the code.
    const ParseCase cases[] = {
        {"not JSON", "{\"a.b\": ", "localization JSON must be valid: "},
        {"root is an array", "[]", "localization root must be an object"},
        {"root is a string", "\"x\"", "localization root must be an object"},
        {"entry is a string", "{\"a.b\": \"x\"}", "localization entry must be an object"},
        {"value is a number", "{\"a.b\": {\"ja\": 1}}", "localization values must be strings"},
        {"value is null", "{\"a.b\": {\"en\": null}}", "localization values must be strings"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh table for each row, so nothing an earlier document may have stored can affect
        // the next one.
        detail::MessageTable table;
        auto parsed = detail::parse_localization(table, c.document);
        ASSERT_FALSE(parsed.ok());
        // Only the start is compared, because for broken JSON the rest is the parser's own
        // wording, which may change with the library.
        EXPECT_EQ(parsed.error().rfind(c.error_prefix, 0), 0u) << parsed.error();
    }
    // The parser's own description follows the fixed prefix.
    detail::MessageTable table;
    auto parsed = detail::parse_localization(table, "{,}");
    ASSERT_FALSE(parsed.ok());
    // Checks that something follows the prefix without fixing what it says.
    EXPECT_GT(parsed.error().size(), std::string("localization JSON must be valid: ").size());
}

TEST(I18nCatalogue, LaterDocumentReplacesOnlyTheTextsItGives) {
    detail::MessageTable table;
    // Both calls add to the same table, and merging goes by single text, not by whole entry. After
    // the second one a.b still has J1 from the first, E2 has replaced E1, and "fr" is new. a.c,
    // which the second document does not name, keeps its one text, so two keys remain.
    ASSERT_TRUE(detail::parse_localization(table, R"({"a.b": {"ja": "J1", "en": "E1"}, "a.c": {"ja": "C"}})").ok());
    ASSERT_TRUE(detail::parse_localization(table, R"({"a.b": {"en": "E2", "fr": "F"}})").ok());
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("a.b").at("ja"), "J1");
    EXPECT_EQ(table.at("a.b").at("en"), "E2");
    // The parser keeps codes that are no Locale. It is the catalogue test that holds the shipped
    // documents to two languages.
    EXPECT_EQ(table.at("a.b").at("fr"), "F");
    EXPECT_EQ(table.at("a.c").size(), 1u);
}

TEST(I18nTranslate, ConcurrentTranslationsSeeOneCatalogue) {
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<const detail::MessageTable*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                // The locale is named in the call, so the process locale plays no part and threads
                // can use both languages at once. The threads share the counter, hence the atomic.
                // When this test runs alone in its process, these calls are also the first use of
                // the catalogue, made by several threads together.
                if (translate("en", "app.scan_failed", {{"error", "x"}}) != "Scan failed: x") ++wrong;
                if (translate("ja", "metadata.iso") != "ISO") ++wrong;
            }
            seen[i] = &detail::message_table();
        });
    }
    // Joining before the checks makes the slots written by the threads visible here; reading them
    // earlier would be a data race.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Compares addresses, not contents: two equal tables built by different threads would still
    // fail.
    for (const auto* table : seen) EXPECT_EQ(table, seen.front());
}

}  // namespace
}  // namespace kestil::i18n
