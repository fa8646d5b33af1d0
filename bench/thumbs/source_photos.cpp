// Photo-like pictures: smooth light falling across the frame, a few soft shapes and sensor noise,
// so the encoder and the decoders see the detail of a real camera file rather than flat colour.
#include "bench/thumbs/source_photos.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/file_extension.h"
#include "media/imaging/jpeg_turbo.h"

namespace kestil::bench {
namespace {

// Fills a directory with repeatable JPEG pictures and lists the photos found there. Worker threads
// take picture numbers from a shared counter, and each paints, encodes and stores its picture
// without touching another's. The random draws are seeded from the picture number alone, so the
// result does not depend on which thread made it. The listing runs after the threads have joined.
imaging::RgbImage make_picture(int index, int width, int height) {
    imaging::RgbImage img{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::mt19937 rng(static_cast<std::uint32_t>(index * 7919 + 17));
    std::uniform_real_distribution<float> u(0.f, 1.f);
    // The draws happen in this order, so reordering them changes each picture. The radius is 10 to
    // 40 percent of the height.
    const float hue = u(rng), cx = u(rng) * width, cy = u(rng) * height, r0 = (0.1f + 0.3f * u(rng)) * height;
    std::normal_distribution<float> noise(0.f, 6.f);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.pixels.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const float light = 0.35f + 0.5f * (1.f - static_cast<float>(y) / height) +
                                0.15f * std::sin(x * 0.004f + hue * 6.f);
            const float d = std::hypot(x - cx, y - cy);
            const float shape = d < r0 ? 0.6f + 0.4f * std::cos(d * 0.05f) : 0.f;
            const float base[3] = {0.5f + 0.5f * std::sin(hue * 6.28f), 0.5f + 0.5f * std::sin(hue * 6.28f + 2.1f),
                                   0.5f + 0.5f * std::sin(hue * 6.28f + 4.2f)};
            for (int c = 0; c < 3; ++c) {
                // Inside the circle the background fades as shape grows, and base[2 - c] swaps red
                // and blue there. Noise can push v outside 0 to 255, hence the clamp before the
                // cast.
                float v = 255.f * (light * base[c] * (1.f - shape) + shape * base[2 - c]) + noise(rng);
                row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f));
            }
        }
    }
    return img;
}

}  // namespace

std::vector<std::string> list_photos(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string ext = file_extension_lower(e.path().string());
        if (e.is_regular_file() && (ext == "jpg" || ext == "jpeg" || ext == "png")) out.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting gives callers a stable one.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> generate_photos(const std::string& dir, int count, int width, int height) {
    std::filesystem::create_directories(dir);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0, and at least one worker is needed.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                char name[32];
                std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
                const std::string path = dir + "/" + name;
                // Pictures from earlier runs are kept, even if made at another width or height.
                if (std::filesystem::exists(path)) continue;
                auto jpeg = imaging::encode_jpeg(make_picture(i, width, height), 92);
                if (!jpeg) continue;
                const std::string tmp = path + ".part";
                // The temporary stream closes at the end of this statement, before the rename, so
                // an interrupted write leaves a .part file, which list_photos ignores.
                std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                           static_cast<std::streamsize>(jpeg->size()));
                std::filesystem::rename(tmp, path);
            }
        });
    for (auto& t : threads) t.join();
    // Returns all photos in the directory, which can be more than count.
    return list_photos(dir);
}

}  // namespace kestil::bench
