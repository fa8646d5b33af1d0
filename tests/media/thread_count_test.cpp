// The bytes of every kernel do not depend on how many threads ran it: each is run in an
// arena of one thread and in one of sixteen, on a picture large enough to be split into
// many units, and the results compared.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <functional>
#include <string>

#include "media/geometry/crop.h"
#include "media/geometry/red_eye.h"
#include "media/geometry/retouch.h"
#include "media/geometry/straighten.h"
#include "media/kernels/focus.h"
#include "media/kernels/gaussian_blur.h"
#include "media/kernels/transpose.h"
#include "media/kernels/unsharp_glow.h"
#include "tests/media/test_pictures.h"

namespace kestil::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Parallel loops started inside the kernel run in this arena, which caps how many threads may join
// them. The call to execute returns only when the kernel has finished, so filling a local by
// reference is sound.
Bytes run_on(int threads, const std::function<Bytes()>& kernel) {
    oneapi::tbb::task_arena arena(threads);
    Bytes out;
    arena.execute([&] { out = kernel(); });
    return out;
}

TEST(ThreadCount, EveryKernelGivesTheSameBytesOnOneAndSixteenThreads) {
    // Both sides are prime, so splitting the rows or columns into equal blocks leaves a shorter
    // block at the end.
    const auto pic = testing::noise_picture(911, 677, 5);
    const auto scene = testing::scene_picture(911, 677);
    const std::uint32_t w = pic.width, h = pic.height;
    // Returns a closure that runs later. The picture and its size outlive it and are held by
    // reference, but blend, f and isa are parameters of this call and must be copied.
    auto blended = [&](auto blend, float f, Isa isa) {
        return [&, blend, f, isa] {
            Bytes p = scene.rgb;
            // The blur is made inside the closure so that it too runs in the arena under test. The
            // blend works in place, hence the new copy of the scene on each call.
            const Bytes b = gaussian_blur(scene.rgb, w, h, 3.0, isa).to_vector();
            blend(p, b, f, isa);
            return p;
        };
    };
    auto focused = [&](FocusKind kind) {
        return [&, kind] {
            Bytes p = scene.rgb;
            apply_focus(p, w, h, FocusParams{kind, 0.4, 0.6, 0.3, 0.7, {0.9, 0.6, 0.3}}, 3000.0);
            return p;
        };
    };
    // The entries are only stored here; the loop at the end runs them. The straighten window is
    // 787 by 571 pixels and starts away from the corner, so offsets are covered as well.
    std::vector<std::pair<std::string, std::function<Bytes()>>> kernels = {
        {"transpose", [&] { return transpose_rgb(pic.rgb, w, h).to_vector(); }},
        {"straighten", [&] { return straighten(pic.rgb, w, h, 7.3, PixelRect{0, 0, w, h}); }},
        {"straighten window", [&] { return straighten(pic.rgb, w, h, -3.1, PixelRect{13, 40, 800, 611}); }},
        {"red eye and retouch", [&] {
             // Both edits change the same copy in turn, so the retouch works on the output of the
             // red-eye step.
             Bytes p = pic.rgb;
             remove_red_eye(p, w, h, {0.4, 0.4, 0.3, 0.3});
             retouch_spot(p, w, h, {0.5, 0.5, 0.52, 0.49, 0.3});
             return p;
         }},
        {"focus bw", focused(FocusKind::bw)},
        {"focus soft", focused(FocusKind::soft)},
        {"focus grad", focused(FocusKind::grad)},
    };
    for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2}) {
        if (!isa_supported(isa)) continue;
        const std::string tag = std::string(" ") + std::string(isa_name(isa));
        for (double sigma : {0.5, 1.7, 2.0, 9.5, 40.0}) {
            // Sigma and isa are copied into the closure because these loop variables are gone by
            // the time it runs.
            kernels.emplace_back("blur " + std::to_string(sigma) + tag,
                                 [&, sigma, isa] { return gaussian_blur(pic.rgb, w, h, sigma, isa).to_vector(); });
            kernels.emplace_back("blur rows " + std::to_string(sigma) + tag,
                                 [&, sigma, isa] { return blur_rows(pic.rgb, w, sigma, isa).to_vector(); });
        }
        kernels.emplace_back("unsharp" + tag, blended([](auto& p, auto& b, float f, Isa i) { unsharp_rows(p, b, f, i); }, 1.3f, isa));
        kernels.emplace_back("glow" + tag, blended([](auto& p, auto& b, float f, Isa i) { glow_blend_rows(p, b, f, i); }, 0.002f, isa));
    }
    for (const auto& [name, kernel] : kernels) {
        const Bytes one = run_on(1, kernel);
        const Bytes sixteen = run_on(16, kernel);
        // Two empty results would compare equal, so a kernel that refused its input must fail
        // here.
        EXPECT_FALSE(one.empty()) << name;
        EXPECT_TRUE(one == sixteen) << name;
    }
}

}  // namespace
}  // namespace kestil::media
