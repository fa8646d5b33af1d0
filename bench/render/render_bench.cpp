// The render of a 24-megapixel JPEG to 2048 pixels with crop, straighten, tone, sharpen and
// glow, and the gaussian blur alone, each on one thread and on all of them, against libvips
// doing the same steps. Prints "[report] " lines with the best time of several runs of each
// and the ratio libvips / ours (above 1: ours is faster).
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bench/render/vips_peer.h"
#include "bench/thumbs/source_photos.h"
#include "edit/render/decode_and_geometry.h"
#include "edit/render/decode_for_render.h"
#include "edit/render/kernel_params.h"
#include "edit/render/render_edit.h"
#include "edit/tone/color_matrix.h"
#include "edit/tone/tone_curve.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/geometry/crop.h"
#include "media/geometry/straighten.h"
#include "media/kernels/gaussian_blur.h"

namespace {

using namespace kestil;
using Clock = std::chrono::steady_clock;

// An unreadable or missing file gives an empty vector rather than an error.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns the smallest time of the runs, since other work on the machine can only add to a
// measurement. The caller must pass at least one run: with none the 1e18 start value would come
// back.
template <class F>
double best_ms(int runs, F&& run) {
    // This untimed pass pays for page cache misses and lazy start-up, so the first timed run is
    // comparable with the rest.
    run();  // warm up
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// Every setting here is non-zero so that each step has real work. The crop keeps 80% of each side:
// 6000x4000 becomes 4800x3200.
edit::Edit bench_edit() {
    edit::Edit e;
    e.crop = edit::Crop{0.1, 0.1, 0.9, 0.9};
    e.straighten = 3.0;
    e.fill = 0.2;
    e.temp = 0.1;
    e.saturation = 0.25;
    e.sharpen = 0.5;
    e.glow = 0.3;
    return e;
}

// libvips' job with the numbers our pipeline derives from the same edit.
bench::PeerRender peer_job(const std::string& path, const edit::Edit& e, std::uint32_t target) {
    // The edit must hold a crop, because it is dereferenced below. All numbers are worked out
    // here, outside the timed code.
    const auto bytes = read_file(path);
    const auto header = imaging::read_jpeg_header(bytes);
    const auto factor = imaging::jpeg_scale_for_target(header->width, header->height, edit::decode_hint(e, target));
    bench::PeerRender job;
    job.path = path;
    // Turns a fraction into a divisor: a scale of 1/2 becomes shrink 2.
    job.shrink = factor.denom / factor.num;
    // Rounds up, so a partial block at the edge still counts as a pixel: 4001 wide at shrink 2
    // gives 2001.
    const std::uint32_t w = (header->width + job.shrink - 1) / job.shrink, h = (header->height + job.shrink - 1) / job.shrink;
    job.straighten_degrees = e.straighten;
    job.zoom = media::straighten_zoom(w, h, e.straighten);
    const auto rect = media::crop_rect(w, h, *e.crop);
    job.window = {static_cast<int>(rect.x0), static_cast<int>(rect.y0), static_cast<int>(rect.width()),
                  static_cast<int>(rect.height())};
    job.target = static_cast<int>(target);
    // The long side the whole zoomed frame would have at output scale. With 3000x2000 decoded,
    // zoom 1, a 2400-pixel crop and target 2048 it is 3000 * 2048 / 2400 = 2560. The sigmas come
    // from this because peer_render blurs after the resize, not in decoded pixels.
    const double effect_scale = std::max(w, h) * job.zoom * target / std::max(rect.width(), rect.height());
    job.glow_sigma = edit::glow_sigma(effect_scale);
    job.glow_k = edit::glow_factor(e.glow);
    job.sharpen_sigma = edit::sharpen_sigma(effect_scale);
    job.sharpen_amount = edit::unsharp_amount(e.sharpen);
    const auto luts = edit::build_tone_luts(e);
    job.lut.assign(luts.begin(), luts.end());
    job.matrix = *edit::color_matrix(e);
    return job;
}

void report(const char* what, int threads, double ours, double peer) {
    std::printf("[report] %s, %2d thread%s: ours %8.1f ms, libvips %8.1f ms, libvips/ours %.2f\n", what, threads,
                threads == 1 ? " " : "s", ours, peer, peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string photo;
    for (int i = 1; i < argc; ++i) {
        // The lower limit of 1 also covers text that atoi reads as 0, which keeps best_ms
        // meaningful.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--photo") && i + 1 < argc) photo = argv[++i];
    }
    if (photo.empty()) photo = bench::generate_photos("/tmp/kestil-bench-render", 1, 6000, 4000).at(0);
    // hardware_concurrency may return 0 when the count is unknown.
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bench::peer_init(all);

    const edit::Edit e = bench_edit();
    constexpr std::uint32_t kTarget = 2048;
    const bench::PeerRender job = peer_job(photo, e, kTarget);
    std::printf("[report] photo %s, decoded at 1/%d, window %dx%d, target %u, glow sigma %.2f, sharpen sigma %.2f\n",
                photo.c_str(), job.shrink, job.window[2], job.window[3], kTarget, job.glow_sigma, job.sharpen_sigma);

    // Decoded once at full size and outside the timing, so the blur figures hold no decoding. The
    // render figures do include it, as both sides start from the file path.
    auto full = imaging::decode_jpeg_turbo(read_file(photo), edit::kFullSizeHint);
    if (!full) return 1;
    const double sigmas[] = {1.5, 10.0};

    for (int threads : {1, all}) {
        // The arena limits only TBB work started inside execute. libvips has its own threads, so
        // its count is set separately to match.
        oneapi::tbb::task_arena arena(threads);
        bench::peer_set_threads(threads);
        // Collects the result sizes so the work has a visible use. A failed render adds 0, so the
        // total stays 0 only when nothing at all succeeded.
        std::size_t sink = 0;
        const double ours = best_ms(runs, [&] {
            arena.execute([&] {
                auto image = edit::render_edit(photo, e, kTarget);
                sink += image ? image->pixels.size() : 0;
            });
        });
        const double peer = best_ms(runs, [&] { sink += bench::peer_render(job); });
        report("render 24 MP to 2048 px", threads, ours, peer);
        for (double sigma : sigmas) {
            const double blur = best_ms(runs, [&] {
                arena.execute([&] { sink += media::gaussian_blur(full->pixels, full->width, full->height, sigma).size(); });
            });
            const double peer_blur = best_ms(runs, [&] {
                sink += bench::peer_blur(full->pixels, static_cast<int>(full->width), static_cast<int>(full->height), sigma);
            });
            char what[64];
            std::snprintf(what, sizeof what, "gaussian blur 24 MP, sigma %4.1f", sigma);
            report(what, threads, blur, peer_blur);
        }
        if (sink == 0) std::printf("[report] nothing was rendered\n");
    }
    return 0;
}
