// Generated edit records for the round-trip, idempotence and fuzz tests: every field
// present or absent at random, numbers drawn from in-range values, awkward doubles and
// (when asked) values far outside every range.
#pragma once

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "edit/model/edit.h"

namespace kestil::edit::testing {

// Draws Edit records from one seeded generator, so a seed and mode repeat the same sequence with
// the same standard library. For each optional field next tosses a coin, then takes values from
// number, directly or through the array and scaling helpers. All draws advance the same rng_, so
// adding, removing or reordering one changes the records that follow. Nothing is normalised, and
// values may lie outside a field's range.
class EditSampler {
public:
    explicit EditSampler(std::uint32_t seed, bool wild = false) : rng_(seed), wild_(wild) {}

    Edit next() {
        Edit e;
        if (coin()) e.crop = numbers<4>();
        if (coin()) e.contrast = numbers<2>();
        if (coin()) e.color = numbers<3>();
        if (coin()) e.fill = number();
        if (coin()) e.highlights = number();
        if (coin()) e.shadows = number();
        if (coin()) e.temp = number();
        if (coin()) e.straighten = scaled(20);
        if (coin()) e.effect = pick_text();
        if (coin()) e.effect_color = numbers<3>();
        if (coin()) e.saturation = number();
        if (coin()) e.sharpen = number();
        if (coin()) e.glow = number();
        if (coin()) {
            // A focus can be present with none of its members drawn, which is a different record
            // from one without a focus.
            Focus f;
            if (coin()) f.kind = pick_text();
            if (coin()) f.x = number();
            if (coin()) f.y = number();
            if (coin()) f.size = number();
            if (coin()) f.amount = number();
            if (coin()) f.color = numbers<3>();
            e.focus = f;
        }
        for (int n = count(); n > 0; --n) e.redeye.push_back(numbers<4>());
        for (int n = count(); n > 0; --n) e.retouch.push_back(numbers<5>());
        // The ends are drawn independently, so the start may lie after the end. Braces fix the
        // order of the two draws, left to right.
        if (coin()) e.trim = TrimRange{scaled(100), scaled(100)};
        return e;
    }

    // A number: mostly in 0..1 or -1..1, sometimes an awkward double, and in wild mode
    // sometimes not finite or far out of range.
    double number() {
        // Cases 7 to 9 are reachable only in wild mode, yet the awkward list holds very large
        // finite values in both modes.
        std::uniform_int_distribution<int> kind(0, wild_ ? 9 : 6);
        switch (kind(rng_)) {
            case 0: return 0.0;
            case 1: return std::uniform_real_distribution<double>(0, 1)(rng_);
            case 2: return std::uniform_real_distribution<double>(-1, 1)(rng_);
            // Rounds to three decimals: 0.12345 becomes 123.45, then 123, then 0.123.
            case 3: return std::round(std::uniform_real_distribution<double>(0, 1)(rng_) * 1000) / 1000;
            case 4: return kAwkward[std::uniform_int_distribution<std::size_t>(0, std::size(kAwkward) - 1)(rng_)];
            case 5: return std::uniform_int_distribution<int>(-3, 3)(rng_);
            case 6: return std::uniform_real_distribution<double>(0.45, 0.55)(rng_);
            case 7: return std::numeric_limits<double>::quiet_NaN();
            case 8: return coin() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
            default: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
        }
    }

private:
    // A number times k, when that stays finite.
    double scaled(double k) {
        const double v = number();
        // 1e308 times 20 overflows to infinity, so 1e308 itself is returned; 0.5 gives 10.
        return std::isfinite(v * k) ? v * k : v;
    }

    static constexpr double kAwkward[] = {-0.0, 1e-300, 0.1 + 0.2, 1.0 / 3, 5e-324, 1e16, -1e16, 123456.5, 0.05,
                                          0.01, 0.009999999999999981, 1.005, -2.345, 0.125, 15.0, -15.0, 1e308};

    bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
    // Gives 2 one time in four and otherwise 0, so a list is either empty or has two entries.
    int count() { return std::uniform_int_distribution<int>(0, 3)(rng_) == 0 ? 2 : 0; }
    template <std::size_t N>
    std::array<double, N> numbers() {
        std::array<double, N> a{};
        for (double& v : a) v = number();
        return a;
    }
    std::string pick_text() {
        // Mixes case variants, an empty text and one whose quote, backslash and newline need
        // escaping in JSON.
        static const char* const kTexts[] = {"bw", "sepia", "warm", "tint", "filtered_bw", "soft", "grad",
                                             "BW", "", "\xe3\x81\x82\"\\\n", "unknown"};
        return kTexts[std::uniform_int_distribution<std::size_t>(0, std::size(kTexts) - 1)(rng_)];
    }

    std::mt19937 rng_;
    bool wild_;
};

}  // namespace kestil::edit::testing
