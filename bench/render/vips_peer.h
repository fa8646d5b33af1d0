// The peer of the render benchmark: libvips doing the render's steps in one pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestil::bench {

struct PeerRender {
    std::string path;
    int shrink = 1;                      // JPEG shrink-on-load factor (the DCT scale ours picks)
    double straighten_degrees = 0;
    double zoom = 1;
    std::array<int, 4> window{};         // left, top, width, height of the crop in decoded pixels
    int target = 0;                      // long side after the resize
    double glow_sigma = 1, glow_k = 0;
    double sharpen_sigma = 0.5, sharpen_amount = 0;
    std::vector<std::uint8_t> lut;       // 768 bytes: red, green, blue tables
    std::array<double, 9> matrix{};      // row-major colour matrix
};

// Initialises libvips once; threads 0 keeps its default concurrency.
void peer_init(int threads);
void peer_set_threads(int threads);

// Returns the rendered picture's byte count (the pixels are discarded).
std::size_t peer_render(const PeerRender& job);

// The gaussian blur of an interleaved RGB picture; returns the byte count.
std::size_t peer_blur(const std::vector<std::uint8_t>& rgb, int width, int height, double sigma);

}  // namespace kestil::bench
