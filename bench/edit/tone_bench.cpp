// The tone pass over a 24-megapixel picture: the fast pass (tables with the matrix folded
// in) against the literal per-pixel formula, with a plain copy of the same bytes as the
// floor. Prints "[report] " lines with megapixels per second and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "edit/tone/apply_tone.h"

namespace {

using kestil::edit::Edit;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPixels = 6000 * 4000;
constexpr int kRuns = 5;

template <class F>
double best_seconds(F&& run) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::uint8_t> source(kPixels * 3), work(source.size());
    std::mt19937 rng(1);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());

    Edit tables_only;
    tables_only.fill = 0.3;
    tables_only.temp = 0.2;
    Edit with_matrix = tables_only;
    with_matrix.effect = "sepia";
    with_matrix.saturation = -0.4;
    const std::pair<const char*, Edit> cases[] = {{"tables only", tables_only}, {"tables and matrix", with_matrix}};

    const double copy = best_seconds([&] { std::memcpy(work.data(), source.data(), source.size()); });
    const double mp = kPixels / 1e6;
    std::printf("[report] copy floor: %.0f MP/s\n", mp / copy);
    for (const auto& [name, edit] : cases) {
        const double fast = best_seconds([&] {
            std::memcpy(work.data(), source.data(), source.size());
            kestil::edit::apply_tone(edit, work);
        }) - copy;
        const double literal = best_seconds([&] {
            std::memcpy(work.data(), source.data(), source.size());
            kestil::edit::apply_tone_reference(edit, work);
        }) - copy;
        std::printf("[report] %s: fast %.0f MP/s, literal %.0f MP/s, fast/literal speed %.2fx, fast/copy time %.2fx\n",
                    name, mp / fast, mp / literal, literal / fast, fast / copy);
    }
    return 0;
}
