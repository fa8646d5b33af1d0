// The photo metadata reader and the head read; every file access holds a background permit
// for its own duration only.
#include "media/metadata/media_metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>

#include "common/file_extension.h"
#include "media/imaging/extensions.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/container_exif.h"
#include "media/metadata/exif_block.h"
#include "media/metadata/exif_fields.h"
#include "media/metadata/media_kind.h"
#include "media/metadata/video_metadata.h"
#include "media/io/read_permits.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::media {

namespace {

// Gathers one file's metadata. A video goes straight to the video reader; a photo has its head
// read first, and the head's opening bytes choose between the JPEG reader and the reader for other
// formats. Both settle the orientation before calling store_size, which relies on it to swap the
// sides. The pixel size is sought in the head, then in the file, then by extension. Permits live
// in small scopes, so a function here does not hold one while asking for the next.
constexpr std::uint16_t kThumbnailOffset = 0x0201;
constexpr std::uint16_t kThumbnailLength = 0x0202;

bool is_jpeg(std::span<const std::uint8_t> head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Orientations 5 to 8 include a quarter turn, so 4000 x 3000 with orientation 6 is stored as 3000
// x 4000. Call it only once m.orientation is final.
void store_size(MediaMetadata& m, const ImageSize& size) {
    const bool swapped = m.orientation >= 5 && m.orientation <= 8;
    m.width = swapped ? size.height : size.width;
    m.height = swapped ? size.width : size.height;
}

// The thumbnail that IFD1 points at, when it lies wholly inside the TIFF data and is a JPEG.
std::optional<std::vector<std::uint8_t>> embedded_jpeg(const ExifBlock& block, std::span<const std::uint8_t> tiff) {
    const TiffEntry* off = block.find(Ifd::thumbnail, kThumbnailOffset);
    const TiffEntry* len = block.find(Ifd::thumbnail, kThumbnailLength);
    if (!off || !len || !off->is_unsigned_integer() || !len->is_unsigned_integer()) return std::nullopt;
    auto o = off->unsigned_at(0), l = len->unsigned_at(0);
    if (!o || !l) return std::nullopt;
    // Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and
    // pass the bounds test.
    const std::uint64_t end = std::uint64_t{*o} + *l;
    // The minimum of 3 keeps the marker check below inside the slice.
    if (end > std::numeric_limits<std::uint32_t>::max() || end > tiff.size() || *l < 3) return std::nullopt;
    auto slice = tiff.subspan(*o, *l);
    if (slice[0] != 0xFF || slice[1] != 0xD8 || slice[2] != 0xFF) return std::nullopt;
    // Copied because the slice is only a view, while the record may outlive the buffer behind it.
    return std::vector<std::uint8_t>(slice.begin(), slice.end());
}

// EXIF is looked for in the head alone, and its absence leaves the defaults in place. The size may
// still come from the file, but without one the whole read fails, EXIF fields included.
Result<MediaMetadata> read_jpeg_metadata(const std::string& path, std::span<const std::uint8_t> head) {
    MediaMetadata m;
    if (auto tiff = find_jpeg_exif(head)) {
        MemorySource src(*tiff);
        if (auto block = parse_tiff_block(src)) {
            ExifFields f = read_exif_fields(*block);
            m.orientation = f.orientation;
            m.taken_at = f.capture.taken_at;
            m.tz_offset_min = std::nullopt;
            m.gps = f.gps;
            m.camera = f.camera;
            m.embedded_jpeg = embedded_jpeg(*block, *tiff);
        }
    }
    auto size = read_image_size(path, head);
    if (!size) return err("image size");
    store_size(m, *size);
    return m;
}

MediaMetadata read_other_photo_metadata(const std::string& path, std::span<const std::uint8_t> head) {
    MediaMetadata m;
    // Tells an orientation of 1 stated by the container from the default 1, which the block reader
    // below may still replace.
    bool has_orientation = false;
    {
        auto permit = acquire_disk_permit(path, ReadClass::background);
        if (auto c = read_container_exif(path)) {
            if (c->orientation) {
                m.orientation = *c->orientation;
                has_orientation = true;
            }
            m.taken_at = c->capture.taken_at;
            m.tz_offset_min = c->capture.tz_offset_min;
            m.gps = c->gps;
            m.camera = c->camera;
        }
    }
    // Our block reader only fills what the container reader left empty.
    if (!m.taken_at) {
        // This second read of the file happens only when the capture time is missing; a missing
        // position or camera alone does not trigger it.
        auto permit = acquire_disk_permit(path, ReadClass::background);
        if (auto block = read_exif_block_from_file(path)) {
            ExifFields f = read_exif_fields(*block);
            if (!has_orientation) m.orientation = f.orientation;
            if (!m.gps) m.gps = f.gps;
            if (!m.camera) m.camera = f.camera;
            if (f.has_date_field) {
                m.taken_at = f.capture.taken_at;
                // An offset from the container reader does not belong to this date, so it is
                // cleared along with the change.
                m.tz_offset_min = std::nullopt;
            }
        }
    }
    // Unlike for a JPEG, an unknown size is no failure here: width and height stay 0.
    if (auto size = read_image_size(path, head)) store_size(m, *size);
    return m;
}

std::optional<ImageSize> header_fallback(const std::string& path, std::span<const std::uint8_t> h) {
    const std::string ext = file_extension_lower(path);
    std::uint64_t w = 0, hgt = 0;
    // TGA has no signature at its start, so the extension has to vouch for it. Its sides are
    // little-endian: bytes 80 02 give 640.
    if (ext == "tga" && h.size() > 17) {
        w = h[12] | (h[13] << 8);
        hgt = h[14] | (h[15] << 8);
    } else if (ext == "psd" && h.size() >= 26 && h[0] == '8' && h[1] == 'B' && h[2] == 'P' && h[3] == 'S' &&
               ((h[4] << 8) | h[5]) == 1) {
        auto be32 = [&](std::size_t at) {
            return (std::uint64_t{h[at]} << 24) | (std::uint64_t{h[at + 1]} << 16) | (std::uint64_t{h[at + 2]} << 8) |
                   h[at + 3];
        };
        // PSD stores the height before the width, both big-endian: 00 00 04 38 is 1080.
        hgt = be32(14);
        w = be32(18);
    }
    if (w == 0 || hgt == 0) return std::nullopt;
    return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hgt)};
}

std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_bounded(const std::string& path) {
    // Declared before the descriptor so that it is destroyed after it: the file is closed before
    // the permit is given back.
    auto permit = acquire_disk_permit(path, ReadClass::background);
    auto opened = open_media_file(path);
    if (!opened) return err(opened.error());
    const platform::UniqueFd fd = std::move(opened).value();
    // One head buffer per thread, never cleared: only the bytes read are copied out, so a small
    // file costs neither a 128 KiB allocation nor its zero-fill.
    thread_local std::unique_ptr<std::uint8_t[]> head(new std::uint8_t[kHeadBufferBytes]);
    std::size_t got = 0;
    // read may return less than asked for, so the loop goes on until the buffer is full or the
    // file ends. An empty file gives an empty vector, not an error.
    while (got < kHeadBufferBytes) {
        const ssize_t r = ::read(fd.get(), head.get() + got, kHeadBufferBytes - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            // A failure midway discards the bytes already read.
            return err(platform::os_error_text(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return std::vector<std::uint8_t>(head.get(), head.get() + got);
}

std::optional<ImageSize> read_image_size(const std::string& path, std::span<const std::uint8_t> head) {
    // The head is already in memory, so a hit here costs no permit and no disk access.
    if (auto size = probe_image_size(head)) return size;
    {
        auto permit = acquire_disk_permit(path, ReadClass::background);
        // Needed when the size lies beyond the head, as in a JPEG with long segments before its
        // frame header.
        if (auto file = FileSource::open(path)) {
            if (auto size = probe_image_size(*file)) return size;
        }
    }
    return header_fallback(path, head);
}

Result<MediaMetadata> read_photo_metadata(const std::string& path, std::span<const std::uint8_t> head) {
    // Decided by content, so a JPEG under another extension still gets the JPEG reader.
    if (is_jpeg(head)) return read_jpeg_metadata(path, head);
    return read_other_photo_metadata(path, head);
}

Result<MediaMetadata> read_media_metadata(const std::string& path, bool is_video) {
    if (is_video) return read_video_metadata(path);
    auto head = read_file_bounded(path);
    if (!head) return err(head.error());
    return read_photo_metadata(path, *head);
}

TimedMetadata read_media_metadata_timed(const std::string& path, bool is_video) {
    MetadataTimings t;
    auto start = std::chrono::steady_clock::now();
    if (is_video) {
        auto m = read_video_metadata(path);
        t.video_metadata_read_parse_task_ns = elapsed_ns(start);
        return {std::move(m), t};
    }
    auto head = read_file_bounded(path);
    // Taken before the error check, so a failed open or read still reports its time while the
    // later steps stay 0.
    t.open_read_task_ns = elapsed_ns(start);
    if (!head) return {err(head.error()), t};
    t.metadata_bytes_read = head->size();
    start = std::chrono::steady_clock::now();
    auto m = read_photo_metadata(path, *head);
    t.photo_metadata_parse_task_ns = elapsed_ns(start);
    return {std::move(m), t};
}

}  // namespace kestil::media
