// Scan benchmark: builds a tree of small JPEGs with EXIF in many folders plus short videos, then
// measures in one run the first scan into a fresh library and an unchanged rescan (files/s), the
// scanning process's peak RSS, and two references over the same tree: `exiftool -r -fast -json`
// and a floor that walks the tree and reads the first 128 KiB of every file with as many threads
// as the scan reads with. It prints each figure and the ratios scan/exiftool and scan/floor.
//
//   scan_bench [--files N] [--folders M] [--videos V] [--tree DIR] [--keep] [--reuse]
//              [--rescans K] [--no-exiftool] [--duplicates]
//
// The scan runs in a child process of its own, so its peak RSS is the scan's alone. Every step
// runs from a warm page cache: the floor reads the tree once before anything is timed.
// --rescans K repeats the unchanged rescan K times (for profiling it); the best time is reported.
// --duplicates scans with exact-duplicate detection on, as the program's default options do; the
// generated photos are byte-identical, so nearly every file is then a copy that the first scan
// compares with its original (the worst case of that pass, not a typical library); an unchanged
// rescan leaves alone the copies whose links the first one proved.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/path_key.h"
#include "indexer/duplicates/scan_duplicate_service.h"
#include "indexer/scan/scan_body.h"
#include "indexer/scan/scan_entry.h"
#include "library/schema.h"
#include "platform/fs/dir_walker.h"
#include "bench/support/in_child.h"
#include "tests/support/tiff_builder.h"

namespace fs = std::filesystem;
using namespace kestil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFloorReadBytes = 128 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::vector<std::uint8_t> photo_bytes(int i) {
    testing::TiffBuilder b;
    char date[32];
    std::snprintf(date, sizeof date, "20%02d:%02d:%02d 10:11:12", 10 + i % 14, 1 + i % 12, 1 + i % 28);
    b.ascii(media::Ifd::primary, 0x010F, "Bench Maker");
    b.ascii(media::Ifd::primary, 0x0110, "Bench Camera");
    b.ascii(media::Ifd::exif, 0x9003, date);
    b.rationals(media::Ifd::gps, 0x0002, {35, 1, 40, 1, 0, 1});
    b.ascii(media::Ifd::gps, 0x0001, "N");
    return testing::TiffBuilder::jpeg_with_exif(b.build(), 4000, 3000);
}

// A one-second 64x48 clip from ffmpeg; empty when ffmpeg is missing.
std::vector<std::uint8_t> clip_bytes(const std::string& dir) {
    const std::string clip = dir + "/.clip.mp4";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p " +
                            shell_quote(clip) + " </dev/null";
    std::vector<std::uint8_t> bytes;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(clip, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(clip);
    return bytes;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string folder_of(const std::string& root, int f) {
    char dir[64];
    std::snprintf(dir, sizeof dir, "/year%02d/event%04d", f % 20, f);
    return root + dir;
}

// Photos spread evenly over the folders, the videos likewise.
int build_tree(const std::string& root, int photos, int folders, int videos) {
    fs::remove_all(root);
    fs::create_directories(root);
    const auto clip = videos > 0 ? clip_bytes(root) : std::vector<std::uint8_t>{};
    if (videos > 0 && clip.empty()) {
        std::fprintf(stderr, "[report] ffmpeg unavailable: the tree has no videos\n");
        videos = 0;
    }
    for (int f = 0; f < folders; ++f) fs::create_directories(folder_of(root, f));
    char name[64];
    for (int i = 0; i < photos; ++i) {
        std::snprintf(name, sizeof name, "/IMG_%06d.jpg", i);
        write_file(folder_of(root, i % folders) + name, photo_bytes(i));
    }
    for (int i = 0; i < videos; ++i) {
        std::snprintf(name, sizeof name, "/MOV_%06d.mp4", i);
        write_file(folder_of(root, (i * 7) % folders) + name, clip);
    }
    return photos + videos;
}

std::vector<std::string> list_files(const std::string& root) {
    std::vector<std::string> files;
    auto r = platform::walk_directory_tree(root, [&](const platform::WalkEntry& e) {
        if (e.stat.kind == platform::EntryKind::file) files.push_back(e.path);
        return platform::WalkAction::proceed;
    });
    if (!r) std::fprintf(stderr, "walk failed: %s\n", r.error().text().c_str());
    return files;
}

// The floor: the same walk, then the first 128 KiB of every file read by `threads` threads.
struct FloorRun {
    double seconds = 0;
    std::size_t files = 0;
};

FloorRun read_floor(const std::string& root, int threads) {
    const auto t = Clock::now();
    const auto files = list_files(root);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&] {
            std::unique_ptr<char[]> buf(new char[kFloorReadBytes]);
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                std::size_t got = 0;
                while (got < kFloorReadBytes) {
                    const ssize_t r = ::read(fd, buf.get() + got, kFloorReadBytes - got);
                    if (r <= 0) break;
                    got += static_cast<std::size_t>(r);
                }
                ::close(fd);
            }
        });
    }
    for (auto& th : pool) th.join();
    return {seconds_since(t), files.size()};
}

// Seconds exiftool took over the tree, or a negative value when it could not run.
double run_exiftool(const std::string& root) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "[report] exiftool not found (Debian: apt-get install libimage-exiftool-perl)\n");
        return -1;
    }
    const auto t = Clock::now();
    const std::string cmd = "exiftool -r -fast -json " + shell_quote(root) + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    const double s = seconds_since(t);
    // exiftool exits 1 when some file had no readable metadata; that still timed the whole tree.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) return -1;
    return s;
}

// What the scanning child reports back.
struct ScanFigures {
    double first_s = 0, first_cpu = 0, first_own = 0;
    double rescan_s = 0, rescan_cpu = 0, rescan_own = 0;
    unsigned long long first_stored = 0, rescan_stored = 0, rescan_removed = 0;
    char first_line[512] = {};
    char rescan_line[512] = {};
    bool ok = false;
};

// Set once by main before the scan's child is forked.
bool g_detect_duplicates = false;

// Runs in the child: the first scan into a fresh library, then the unchanged rescans.
ScanFigures scan_tree(const std::string& tree, const std::string& data, int rescans) {
    ScanFigures out;
    fs::remove_all(data);
    fs::create_directories(data);
    const auto paths = data_paths(data);
    indexer::ScanInputs inputs;
    inputs.directory = tree;
    inputs.roots = {roots::RootSetting{tree, roots::RootPolicy::Always}};
    inputs.options.enabled_extensions = {"jpg", "jpeg", "mp4"};
    inputs.options.detect_duplicates = g_detect_duplicates;
    indexer::ScanControl control;
    indexer::ScanHooks hooks;
    hooks.duplicates = duplicates::default_scan_duplicate_service();  // as the application's scans
    auto scan_once = [&] {
        indexer::ScanRun run;
        run.paths = paths;
        run.inputs = inputs;
        run.control = control;
        run.hooks = hooks;
        return indexer::run_scan(run);
    };

    auto t = Clock::now();
    double cpu = process_cpu_seconds(), own = thread_cpu_seconds();
    auto first = scan_once();
    out.first_s = seconds_since(t);
    out.first_cpu = process_cpu_seconds() - cpu;
    out.first_own = thread_cpu_seconds() - own;
    if (!first) {
        std::fprintf(stderr, "first scan failed: %s\n", first.error().display().c_str());
        return out;
    }
    out.first_stored = first->updated;
    std::snprintf(out.first_line, sizeof out.first_line, "%s", indexer::stats_diagnostic(*first).c_str());
    for (int k = 0; k < rescans; ++k) {
        t = Clock::now();
        cpu = process_cpu_seconds();
        own = thread_cpu_seconds();
        auto again = scan_once();
        const double s = seconds_since(t);
        if (!again) {
            std::fprintf(stderr, "rescan failed: %s\n", again.error().display().c_str());
            return out;
        }
        if (k == 0 || s < out.rescan_s) {
            out.rescan_s = s;
            out.rescan_cpu = process_cpu_seconds() - cpu;
            out.rescan_own = thread_cpu_seconds() - own;
            out.rescan_stored = again->updated;
            out.rescan_removed = again->removed;
            std::snprintf(out.rescan_line, sizeof out.rescan_line, "%s", indexer::stats_diagnostic(*again).c_str());
        }
    }
    out.ok = true;
    return out;
}

long own_peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    int photos = 20000, folders = 500, videos = 200, rescans = 1;
    std::string tree = "/tmp/kestil-scan-bench/tree";
    bool keep = false, reuse = false, exiftool = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) photos = std::atoi(argv[++i]);
        else if (a == "--folders" && i + 1 < argc) folders = std::atoi(argv[++i]);
        else if (a == "--videos" && i + 1 < argc) videos = std::atoi(argv[++i]);
        else if (a == "--tree" && i + 1 < argc) tree = argv[++i];
        else if (a == "--keep") keep = true;
        else if (a == "--reuse") reuse = keep = true;  // a tree kept by an earlier run
        else if (a == "--rescans" && i + 1 < argc) rescans = std::atoi(argv[++i]);
        else if (a == "--no-exiftool") exiftool = false;
        else if (a == "--duplicates") g_detect_duplicates = true;
        else {
            std::fprintf(stderr,
                         "usage: scan_bench [--files N] [--folders M] [--videos V] [--tree DIR] [--keep] [--reuse] "
                         "[--rescans K] [--no-exiftool] [--duplicates]\n");
            return 2;
        }
    }
    if (photos < 1 || folders < 1 || videos < 0 || rescans < 1) return 2;
    const std::string data = tree + ".data";

    if (!(reuse && fs::exists(tree))) {
        const auto t = Clock::now();
        const int made = build_tree(tree, photos, folders, videos);
        std::printf("[report] generated %d files (%d photos, the rest videos) in %d folders in %.2f s\n", made, photos,
                    folders, seconds_since(t));
    }

    // As many threads as the scan reads with, on the pool the scan would make on this machine.
    const auto plan = indexer::plan_scan_workers(
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            return v ? std::optional<std::string>(v) : std::nullopt;
        },
        indexer::query_system_resources());
    const int readers = static_cast<int>(indexer::scan_reader_count(plan.cpu_workers));

    read_floor(tree, readers);  // warms the page cache for every later step
    FloorRun floor = read_floor(tree, readers);
    const double files = static_cast<double>(floor.files);

    const double exif_s = exiftool ? run_exiftool(tree) : -1;

    ScanFigures scan;
    long scan_rss_kib = 0;
    if (!bench::run_in_child([&] { return scan_tree(tree, data, rescans); }, [](const ScanFigures& f) { return f.ok; },
                             scan, scan_rss_kib) ||
        !scan.ok) {
        std::fprintf(stderr, "the scan did not finish\n");
        return 1;
    }

    const double first_rate = files / scan.first_s, rescan_rate = files / scan.rescan_s;
    const double floor_rate = files / floor.seconds;
    std::printf("[report] tree: %zu files; scan pool %d threads, %d of them reading\n", floor.files, plan.cpu_workers,
                readers);
    std::printf("[report] first scan: %.3f s, %.0f files/s (%llu stored); CPU %.2f s on the scanning thread, %.2f s in all\n",
                scan.first_s, first_rate, scan.first_stored, scan.first_own, scan.first_cpu);
    std::printf("[report] unchanged rescan: %.3f s, %.0f files/s (%llu stored, %llu removed); CPU %.2f s on the "
                "scanning thread, %.2f s in all\n",
                scan.rescan_s, rescan_rate, scan.rescan_stored, scan.rescan_removed, scan.rescan_own, scan.rescan_cpu);
    std::printf("[report] scan peak RSS: %.1f MB (the bench process itself, whose pages the child starts with: %.1f MB)\n",
                static_cast<double>(scan_rss_kib) / 1024.0, static_cast<double>(own_peak_rss_kib()) / 1024.0);
    std::printf("[report] floor (walk + first 128 KiB of every file, %d threads): %.3f s, %.0f files/s\n", readers,
                floor.seconds, floor_rate);
    if (exif_s > 0) {
        const double exif_rate = files / exif_s;
        std::printf("[report] exiftool -r -fast -json: %.3f s, %.0f files/s\n", exif_s, exif_rate);
        std::printf("[report] first scan / exiftool = %.1f x\n", first_rate / exif_rate);
    } else if (exiftool) {
        std::printf("[report] exiftool -r -fast -json: not measured\n");
    }
    std::printf("[report] first scan / floor = %.3f; unchanged rescan / floor = %.3f (files/s over files/s)\n",
                first_rate / floor_rate, rescan_rate / floor_rate);
    std::printf("[report] targets: first scan >= 5000 files/s, unchanged rescan >= 50000 files/s, peak RSS < 250 MB\n");
    std::printf("[report] first scan %s\n", scan.first_line);
    std::printf("[report] rescan %s\n", scan.rescan_line);

    if (!keep) {
        fs::remove_all(tree);
        fs::remove_all(data);
    }
    return 0;
}
