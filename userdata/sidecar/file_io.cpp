// Whole-file reads of sidecars and their JSON parse.
#include "userdata/sidecar/file_io.h"

#include <cerrno>

#include "common/utf8.h"
#include "platform/fs/regular_file.h"
#include "platform/os_error.h"
#include "userdata/sidecar/limits.h"

namespace kestil::sidecar {

namespace {

// Loads a sidecar as checked text: a size-bounded read, then removal of a leading byte-order mark,
// then the UTF-8 check. The nesting limit in the cursor style and in the error text comes from one
// constant, so the two agree.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

SidecarError read_error(const platform::FileOpenError& e) {
    // ENOENT alone sets not_found; other OS errors stay plain failures.
    if (e.os_error != 0) return SidecarError{platform::os_error_text(e.os_error), std::nullopt, e.os_error == ENOENT};
    // The shift turns bytes into whole MiB for display: 5242880 would show as 5.
    if (e.too_large)
        return keyed_error_with("sidecar.too_large", {{"limit", std::to_string(kMaxSidecarBytes >> 20)}}, e.text);
    return keyed_error("sidecar.not_regular_file", e.text);
}

}  // namespace

SidecarResult<std::string> read_sidecar_text(const std::string& path) {
    auto bytes = platform::read_regular_file(path, kMaxSidecarBytes);
    if (!bytes) return err(read_error(bytes.error()));
    // The mark is itself valid UTF-8, so the check below would let it through to the parser.
    if (std::string_view(*bytes).starts_with(kBom)) bytes->erase(0, kBom.size());
    if (!is_valid_utf8(*bytes)) return err(plain_error(kInvalidUtf8Text));
    return std::move(bytes).value();
}

StrictJsonStyle sidecar_json_style() {
    StrictJsonStyle style;
    style.max_depth = static_cast<int>(kMaxSidecarDepth);
    return style;
}

SidecarError too_deep_error() {
    return keyed_error_with("sidecar.too_deep", {{"limit", std::to_string(kMaxSidecarDepth)}});
}

}  // namespace kestil::sidecar
