// Sorting failure texts into kinds, their canonical texts and the user's messages.
#include <gtest/gtest.h>

#include "analysis/tags/runtime/auto_tag_errors.h"
#include "common/i18n.h"

using namespace kestil;
using namespace kestil::tags;
using Tag = AutoTagErrorKindTag;

namespace {

// Sets the locale of the whole process for one scope. The destructor sets "ja" and not the locale
// found at the start, so guards must follow one another and not be nested. The constructor uses
// EXPECT because a fatal gtest assertion cannot be used in a constructor.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* code) { EXPECT_TRUE(i18n::set_locale(code).ok()); }
    ~LocaleGuard() { (void)i18n::set_locale("ja"); }
};

}  // namespace

TEST(AutoTagErrors, TextsSortIntoTheirKinds) {
    struct Case {
        std::string text;
        Tag tag;
        // The detail cut out of the text, such as a version or a path. It stays empty for kinds
        // that have none.
        std::string carried;
    };
    // A detail begins after the colon that ends the code and runs to the end of the text, so later
    // colons and backslashes stay in it: "worker_missing:/opt/a:b\\c.py" carries "/opt/a:b\\c.py".
    // The worker's own form has a space after that colon, which is not part of the detail. A code
    // counts only when the text ends there or a colon follows, so "model_source_missing_too" is
    // generic. Texts with neither form are searched for known phrases without regard to case, and
    // the first matching rule wins.
    const std::vector<Case> cases = {
        {"auto-tag-error:python_missing", Tag::PythonMissing, ""},
        {"auto-tag-error:python_missing:x", Tag::Generic, ""},  // 30 bytes: not the exact text
        {"auto-tag-error:python_unsupported:", Tag::PythonUnsupported, ""},
        {"auto-tag-error:python_unsupported:3.9", Tag::PythonUnsupported, "3.9"},
        {"auto-tag-error:worker_missing:/opt/a:b\\c.py", Tag::WorkerMissing, "/opt/a:b\\c.py"},
        {"auto-tag-error:smoke_test_invalid", Tag::SmokeTestInvalid, ""},
        {"auto-tag-error:memory", Tag::Memory, ""},
        {"auto-tag-error:disk_space", Tag::DiskSpace, ""},
        {"auto-tag-error:network", Tag::Network, ""},
        {"auto-tag-error:access_denied", Tag::AccessDenied, ""},
        {"auto-tag-error:generic", Tag::Generic, ""},
        {"auto-tag-error:", Tag::Generic, ""},
        // A prefixed text is decided by its rest alone: no substring rules.
        {"auto-tag-error:network timed out 403", Tag::Generic, ""},
        // The prefix is case-sensitive, and "memory" alone is no rule.
        {"AUTO-TAG-ERROR:MEMORY", Tag::Generic, ""},
        {"", Tag::Generic, ""},
        {"setup_cancelled", Tag::Generic, ""},
        {"operation_cancelled", Tag::Generic, ""},
        {"CUDA Out Of Memory. Tried to allocate", Tag::Memory, ""},
        {"worker_request_failed: RuntimeError: cannot allocate memory", Tag::Memory, ""},
        {"photo_file_open_failed: error 14550", Tag::Memory, ""},
        {"pip: [Errno 28] No space left on device", Tag::DiskSpace, ""},
        {"Disk full while writing", Tag::DiskSpace, ""},
        {"HTTPSConnectionPool: Read timed out.", Tag::Network, ""},
        {"Network is unreachable", Tag::Network, ""},
        {"401 Client Error", Tag::AccessDenied, ""},
        {"403 Forbidden", Tag::AccessDenied, ""},
        {"repository is gated", Tag::AccessDenied, ""},
        {"connection reset, out of memory", Tag::Memory, ""},  // memory is tested first
        {"timed out after a 403", Tag::Network, ""},           // network before access
        // The worker's code for a preparation without a model or a source: the user must give one.
        {"model_source_missing: no model weights are installed and no source is set", Tag::ModelSourceMissing, ""},
        {"model_source_missing", Tag::ModelSourceMissing, ""},
        {"auto-tag-error:model_source_missing", Tag::ModelSourceMissing, ""},
        {"model_source_missing_too", Tag::Generic, ""},
        {"not model_source_missing", Tag::Generic, ""},
        {"image_decode_failed: truncated file", Tag::Generic, ""},
        // A source folder that lacks the weights file is named, colons and all.
        {"model_source_incomplete: /media/usb/model: copy", Tag::ModelSourceIncomplete, "/media/usb/model: copy"},
        {"auto-tag-error:model_source_incomplete:/srv/m", Tag::ModelSourceIncomplete, "/srv/m"},
        {"model_source_incomplete", Tag::Generic, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Tag and detail are compared together, so a right kind with a badly cut detail fails as
        // well.
        EXPECT_EQ(classify_python_error_text(c.text), (AutoTagErrorKind{c.tag, c.carried}));
    }
}

TEST(AutoTagErrors, CodesAreTheCanonicalTextsOfTheirKinds) {
    // Free text is first sorted into its kind and then written back as the prefix and the name of
    // that kind. The original wording is lost.
    EXPECT_EQ(auto_tag_error_code("CUDA error: out of memory"), "auto-tag-error:memory");
    EXPECT_EQ(auto_tag_error_code("unknown_worker_error"), "auto-tag-error:generic");
    EXPECT_EQ(auto_tag_error_code("No space left on device"), "auto-tag-error:disk_space");
    // A canonical text must map to itself with its detail kept, "3.8" or "/srv/m" for example.
    // This lets a text pass through the conversion more than once, as when a stored code is
    // classified again for its message.
    for (const char* canonical :
         {"auto-tag-error:python_missing", "auto-tag-error:python_unsupported:3.8", "auto-tag-error:worker_missing:/w.py",
          "auto-tag-error:smoke_test_invalid", "auto-tag-error:memory", "auto-tag-error:disk_space",
          "auto-tag-error:network", "auto-tag-error:access_denied", "auto-tag-error:model_source_incomplete:/srv/m",
          "auto-tag-error:generic"})
        EXPECT_EQ(auto_tag_error_code(canonical), canonical);
}

TEST(AutoTagErrors, MessagesFollowTheProcessLocale) {
    {
        LocaleGuard en("en");
        // No version is carried here, so the placeholder is filled with nothing and the expected
        // sentence has two spaces after "Python".
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:python_unsupported:"),
                  "Python  is not supported by automatic tagging. Install Python 3.10–3.14 and try again");
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:python_unsupported:3.9"),
                  "Python 3.9 is not supported by automatic tagging. Install Python 3.10–3.14 and try again");
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:worker_missing:/opt/w.py"),
                  "The automatic tagging worker was not found: /opt/w.py");
        // A cancellation has no kind of its own, so it shows the general message.
        EXPECT_EQ(localize_auto_tag_setup_error("setup_cancelled"),
                  "Automatic tagging setup or processing failed. Check the log and try again");
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:smoke_test_invalid"),
                  "The model image check returned an invalid result. Run setup again");
        // Raw output can be passed in directly: the function sorts the text itself and does not
        // need a canonical code.
        EXPECT_EQ(localize_auto_tag_setup_error("Could not resolve host: connection failed"),
                  "Could not download the model. Check your internet connection and try again");
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:memory"),
                  "Memory or swap space is low. Close other apps or add swap space, and try again");
    }
    {
        // The guard before this one has already set "ja" again. Setting it here as well keeps the
        // block independent of what ran before it.
        LocaleGuard ja("ja");
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:worker_missing:/opt/w.py"),
                  "自動タグ用ワーカーが見つかりません: /opt/w.py");
        EXPECT_EQ(localize_auto_tag_setup_error("auto-tag-error:disk_space"),
                  "保存先の空き容量が不足しています。2 GB程度の空きを確保して再試行してください");
        // The worker's form with a space after the colon must give the bare folder, since the path
        // stands in the middle of the sentence.
        EXPECT_EQ(localize_auto_tag_setup_error("model_source_incomplete: /srv/m"),
                  "ORMELA_AUTO_TAG_MODEL_SOURCE のフォルダー /srv/m に model.safetensors がありません。"
                  "このフォルダーにファイルを置くか、ファイルのあるフォルダーを設定して Kestil を起動し直し、"
                  "もう一度準備してください");
    }
    {
        LocaleGuard en("en");
        // The text takes both steps: the worker's form becomes
        // "auto-tag-error:model_source_incomplete:/srv/m", and that code is then turned into the
        // message. The folder has to survive the first step to appear in the second.
        EXPECT_EQ(localize_auto_tag_setup_error(auto_tag_error_code("model_source_incomplete: /srv/m")),
                  "The folder /srv/m set in ORMELA_AUTO_TAG_MODEL_SOURCE does not hold model.safetensors. Put the "
                  "file in it, or set the folder that holds it, start Kestil again and prepare the model again");
    }
}

TEST(AutoTagErrors, NoMessageOfThisProgramNamesAnotherModelOrWindowsSettings) {
    // The locale is an argument of translate, so this test needs no guard and leaves the process
    // locale alone.
    for (const char* locale : {"ja", "en"}) {
        // The loop covers every key the catalogue of texts holds, so a message added later under
        // this prefix is checked without a change here.
        for (const std::string& key : i18n::all_keys()) {
            // With a start position of 0, rfind can match only at the beginning of the key, which
            // makes this a prefix test.
            if (key.rfind("autoTags.", 0) != 0) continue;
            const std::string text = i18n::translate(locale, key);
            // The trace names the key, locale and text, because the bare find comparisons below
            // would print only positions.
            SCOPED_TRACE(key + " " + locale + ": " + text);
            EXPECT_EQ(text.find("Gemma"), std::string::npos);
            EXPECT_EQ(text.find("Windows"), std::string::npos);
            // The English and the Japanese word are both looked for in both locales, so a text
            // left in the wrong language is caught too. The searches are case-sensitive.
            EXPECT_EQ(text.find("paging"), std::string::npos);
            EXPECT_EQ(text.find("ページング"), std::string::npos);
        }
    }
}
