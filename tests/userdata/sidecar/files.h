// Small file helpers for the sidecar tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "userdata/sidecar/format.h"

namespace kestil::testing {

// Replaces the whole file, in binary mode, so that the exact bytes reach the disk, a byte order
// mark included.
inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives an empty text for a file that cannot be opened.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string sidecar_of(const std::string& folder) { return sidecar::sidecar_path(folder); }

}  // namespace kestil::testing
