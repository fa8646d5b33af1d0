// libvips' side of the render benchmark, through its C++ interface (exceptions are caught
// at this boundary and turned into a zero byte count).
#include "bench/render/vips_peer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vips/vips8>

namespace kestil::bench {

using vips::VImage;

void peer_init(int threads) {
    if (VIPS_INIT("kestil_bench_render")) std::fprintf(stderr, "libvips failed to start\n");
    // Turns off the operation cache. Otherwise a repeated run with the same arguments could be
    // answered from an earlier result and the timing would mean nothing.
    vips_cache_set_max(0);
    peer_set_threads(threads);
}

// Zero or a negative count leaves the current setting alone.
void peer_set_threads(int threads) {
    if (threads > 0) vips_concurrency_set(threads);
}

// libvips evaluates lazily: the calls below mostly build a pipeline, and write_to_memory pulls the
// pixels through it.
std::size_t peer_render(const PeerRender& job) {
    try {
        VImage in = VImage::jpegload(job.path.c_str(), VImage::option()->set("shrink", job.shrink));
        in = in.autorot();
        const double w = in.width(), h = in.height();
        const double t = job.straighten_degrees * 0.017453292519943295;
        const double c = std::cos(t) * job.zoom, s = std::sin(t) * job.zoom;
        // Rotates and zooms about the centre: idx and idy move it to the origin, odx and ody move
        // it back. oarea limits the output to the crop window, so pixels outside it are not
        // produced, and edge pixels are repeated where the turn reaches past the picture.
        VImage turned = in.affine({c, -s, s, c}, VImage::option()
                                                     ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                                                     ->set("idx", -w / 2)
                                                     ->set("idy", -h / 2)
                                                     ->set("odx", w / 2)
                                                     ->set("ody", h / 2)
                                                     ->set("oarea", std::vector<int>(job.window.begin(), job.window.end()))
                                                     ->set("extend", VIPS_EXTEND_COPY));
        // One factor for both axes, taken from the long side: 2400x1600 to 2048 scales by about
        // 0.853.
        const double scale = static_cast<double>(job.target) / std::max(turned.width(), turned.height());
        VImage small = turned.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LINEAR));
        small = small.cast(VIPS_FORMAT_UCHAR);
        const VImage glow_copy = small.gaussblur(job.glow_sigma);
        const VImage sharp_copy = small.gaussblur(job.sharpen_sigma);
        // Adds back the detail the blur removed: value 100, blurred 80, amount 0.5 gives 110. The
        // sum is floating point, and the cast clips it to 0..255.
        VImage sharp = ((small - sharp_copy) * job.sharpen_amount + small).cast(VIPS_FORMAT_UCHAR);
        // Moves each value towards 255 by the fraction glow_copy * glow_k: 100 with a fraction of
        // 0.2 gives 131, while 255 stays put.
        VImage glowed = ((255 - sharp) * (glow_copy * job.glow_k) + sharp).cast(VIPS_FORMAT_UCHAR);
        // The tables are stored channel after channel; maplut wants one 3-band row.
        std::vector<std::uint8_t> bands(768);
        // For example, green for level 10 moves from index 266 to 31.
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k) bands[i * 3 + k] = job.lut[k * 256 + i];
        // The image refers to bands without copying, so the vector must live until write_to_memory
        // has finished.
        const VImage lut = VImage::new_from_memory(bands.data(), bands.size(), 256, 1, 3, VIPS_FORMAT_UCHAR);
        VImage toned = glowed.maplut(lut);
        const VImage m = VImage::new_matrix(3, 3, const_cast<double*>(job.matrix.data()), 9);
        toned = toned.recomb(m).cast(VIPS_FORMAT_UCHAR);
        std::size_t size = 0;
        // The buffer belongs to the caller and comes from GLib, hence g_free.
        void* out = toned.write_to_memory(&size);
        g_free(out);
        return size;
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "libvips: %s\n", e.what());
        return 0;
    }
}

std::size_t peer_blur(const std::vector<std::uint8_t>& rgb, int width, int height, double sigma) {
    try {
        // Wraps the caller's pixels without a copy. The buffer must hold width * height * 3 bytes;
        // the const_cast only satisfies the interface, as the blur writes elsewhere.
        VImage in = VImage::new_from_memory(const_cast<std::uint8_t*>(rgb.data()), rgb.size(), width, height, 3,
                                            VIPS_FORMAT_UCHAR);
        std::size_t size = 0;
        void* out = in.gaussblur(sigma).write_to_memory(&size);
        g_free(out);
        return size;
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "libvips: %s\n", e.what());
        return 0;
    }
}

}  // namespace kestil::bench
