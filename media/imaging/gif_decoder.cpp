// GIF through giflib, reading record by record up to the first image only, so a file with many or
// huge later frames costs nothing beyond the first.
#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <string>
#include <vector>

#include "media/imaging/decoders.h"

namespace kestil::imaging {
namespace {

// Decodes the first image of an in-memory GIF onto a black RGB canvas of the logical screen's
// size. giflib pulls its input through a callback that advances a cursor over the caller's bytes.
// The record loop collects the transparent index from extensions until an image descriptor
// arrives, then reads the colour indices, paints them through the colour table and returns. The
// records must be taken in file order, since giflib keeps its place in the stream between calls.
struct GifSource {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

// Hands over what is left when giflib asks for more, so pos never passes the end of the data. With
// 10 bytes left and 255 asked for it returns 10, and giflib takes the short count as a failed
// read.
int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), src->data.size() - src->pos);
    std::memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Keeps running out of memory apart from broken data, so that a shortage on this machine is not
// reported as a fault of the picture.
ImageError gif_error(int code) {
    const char* text = GifErrorString(code);
    const std::string message = std::string("GIF: ") + (text ? text : "unknown error");
    switch (code) {
        case D_GIF_ERR_NOT_GIF_FILE: return ImageError(ImageErrorKind::Unsupported, message);
        case D_GIF_ERR_NOT_ENOUGH_MEM: return ImageError(ImageErrorKind::Limits, message);
        default: return ImageError(ImageErrorKind::Decoding, message);
    }
}

}  // namespace

ImageResult<RgbImage> decode_gif(std::span<const std::uint8_t> bytes) {
    // Must outlive gif, which holds a pointer to it; being declared first, it is destroyed last.
    GifSource src{bytes};
    int error = 0;
    GifHandle gif(DGifOpen(&src, read_from_memory, &error));
    if (!gif) return Err<ImageError>{gif_error(error)};

    const auto screen_w = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
    const auto screen_h = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
    int transparent = -1;  // from the graphics control extension before the image
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return Err<ImageError>{gif_error(gif->Error)};
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return Err<ImageError>{gif_error(gif->Error)};
            while (ext != nullptr) {
                // giflib puts the length of the sub-block in ext[0], so the content starts at
                // ext[1]. Bit 0 there says that a transparent index is given, and ext[4] holds it;
                // the length test keeps ext[4] inside the block.
                if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return Err<ImageError>{gif_error(gif->Error)};
            }
            continue;
        }
        if (record == TERMINATE_RECORD_TYPE) return image_err(ImageErrorKind::Decoding, "GIF: no image in file");
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return Err<ImageError>{gif_error(gif->Error)};
        const GifImageDesc& desc = gif->Image;
        // The image's own colour table goes before the one shared by the whole file.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || map->ColorCount <= 0) {
            return image_err(ImageErrorKind::Decoding, "GIF: image without a colour table");
        }
        if (desc.Width <= 0 || desc.Height <= 0) return image_err(ImageErrorKind::Decoding, "GIF: empty image");
        const std::uint32_t frame_w = static_cast<std::uint32_t>(desc.Width);
        const std::uint32_t frame_h = static_cast<std::uint32_t>(desc.Height);
        // A file may give zero for a screen side; the frame's side then stands in for it.
        const std::uint32_t canvas_w = screen_w ? screen_w : frame_w;
        const std::uint32_t canvas_h = screen_h ? screen_h : frame_h;
        // The canvas is counted at 3 bytes a pixel and the index buffer at 1, both before either
        // is allocated. The frame needs its own test because it can be larger than the screen.
        if (!within_decode_limit(canvas_w, canvas_h, 3) || !within_decode_limit(frame_w, frame_h, 1)) {
            return image_err(ImageErrorKind::Limits, "GIF picture of " + std::to_string(canvas_w) + " x " +
                                                         std::to_string(canvas_h) + " exceeds the decoding limit");
        }
        std::vector<GifPixelType> indices(std::uint64_t{frame_w} * frame_h);
        // Interlaced rows are stored in four passes, and each must be put at its final place as it
        // is read. For 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        if (desc.Interlace) {
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (std::uint32_t y = kStart[pass]; y < frame_h; y += kStep[pass]) {
                    if (DGifGetLine(gif.get(), indices.data() + std::uint64_t{y} * frame_w, desc.Width) == GIF_ERROR) {
                        return Err<ImageError>{gif_error(gif->Error)};
                    }
                }
            }
        } else {
            for (std::uint32_t y = 0; y < frame_h; ++y) {
                if (DGifGetLine(gif.get(), indices.data() + std::uint64_t{y} * frame_w, desc.Width) == GIF_ERROR) {
                    return Err<ImageError>{gif_error(gif->Error)};
                }
            }
        }
        RgbImage image;
        image.width = canvas_w;
        image.height = canvas_h;
        // Black stays wherever the frame does not reach, and under transparent pixels.
        image.pixels.assign(std::uint64_t{canvas_w} * canvas_h * 3, 0);
        const auto left = static_cast<std::uint32_t>(std::max(0, desc.Left));
        const auto top = static_cast<std::uint32_t>(std::max(0, desc.Top));
        // Clips the frame to the canvas: with a canvas 100 wide and left at 90, only the first 10
        // columns of a 20-wide frame are painted. The 64-bit sums keep the offset from wrapping.
        for (std::uint32_t y = 0; y < frame_h && top + std::uint64_t{y} < canvas_h; ++y) {
            for (std::uint32_t x = 0; x < frame_w && left + std::uint64_t{x} < canvas_w; ++x) {
                const int index = indices[std::uint64_t{y} * frame_w + x];
                // An index past the end of the table has no colour and must not be looked up, so
                // its pixel stays black too.
                if (index == transparent || index >= map->ColorCount) continue;
                const GifColorType c = map->Colors[index];
                std::uint8_t* p = image.pixels.data() + ((std::uint64_t{top} + y) * canvas_w + left + x) * 3;
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
            }
        }
        return image;
    }
}

}  // namespace kestil::imaging
