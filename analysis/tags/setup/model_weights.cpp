// The completeness check of the model's weights file.
#include "analysis/tags/setup/model_weights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/json_depth.h"
#include "platform/unique_fd.h"

namespace kestil::tags {

namespace {

// Judges a weights file by its header and its size, without reading the tensor data. read_exactly
// supplies the 8 length bytes and then the header, retrying after a signal and failing at an early
// end of file; covered_end takes the highest end offset from the parsed header, and
// model_weights_complete compares it with the bytes left after the header. Both reads move the
// same file position, so the header has to be read straight after the length.
bool read_exactly(int fd, char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The end of the data that the header's tensors cover, or none when the header is not one.
std::optional<std::uint64_t> covered_end(const nlohmann::json& header) {
    if (!header.is_object()) return std::nullopt;
    std::uint64_t end = 0;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") continue;
        if (!entry.is_object()) return std::nullopt;
        auto offsets = entry.find("data_offsets");
        if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) return std::nullopt;
        const auto& b = (*offsets)[0];
        const auto& e = (*offsets)[1];
        // The JSON parser stores integers without a minus sign as unsigned, so negative numbers,
        // fractions and strings are turned away before get could convert them or throw.
        if (!b.is_number_unsigned() || !e.is_number_unsigned()) return std::nullopt;
        if (b.get<std::uint64_t>() > e.get<std::uint64_t>()) return std::nullopt;
        // Entries may come in any order, so the largest end counts: ranges 16 to 48 and 0 to 16
        // give 48. A header without tensors gives 0.
        end = std::max(end, e.get<std::uint64_t>());
    }
    return end;
}

}  // namespace

bool model_weights_complete(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO. The type is then checked on
    // the open descriptor, so it belongs to the very file that is read.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char length_bytes[8];
    if (size < 8 || !read_exactly(fd.get(), reinterpret_cast<char*>(length_bytes), 8)) return false;
    std::uint64_t header_length = 0;
    // Goes from the highest byte down: the bytes 10 01 and six zeros (hex) give 0x0110, which is
    // 272.
    for (int i = 7; i >= 0; --i) header_length = (header_length << 8) | length_bytes[i];
    // Size is at least 8 here, so the subtraction cannot wrap. The limits come before the string
    // is made, so a false length cannot ask for a huge buffer.
    if (header_length == 0 || header_length > kMaxWeightsHeaderBytes || header_length > size - 8) return false;
    std::string text(static_cast<std::size_t>(header_length), '\0');
    if (!read_exactly(fd.get(), text.data(), text.size())) return false;
    // A tensor table nests three levels; far deeper text is no header and is not parsed.
    if (!shell::json_nesting_within(text, 64)) return false;
    const auto header = nlohmann::json::parse(text, nullptr, false);
    if (header.is_discarded()) return false;
    const auto end = covered_end(header);
    // With a size of 1000 and a header of 192 bytes, the highest end must be exactly 800; both a
    // shorter and a longer file fail.
    return end && *end == size - 8 - header_length;
}

}  // namespace kestil::tags
