// The enumerations that arrive in command arguments as lower-case words, and the
// reader that turns a parsed JSON value into one of them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "indexer/roots/roots_entry.h"
#include "library/store/auto_tags/review_status.h"

namespace kestil::app {

// The accepted words of one enumeration, in declared order.
struct WordSet {
    std::string_view type_name;
    std::span<const std::string_view> words;
};

inline constexpr std::array<std::string_view, 3> kRootPolicyWords{"once", "always", "excluded"};
inline constexpr std::array<std::string_view, 3> kExportMetadataWords{"keep", "without_location", "none"};
using store::auto_tags::kReviewStatusWords;
inline constexpr std::array<std::string_view, 2> kDuplicateActionWords{"exclude", "trash"};
// The grid orders of the options record, in the declared order of MediaSort.
inline constexpr std::array<std::string_view, 5> kMediaSortWords{"taken_at", "added", "filename", "size", "rating"};

inline constexpr WordSet kRootPolicy{"RootPolicy", kRootPolicyWords};
inline constexpr WordSet kExportMetadataMode{"ExportMetadataMode", kExportMetadataWords};
inline constexpr WordSet kReviewStatus{"ReviewStatus", kReviewStatusWords};
inline constexpr WordSet kMediaSort{"MediaSort", kMediaSortWords};
inline constexpr WordSet kDuplicateAction{"DuplicateAction", kDuplicateActionWords};

// The root store's own enumeration: one policy type from the page's words to the scanner.
using RootPolicy = roots::RootPolicy;
enum class ExportMetadataMode : unsigned char { Keep = 0, WithoutLocation = 1, None = 2 };
// The stored review status, its words the library's.
using ReviewStatus = store::auto_tags::ReviewStatus;

std::string_view word_of(RootPolicy v);
std::string_view word_of(ExportMetadataMode v);
std::string_view word_of(ReviewStatus v);

// A word is a JSON string, or an object with exactly one member whose value is null
// (the member's name is the word). Returns the word's index in `set`, or the reader's
// text ("unknown variant `x`, expected one of ...", "invalid type: ...").
Result<std::size_t> read_word(const nlohmann::json& value, const WordSet& set);

Result<RootPolicy> read_root_policy(const nlohmann::json& value);
Result<ExportMetadataMode> visit_export_metadata_mode(const nlohmann::json& value);
Result<ReviewStatus> visit_review_status(const nlohmann::json& value);

// How the reader names a JSON value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const nlohmann::json& value);

// "invalid type: <described value>, expected <expected>".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

}  // namespace kestil::app
