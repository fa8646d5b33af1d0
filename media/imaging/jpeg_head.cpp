// Reading a JPEG's head: a small read first, a larger one for the few files whose markers
// before the first scan (large ICC profiles, Photoshop resources) need more.
#include "media/imaging/jpeg_head.h"

#include <algorithm>

#include "media/imaging/file_read.h"

namespace kestil::imaging {

namespace {

constexpr std::uint64_t kHeadTries[] = {64 << 10, 1 << 20};

}  // namespace

std::optional<JpegHead> read_jpeg_head(const std::string& path) {
    auto file = open_regular_media_file(path);
    if (!file) return std::nullopt;
    for (const std::uint64_t want : kHeadTries) {
        auto head = read_file_start(*file, static_cast<std::size_t>(want));
        // A file cut shorter since the open is no JPEG to trust.
        if (!head || head->size() != std::min(want, file->size)) return std::nullopt;
        if (head->size() < 3 || (*head)[0] != 0xFF || (*head)[1] != 0xD8 || (*head)[2] != 0xFF) return std::nullopt;
        if (auto header = read_jpeg_header(*head)) return JpegHead{file->size, std::move(*head), *header};
        if (head->size() == file->size) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kestil::imaging
