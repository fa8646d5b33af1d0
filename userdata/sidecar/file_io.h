// Reading a sidecar's bytes, with the tolerance every reader and writer shares: a leading UTF-8
// byte-order mark is accepted, other invalid UTF-8 is an error. The file is hostile until read: only
// a regular file is opened (never a link, a FIFO or a device, and nothing blocks), and its size is
// bounded (limits.h). Readers then take its document with read_sidecar_document (document_read.h),
// writers with SidecarRewrite (document_rewrite.h), each bounding what it builds.
#pragma once

#include <string>

#include "common/json/strict_json_cursor.h"
#include "userdata/sidecar/error.h"

namespace kestil::sidecar {

// The whole file as text, without a leading byte-order mark. A missing file sets `not_found`; the
// message of other failures is the OS error text ("... (os error N)"), the invalid-data text, or
// "sidecar.not_regular_file" / "sidecar.too_large" for a file that is refused unread.
SidecarResult<std::string> read_sidecar_text(const std::string& path);

// How readers and writers walk that text: the strict cursor, nested at most kMaxSidecarDepth levels
// (no code that walks a value recursively ever meets a deeper one), and the error of a text that
// nests deeper, "sidecar.too_deep".
StrictJsonStyle sidecar_json_style();
SidecarError too_deep_error();

inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace kestil::sidecar
