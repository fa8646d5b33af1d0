// The sidecar file: its name, where it lives, and its text form (pretty, members sorted by name).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestil::sidecar {

inline constexpr std::string_view kSidecarFileName = ".ormela-vesk.json";

// The folder's sidecar path: folder + "/" + the sidecar name.
std::string sidecar_path(std::string_view folder);

// A new document: {"files": {}, "version": 1}.
nlohmann::json fresh_document();

// Sidecar text of `value`: two spaces per level, one member or element per line, ": " after keys,
// {} and [] for empty containers, members in ascending byte order of their names, integers as
// integers, other numbers in their shortest round-trip form, no trailing newline.
// Fails (and nothing should be written) when a number is not finite or a text is not UTF-8, since
// such a file could not be read back; the error names where in the document the value sits.
// The writer stops once the text passes `stop_after` bytes: the text it then returns is longer than
// that and incomplete, for a caller that refuses such a file anyway.
Result<std::string> write_sidecar_text(const nlohmann::json& value,
                                       std::size_t stop_after = std::numeric_limits<std::size_t>::max());

// The same rules without white space; used for the compact text of an edit.
Result<std::string> write_compact_json(const nlohmann::json& value);

// The writer behind both, also usable piece by piece by a writer that holds its document in pieces:
// open the root, then give each object's members in ascending byte order of their keys, each a
// value or an object opened and closed around its own members. The text is the one
// write_sidecar_text gives for the whole document.
class SidecarTextWriter {
public:
    SidecarTextWriter(bool pretty, std::size_t stop_after);

    // One whole value at `depth` (0 for the root).
    Status value(const nlohmann::json& v, int depth);

    void open_object();  // the root
    Status member(std::string_view key, const nlohmann::json& v);
    Status open_member_object(std::string_view key);
    void close_object();

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // Whether the text has passed `stop_after`, after which nothing more is written.
    bool stopped() const { return out_.size() > stop_after_; }
    std::string take() { return std::move(out_); }

private:
    Status begin_member(std::string_view key);
    Status text(const std::string& s);
    Status within_depth(int depth) const;
    Status array(const nlohmann::json& v, int depth);
    Status object(const nlohmann::json& v, int depth);
    void newline(int depth);
    std::string where() const;

    bool pretty_;
    std::size_t stop_after_;
    std::string out_;
    std::vector<std::string> path_;
    std::vector<bool> open_;  // the objects opened piece by piece: whether each has a member yet
};

}  // namespace kestil::sidecar
