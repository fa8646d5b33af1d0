// Scan benchmark: builds a tree of small JPEGs with EXIF (and a few videos) in many folders, then
// times a bare walk that stats every file (the floor), the metadata reads alone, the first scan
// and an unchanged rescan, and prints the ratios.
//
//   scan_bench [--files N] [--folders M] [--tree DIR] [--keep] [--reuse]
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/path_key.h"
#include "indexer/metadata/media_metadata.h"
#include "indexer/scan/scan_driver.h"
#include "indexer/scan/scan_pool.h"
#include "library/schema.h"
#include "platform/fs/dir_walker.h"
#include "tests/indexer/support/tiff_builder.h"

namespace fs = std::filesystem;
using namespace kestil;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::uint8_t> photo_bytes(int i) {
    testing::TiffBuilder b;
    char date[32];
    std::snprintf(date, sizeof date, "20%02d:%02d:%02d 10:11:12", 10 + i % 14, 1 + i % 12, 1 + i % 28);
    b.ascii(indexer::Ifd::primary, 0x0110, "Bench Camera");
    b.ascii(indexer::Ifd::exif, 0x9003, date);
    b.rationals(indexer::Ifd::gps, 0x0002, {35, 1, 40, 1, 0, 1});
    b.ascii(indexer::Ifd::gps, 0x0001, "N");
    return testing::TiffBuilder::jpeg_with_exif(b.build(), 4000, 3000);
}

bool make_clip(const std::string& path) {
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p '" +
                            path + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

struct Tree {
    std::vector<std::string> files;
};

Tree build_tree(const std::string& root, int files, int folders) {
    Tree t;
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string clip = root + "/.clip.mp4";
    const bool have_clip = make_clip(clip);
    std::vector<std::uint8_t> clip_bytes;
    if (have_clip) {
        std::ifstream in(clip, std::ios::binary);
        clip_bytes.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(clip);
    }
    for (int f = 0; f < folders; ++f) {
        char dir[64];
        std::snprintf(dir, sizeof dir, "/year%02d/event%04d", f % 20, f);
        fs::create_directories(root + dir);
    }
    for (int i = 0; i < files; ++i) {
        char rel[96];
        const int f = i % folders;
        const bool video = have_clip && i % 10000 == 0;
        std::snprintf(rel, sizeof rel, "/year%02d/event%04d/IMG_%06d.%s", f % 20, f, i, video ? "mp4" : "jpg");
        const std::string path = root + rel;
        std::ofstream out(path, std::ios::binary);
        if (video) out.write(reinterpret_cast<const char*>(clip_bytes.data()), static_cast<std::streamsize>(clip_bytes.size()));
        else {
            auto bytes = photo_bytes(i);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        t.files.push_back(path);
    }
    return t;
}

std::uint64_t bare_walk(const std::string& root) {
    std::uint64_t files = 0;
    auto r = platform::walk_directory_tree(root, [&](const platform::WalkEntry& e) {
        if (e.stat.kind == platform::EntryKind::file) ++files;
        return platform::WalkAction::proceed;
    });
    if (!r) std::fprintf(stderr, "walk failed: %s\n", r.error().text().c_str());
    return files;
}

double time_find(const std::string& root) {
    const auto t = Clock::now();
    const std::string cmd = "find '" + root + "' -type f | wc -l >/dev/null";
    if (std::system(cmd.c_str()) != 0) return -1;
    return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    int files = 200000, folders = 2000;
    std::string tree = "/tmp/kestil-scan-bench/tree";
    bool keep = false, reuse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
        else if (a == "--folders" && i + 1 < argc) folders = std::atoi(argv[++i]);
        else if (a == "--tree" && i + 1 < argc) tree = argv[++i];
        else if (a == "--keep") keep = true;
        else if (a == "--reuse") reuse = keep = true;  // a tree kept by an earlier run
        else {
            std::fprintf(stderr, "usage: scan_bench [--files N] [--folders M] [--tree DIR] [--keep]\n");
            return 2;
        }
    }
    if (files < 1 || folders < 1) return 2;
    const std::string data = tree + ".data";

    auto t = Clock::now();
    Tree generated;
    if (reuse && fs::exists(tree)) {
        for (const auto& e : fs::recursive_directory_iterator(tree))
            if (e.is_regular_file()) generated.files.push_back(e.path().string());
    } else {
        generated = build_tree(tree, files, folders);
        std::printf("[report] generated %d files in %d folders in %.2f s\n", files, folders, seconds_since(t));
    }

    bare_walk(tree);  // warm the cache, as every later step sees it
    t = Clock::now();
    const auto walked = bare_walk(tree);
    const double floor_walk = seconds_since(t);
    const double floor_find = time_find(tree);

    const auto resources = indexer::query_system_resources();
    const int workers = static_cast<int>(std::min<std::uint64_t>(indexer::scan_worker_budget(resources, resources.cpu_count), 64));
    auto pool = indexer::ScanWorkerPool::create(workers);
    t = Clock::now();
    std::atomic<std::uint64_t> read_ok{0};
    indexer::parallel_for_each_index(pool ? pool->get() : nullptr, generated.files.size(), [&](std::size_t i) {
        const bool video = generated.files[i].ends_with(".mp4");
        if (indexer::read_media_metadata(generated.files[i], video)) ++read_ok;
    });
    const double metadata = seconds_since(t);

    fs::remove_all(data);
    fs::create_directories(data);
    const auto paths = db::data_paths(data);
    indexer::ScanInputs inputs;
    inputs.directory = tree;
    inputs.roots = {roots::RootSetting{tree, roots::RootPolicy::Always}};
    inputs.options.enabled_extensions = {"jpg", "jpeg", "mp4"};
    indexer::ScanControl control;

    t = Clock::now();
    auto first = indexer::scan_root_entry(paths, inputs, control);
    const double first_s = seconds_since(t);
    if (!first) {
        std::fprintf(stderr, "first scan failed: %s\n", first.error().display().c_str());
        return 1;
    }
    t = Clock::now();
    auto again = indexer::scan_root_entry(paths, inputs, control);
    const double rescan_s = seconds_since(t);
    if (!again) {
        std::fprintf(stderr, "rescan failed: %s\n", again.error().display().c_str());
        return 1;
    }

    std::printf("[report] scan pool threads: %d\n", workers);
    std::printf("[report] bare walk (own walker, stats every file): %.3f s, %llu files\n", floor_walk,
                static_cast<unsigned long long>(walked));
    std::printf("[report] find -type f | wc -l: %.3f s\n", floor_find);
    std::printf("[report] metadata reads alone (%d threads): %.3f s, %llu read\n", workers, metadata,
                static_cast<unsigned long long>(read_ok.load()));
    std::printf("[report] first scan: %.3f s (%llu stored)\n", first_s, static_cast<unsigned long long>(first->updated));
    std::printf("[report] unchanged rescan: %.3f s (%llu stored, %llu removed)\n", rescan_s,
                static_cast<unsigned long long>(again->updated), static_cast<unsigned long long>(again->removed));
    std::printf("[report] first scan / (4 x bare walk + metadata) = %.3f (target <= 1)\n",
                first_s / (4 * floor_walk + metadata));
    std::printf("[report] first scan / (bare walk + metadata) = %.2f\n", first_s / (floor_walk + metadata));
    std::printf("[report] unchanged rescan / bare walk = %.2f (target <= 1.5)\n", rescan_s / floor_walk);
    std::printf("[report] first scan %s\n", indexer::stats_diagnostic(*first).c_str());
    std::printf("[report] rescan %s\n", indexer::stats_diagnostic(*again).c_str());

    if (!keep) {
        fs::remove_all(tree);
        fs::remove_all(data);
    }
    return 0;
}
