// The edit record of one photo: its non-destructive adjustments, the optional focus
// effect inside it, and the undo and redo lists that go with it.
//
// Invariants: every number is a double; positions and sizes are fractions (0..1) of the
// picture, angles degrees, the trim seconds. A record read from JSON or produced by
// normalize_edit holds only finite numbers. The quarter-turn rotation of a photo is not
// part of the record (it is a column of its own).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestil::edit {

using Rgb = std::array<double, 3>;
using Crop = std::array<double, 4>;       // left, top, right, bottom
using Levels = std::array<double, 2>;     // black point, white point
using TrimRange = std::array<double, 2>;  // start, end in seconds
using RedEye = std::array<double, 4>;     // centre x, centre y, half width, half height
using Retouch = std::array<double, 5>;    // x, y of the spot, x, y copied from, radius

// Every area and spot costs a pass over the picture at each render (tile, export, print), so the
// lists are bounded far above what anyone marks by hand; the readers refuse longer ones.
inline constexpr std::size_t kMaxRedEyeAreas = 100;
inline constexpr std::size_t kMaxRetouchSpots = 500;

struct Focus {
    std::string kind = "soft";  // "soft", "bw", "grad"; any other text does nothing
    double x = 0.5;
    double y = 0.5;
    double size = 0.5;
    double amount = 0.5;
    std::optional<Rgb> color;  // colour of the "grad" gradient

    // Field by field; numbers compare as doubles (0 equals -0, NaN equals nothing).
    bool operator==(const Focus&) const = default;
};

// Fields in declaration order: the key order of the ordered JSON form.
struct Edit {
    std::optional<Crop> crop;
    std::optional<Levels> contrast;
    std::optional<Rgb> color;  // per-channel gains, 1 = unchanged
    double fill = 0;
    double highlights = 0;
    double shadows = 0;
    double temp = 0;
    double straighten = 0;  // degrees
    std::optional<std::string> effect;
    std::optional<Rgb> effect_color;
    double saturation = 0;
    double sharpen = 0;
    double glow = 0;
    std::optional<Focus> focus;
    std::vector<RedEye> redeye;
    std::vector<Retouch> retouch;
    std::optional<TrimRange> trim;

    bool operator==(const Edit&) const = default;
    // The default edit: every number 0, nothing optional present, both lists empty.
    bool is_default() const { return *this == Edit{}; }
};

// Undo states oldest first, redo states nearest first.
struct EditHistory {
    std::vector<Edit> past;
    std::vector<Edit> future;

    bool operator==(const EditHistory&) const = default;
};

}  // namespace kestil::edit
