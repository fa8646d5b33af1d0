#include "common/diagnostic_line.h"

#include <string>

namespace kestil {

void write_diagnostic_line(std::FILE* out, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    // One call under the stream's lock: another thread's line comes before or after, never inside.
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fflush(out);
}

void diagnostic_line(std::string_view line) { write_diagnostic_line(stderr, line); }

}  // namespace kestil
