// The status record of automatic tagging, as the page polls it: the four state flags,
// the counts of the current scan, the latest message (translated) and the
// progress of a preparation. Scan counts are unsigned 32-bit and saturate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/i18n.h"

namespace kestil::tags {

struct AutoTagStatus {
    bool ready = false;
    bool preparing = false;
    bool running = false;
    bool queued = false;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    std::uint32_t failed = 0;
    std::uint32_t skipped = 0;
    std::uint32_t not_image = 0;
    std::optional<std::string> current_file;
    // Kept in both languages and shown in the process locale of each reply, so that a
    // change of language changes the text on screen too.
    std::optional<i18n::LocalText> message;
    std::optional<std::string> device;  // "cpu" or "cuda"
    std::optional<std::string> prepare_stage;
    std::uint64_t prepare_done = 0;
    std::optional<std::uint64_t> prepare_total;
    std::optional<std::string> prepare_unit;  // "bytes"

    bool operator==(const AutoTagStatus&) const = default;
};

// The sixteen members in the order above: booleans, numbers, texts or null.
std::string auto_tag_status_json(const AutoTagStatus& status);

// The reply when the status lock is unusable: everything false, 0 or null, and the
// message "autoTags.stateUnavailable" in the process locale.
AutoTagStatus unavailable_auto_tag_status();

// Adds one, staying at the largest value instead of wrapping.
inline std::uint32_t saturating_increment(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

}  // namespace kestil::tags
