// The fast tone pass gives the bytes of the literal formula for every one of the 2^24
// colours, for edits with and without a matrix, in range and out of it. The colours are
// split into blocks shared among threads so the check stays quick.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "edit/tone/apply_tone.h"

namespace kestil::edit {
namespace {

constexpr std::uint32_t kColours = 1u << 24;
constexpr std::uint32_t kBlock = 1u << 16;

struct Mismatch {
    std::uint32_t colour = 0;
    bool found = false;
};

// The first colour whose fast and literal results differ, if any.
Mismatch first_mismatch(const Edit& edit) {
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> worst{kColours};
    auto work = [&] {
        std::vector<std::uint8_t> fast(kBlock * 3), literal(kBlock * 3);
        for (std::uint32_t start = next.fetch_add(kBlock); start < kColours; start = next.fetch_add(kBlock)) {
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                const std::uint32_t c = start + i;
                fast[i * 3] = literal[i * 3] = static_cast<std::uint8_t>(c >> 16);
                fast[i * 3 + 1] = literal[i * 3 + 1] = static_cast<std::uint8_t>(c >> 8);
                fast[i * 3 + 2] = literal[i * 3 + 2] = static_cast<std::uint8_t>(c);
            }
            apply_tone(edit, fast);
            apply_tone_reference(edit, literal);
            if (fast == literal) continue;
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                if (std::equal(&fast[i * 3], &fast[i * 3] + 3, &literal[i * 3])) continue;
                std::uint32_t seen = worst.load();
                while (start + i < seen && !worst.compare_exchange_weak(seen, start + i)) {
                }
                break;
            }
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return worst.load() < kColours ? Mismatch{worst.load(), true} : Mismatch{};
}

Edit make(auto set) {
    Edit e;
    set(e);
    return e;
}

TEST(ToneExhaustive, FastPassEqualsTheLiteralFormulaForEveryColour) {
    const std::pair<const char*, Edit> edits[] = {
        {"tables only", make([](Edit& e) { e.fill = 0.4; e.temp = -0.3; e.color = Rgb{1.2, 0.9, 1.05}; })},
        {"bw", make([](Edit& e) { e.effect = "bw"; })},
        {"sepia and levels", make([](Edit& e) { e.effect = "sepia"; e.contrast = Levels{0.07, 0.93}; })},
        {"warm and highlights", make([](Edit& e) { e.effect = "warm"; e.highlights = 0.6; })},
        {"tint default", make([](Edit& e) { e.effect = "tint"; })},
        {"tint colour", make([](Edit& e) { e.effect = "tint"; e.effect_color = Rgb{0.2, 0.7, 0.9}; })},
        {"filtered bw", make([](Edit& e) { e.effect = "filtered_bw"; e.effect_color = Rgb{0.1, 0.9, 0.3}; })},
        {"desaturate", make([](Edit& e) { e.saturation = -1; })},
        {"saturate", make([](Edit& e) { e.saturation = 1; })},
        {"saturate a little with tint", make([](Edit& e) { e.saturation = 0.37; e.effect = "tint"; e.shadows = 0.5; })},
        {"everything", make([](Edit& e) {
             e.saturation = -0.61;
             e.effect = "sepia";
             e.fill = 0.3;
             e.shadows = 0.2;
             e.highlights = 0.8;
             e.temp = 0.9;
             e.contrast = Levels{0.2, 0.7};
             e.color = Rgb{0.5, 2, 1.3};
         })},
        // Un-normalised, as effect-preview candidates may be.
        {"flat levels", make([](Edit& e) { e.contrast = Levels{0.4, 0.4}; e.effect = "warm"; })},
        {"inverted levels", make([](Edit& e) { e.contrast = Levels{0.9, 0.1}; e.saturation = 0.5; })},
        {"strong saturation", make([](Edit& e) { e.saturation = 40; e.color = Rgb{-1, 3, 1e9}; })},
        // Products that overflow: infinities of both signs meet, and their NaN must become 0.
        {"overflowing matrix", make([](Edit& e) { e.saturation = 1e308; })},
    };
    for (const auto& [name, edit] : edits) {
        const Mismatch m = first_mismatch(edit);
        EXPECT_FALSE(m.found) << name << ": colour " << std::hex << m.colour;
    }
}

}  // namespace
}  // namespace kestil::edit
