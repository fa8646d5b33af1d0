// Failure texts of the auto-tag runtime and the user's message for each. Every failure
// travels as one text (a bare snake_case code, "code: detail", "code. Log: path", or a
// canonical "auto-tag-error:" text); these functions sort any such text, including what
// the worker or pip printed, into one of ten kinds by fixed rules.
#pragma once

#include <string>
#include <string_view>

#include "common/i18n.h"

namespace kestil::tags {

enum class AutoTagErrorKindTag {
    PythonMissing,
    PythonUnsupported,  // carries the version text
    WorkerMissing,      // carries the path text
    SmokeTestInvalid,
    Memory,
    DiskSpace,
    Network,
    AccessDenied,
    ModelSourceMissing,  // the worker has no model and no source to take one from
    ModelSourceIncomplete,  // carries the source folder, which lacks the weights file
    Generic,
};

struct AutoTagErrorKind {
    AutoTagErrorKindTag tag = AutoTagErrorKindTag::Generic;
    std::string carried;  // the version or the path, for the kinds that carry one

    bool operator==(const AutoTagErrorKind&) const = default;
};

inline constexpr std::string_view kAutoTagErrorPrefix = "auto-tag-error:";

// Pure; never fails. A text beginning with the (case-sensitive) prefix is decided by its
// rest alone; any other text by ASCII-lower-cased substrings: memory, then disk space,
// then network, then access; else generic. The worker's code "model_source_missing" (alone
// or before ": ") is a kind of its own, and so is "model_source_incomplete: FOLDER", which
// carries the folder.
AutoTagErrorKind classify_python_error_text(std::string_view text);

// The canonical text of the kind: "auto-tag-error:" + kind (+ ":" + the carried text).
std::string auto_tag_error_text(const AutoTagErrorKind& kind);
std::string auto_tag_error_code(std::string_view text);

// The kind's "autoTags." message, in both languages and in the process locale.
i18n::LocalText localized_auto_tag_setup_error(std::string_view text);
std::string localize_auto_tag_setup_error(std::string_view text);

}  // namespace kestil::tags
