// The check a package passes before it is kept and again before it is installed: its
// minisign signature with the configured key, and the version named in the
// signature's trusted comment against the version the server announced.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::app::update {

// `signature` and `pubkey` are the base64 forms of a signature file and a public-key
// file. With `require_signed_version`, a trusted comment without "version:" fails.
Status verify_update_package(std::string_view package, const std::string& signature, const std::string& pubkey,
                             const std::string& release_version, bool require_signed_version);

}  // namespace kestil::app::update
