// Reading a JPEG's head: a small read first, a larger one for the few files whose markers
// before the first scan (large ICC profiles, Photoshop resources) need more.
#include "media/imaging/jpeg_head.h"

#include <algorithm>

#include "media/metadata/byte_source.h"

namespace kestil::imaging {

namespace {

constexpr std::uint64_t kHeadTries[] = {64 << 10, 1 << 20};

}  // namespace

std::optional<JpegHead> read_jpeg_head(const std::string& path) {
    auto file = media::FileSource::open(path);
    if (!file) return std::nullopt;
    for (const std::uint64_t want : kHeadTries) {
        std::vector<std::uint8_t> head(std::min(want, file->size()));
        if (!file->read_exact(0, head)) return std::nullopt;
        if (head.size() < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return std::nullopt;
        if (auto header = read_jpeg_header(head)) return JpegHead{file->size(), std::move(head), *header};
        if (head.size() == file->size()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kestil::imaging
