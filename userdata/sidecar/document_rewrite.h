// A sidecar as a writer holds it. A writer changes the entries of a few files and must keep all the
// rest as it is, members no reader knows included, while holding the whole document as one tree
// would cost many times the file's size. So only the entries being changed are built; every other
// member is kept as its place in the file's text and built only while it is written out, one at a
// time. What is built at once is bounded (limits.h); beyond that the sidecar is refused as damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/strict_json_cursor.h"
#include "userdata/sidecar/error.h"
#include "userdata/sidecar/format.h"

namespace kestil::sidecar {

class SidecarRewrite {
public:
    // The document of a sidecar's text. Fails with "sidecar.too_deep", "sidecar.corrupt_json" (the
    // reader's message as cause), "sidecar.invalid_format" (the root is not an object),
    // "sidecar.invalid_files" ("files" is not an object) or "sidecar.too_many_values" (more files
    // than the readers take).
    static SidecarResult<SidecarRewrite> parse(std::string text);
    // {"files": {}, "version": 1}, for a folder without a sidecar.
    static SidecarRewrite fresh();

    // The entry of a file, built to be changed: as the sidecar holds it (any JSON value), or an
    // empty object, added, when it has none. Beyond the bound: "sidecar.too_many_values".
    SidecarResult<nlohmann::json*> entry(const std::string& file_name);

    // Drops every entry that is an empty object.
    void drop_empty_entries();
    // Whether "files" is empty and the root holds no more than "files" and one other member.
    bool holds_nothing() const;

    // The sidecar text (format.h), stopped once it passes `stop_after`. A member beyond the bound
    // is "sidecar.too_many_values"; a value with no JSON text is the writer's error.
    SidecarResult<std::string> text(std::size_t stop_after) const;

private:
    // Where a member's value lies in the text.
    struct Span {
        std::size_t begin = 0, end = 0;
        bool empty_object = false;
        bool gone = false;  // built for a change, or dropped
    };
    using NamedSpan = std::pair<std::string, Span>;

    SidecarRewrite() = default;
    Status read(StrictJsonCursor& c);
    SidecarResult<nlohmann::json> build(const std::string& name, const Span& span, std::uint64_t max_bytes,
                                        std::uint64_t* cost = nullptr) const;
    SidecarResult<void> write_files(SidecarTextWriter& w) const;

    std::string text_;
    bool files_is_object_ = true;
    std::map<std::string, Span> root_;  // the members other than "files"
    std::vector<NamedSpan> files_;      // the entries as the text holds them, in entry order
    std::map<std::string, nlohmann::json> changed_;  // the entries built to be changed
    std::uint64_t built_ = 0;                        // what those cost
    std::optional<SidecarError> refused_;            // why read() stopped, beyond a bound
};

}  // namespace kestil::sidecar
