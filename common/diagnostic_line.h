// The one sink for the program's diagnostic lines on standard error: "[scan] …",
// "[thumbs] …", "[startup] …", "[watch] …" and the other tagged lines. Every area writes
// them here, with its own tag and text; the sink adds the newline and writes the line in
// one piece, so lines from several threads never run into each other.
#pragma once

#include <cstdio>
#include <string_view>

namespace kestil {

// Writes `line` (its tag included, no newline) to standard error.
void diagnostic_line(std::string_view line);

// The same line written to `out`: one write of the text and its newline.
void write_diagnostic_line(std::FILE* out, std::string_view line);

}  // namespace kestil
