// Sorting failure texts into kinds, and the message of each kind.
#include "analysis/tags/runtime/auto_tag_errors.h"

#include <array>

#include "analysis/tags/runtime/auto_tag_layout.h"
#include "common/ascii.h"
#include "common/i18n.h"

namespace kestil::tags {

namespace {

using Tag = AutoTagErrorKindTag;

// A failure text becomes a kind here, and the kind becomes either a canonical text or a translated
// message. The classifier tries the canonical prefix first, then two worker codes at the start of
// the text, and last searches the lower-cased text for fragments, so an exact code wins over a
// chance word. Both outputs take their words from one table. The canonical form is built so that
// the classifier reads the same kind and carried text back from it.
struct KindName {
    Tag tag;
    std::string_view name;  // the word after the prefix
    std::string_view message_key;
};

// Generic has to stay the last entry, because kind_name falls back to the end of the table. The
// order of the others does not matter.
constexpr std::array<KindName, 11> kKinds = {{
    {Tag::PythonMissing, "python_missing", "autoTags.pythonMissing"},
    {Tag::PythonUnsupported, "python_unsupported", "autoTags.pythonUnsupported"},
    {Tag::WorkerMissing, "worker_missing", "autoTags.workerMissing"},
    {Tag::SmokeTestInvalid, "smoke_test_invalid", "autoTags.smokeTestInvalid"},
    {Tag::Memory, "memory", "autoTags.memoryError"},
    {Tag::DiskSpace, "disk_space", "autoTags.diskSpaceError"},
    {Tag::Network, "network", "autoTags.networkError"},
    {Tag::AccessDenied, "access_denied", "autoTags.accessDenied"},
    {Tag::ModelSourceMissing, "model_source_missing", "autoTags.modelSourceMissing"},
    {Tag::ModelSourceIncomplete, "model_source_incomplete", "autoTags.modelSourceIncomplete"},
    {Tag::Generic, "generic", "autoTags.genericFailure"},
}};

const KindName& kind_name(Tag tag) {
    // The reference returned points into the constant table, so callers may keep it.
    for (const auto& k : kKinds)
        if (k.tag == tag) return k;
    return kKinds.back();
}

// Substring groups of unprefixed texts, tested in this order; the first match decides.
struct SubstringRule {
    Tag tag;
    std::array<std::string_view, 6> needles;  // empty entries end the list
};

// With this order "network share: no space left" is DiskSpace, not Network. Needles must be
// written in lower case, since they are compared with lower-cased text.
constexpr std::array<SubstringRule, 4> kRules = {{
    {Tag::Memory,
     {"1455", "pagefile", "paging file", "out of memory", "cannot allocate memory", "not enough memory"}},
    {Tag::DiskSpace, {"no space", "disk full"}},
    {Tag::Network, {"connection", "timed out", "network"}},
    {Tag::AccessDenied, {"401", "403", "gated"}},
}};

// The kinds that carry a text after their name and a separator.
bool carries(Tag tag) { return tag == Tag::PythonUnsupported || tag == Tag::WorkerMissing || tag == Tag::ModelSourceIncomplete; }

// The caller has already matched the prefix, so the substr calls that start at its length cannot
// throw. A rest that fits no known form becomes Generic and is not searched for fragments.
AutoTagErrorKind classify_prefixed(std::string_view text) {
    constexpr std::string_view kMissing = "auto-tag-error:python_missing";
    constexpr std::string_view kUnsupported = "python_unsupported:";
    constexpr std::string_view kWorker = "worker_missing:";
    constexpr std::string_view kIncomplete = "model_source_incomplete:";
    const std::size_t p = kAutoTagErrorPrefix.size();
    // The length alone settles this branch: 15 characters of prefix and 14 of name make 29. No
    // other accepted form is that long, as the plain names have 6, 7, 10, 13, 18 or 20 characters
    // and the carrying forms start at 15. A new plain name of 14 characters would end here as
    // Generic.
    if (text.size() == kMissing.size()) return {text == kMissing ? Tag::PythonMissing : Tag::Generic, {}};
    // "auto-tag-error:python_unsupported:3.8" yields "3.8". Nothing after the colon is accepted
    // too and gives an empty carried text.
    if (text.size() >= p + kUnsupported.size() && text.substr(p, kUnsupported.size()) == kUnsupported)
        return {Tag::PythonUnsupported, std::string(text.substr(p + kUnsupported.size()))};
    if (text.size() >= p + kWorker.size() && text.substr(p, kWorker.size()) == kWorker)
        return {Tag::WorkerMissing, std::string(text.substr(p + kWorker.size()))};
    if (text.size() >= p + kIncomplete.size() && text.substr(p, kIncomplete.size()) == kIncomplete)
        return {Tag::ModelSourceIncomplete, std::string(text.substr(p + kIncomplete.size()))};
    // These kinds carry nothing, so the rest must equal the name: "network" is Network, while
    // "network: reset" is Generic.
    const std::string_view rest = text.substr(p);
    for (Tag plain : {Tag::SmokeTestInvalid, Tag::Memory, Tag::DiskSpace, Tag::Network, Tag::AccessDenied,
                      Tag::ModelSourceMissing})
        if (rest == kind_name(plain).name) return {plain, {}};
    return {Tag::Generic, {}};
}

}  // namespace

AutoTagErrorKind classify_python_error_text(std::string_view text) {
    if (text.size() >= kAutoTagErrorPrefix.size() && text.substr(0, kAutoTagErrorPrefix.size()) == kAutoTagErrorPrefix)
        return classify_prefixed(text);
    // The worker's own code for a preparation that has no model and no source to get one
    // from: the user has something to do, which the generic text would not tell.
    constexpr std::string_view kSourceMissing = "model_source_missing";
    // Taking substr from 0 is fine for shorter texts, as it is cut to what is there. The test for
    // the end or a colon keeps a longer word such as "model_source_missing_x" from matching.
    if (text.substr(0, kSourceMissing.size()) == kSourceMissing &&
        (text.size() == kSourceMissing.size() || text[kSourceMissing.size()] == ':'))
        return {Tag::ModelSourceMissing, {}};
    // Its code for a source folder that lacks the weights file, with the folder after ": ".
    constexpr std::string_view kSourceIncomplete = "model_source_incomplete: ";
    // The space belongs to the pattern, so the folder is carried without a leading blank.
    if (text.substr(0, kSourceIncomplete.size()) == kSourceIncomplete)
        return {Tag::ModelSourceIncomplete, std::string(text.substr(kSourceIncomplete.size()))};
    const std::string lower = to_ascii_lower(text);
    // Empty entries have to be skipped, because find reports an empty needle at position 0 and the
    // first short list would then match every text.
    for (const auto& rule : kRules)
        for (std::string_view needle : rule.needles)
            if (!needle.empty() && lower.find(needle) != std::string::npos) return {rule.tag, {}};
    return {Tag::Generic, {}};
}

std::string auto_tag_error_text(const AutoTagErrorKind& kind) {
    std::string text(kAutoTagErrorPrefix);
    text.append(kind_name(kind.tag).name);
    // The colon has no space after it, which is the form classify_prefixed cuts off; a space here
    // would become part of the carried text on the way back.
    if (carries(kind.tag)) text.append(":").append(kind.carried);
    return text;
}

// Applying this twice gives the same result as once, so a text that has already been converted can
// be passed in again.
std::string auto_tag_error_code(std::string_view text) { return auto_tag_error_text(classify_python_error_text(text)); }

i18n::LocalText localized_auto_tag_setup_error(std::string_view text) {
    const AutoTagErrorKind kind = classify_python_error_text(text);
    const std::string_view key = kind_name(kind.tag).message_key;
    if (kind.tag == Tag::PythonUnsupported) {
        const std::string version = "Python " + kind.carried;
        return i18n::LocalText::of(key, {{"version", version}});
    }
    if (kind.tag == Tag::WorkerMissing) return i18n::LocalText::of(key, {{"path", kind.carried}});
    // The message names the file that is expected as well as the folder, and the file name comes
    // from the layout's constant, so the two cannot drift apart.
    if (kind.tag == Tag::ModelSourceIncomplete)
        return i18n::LocalText::of(key, {{"folder", kind.carried}, {"file", std::string(kModelWeightsFile)}});
    return i18n::LocalText::of(key);
}

std::string localize_auto_tag_setup_error(std::string_view text) { return localized_auto_tag_setup_error(text).text(); }

}  // namespace kestil::tags
