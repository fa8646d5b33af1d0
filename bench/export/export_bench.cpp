// Export benchmark: the photo export batch (render at 2560 px, JPEG quality 85, the source's EXIF
// kept, each file written under a free name) against vipsthumbnail making 2560 px quality-85 JPEGs
// of the same files with their metadata, with the same parallelism: our batch on N pool threads,
// vipsthumbnail as N processes over N slices of the files with one worker thread each
// (VIPS_CONCURRENCY=1). A second vipsthumbnail run with its own default threading is reported for
// information. Both start from a warm page cache. The sides take turns for several rounds and the
// best time of each is reported, which keeps a busy machine's noise out of the ratio.
//
//   kestil_bench_export [--folder DIR] [--count N] [--jobs N] [--size PX] [--rounds N] [--budget-mib M]
//                       [--edit JSON]
// Without --folder, N (default 300) 6000x4000 photo-like JPEGs with an EXIF block (camera, time,
// location) are generated once under /tmp and kept for later runs. --size 0 exports at full
// size. --edit gives every photo that stored edit (the peer applies none): photos with nothing
// to apply go by rows, edited ones are rendered whole. The export runs in this process: its
// peak RSS during each round is reported (the vipsthumbnail processes are children and are
// not counted in it).
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/thumbs/source_photos.h"
#include "edit/export/export_batch.h"
#include "media/video/ffmpeg_locate.h"
#include "platform/process/child_process.h"
#include "platform/memory_info.h"
#include "platform/processor_count.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace kestil;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kQuality = 85;

std::optional<std::string> program(const std::string& name) {
    const char* path = std::getenv("PATH");
    return platform::find_program_in_path(name, path ? path : "/usr/bin:/bin");
}

bool run(const std::string& prog, std::vector<std::string> args, std::vector<platform::EnvChange> env = {}) {
    platform::RunLimits limits;
    limits.env = std::move(env);
    auto r = platform::run_process({prog, std::move(args), platform::StdinMode::Null}, limits);
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", prog.c_str(), r.error().c_str());
        return false;
    }
    if (r->exit_code != 0) std::fprintf(stderr, "%s: %.*s\n", prog.c_str(), int(r->err.size()), (const char*)r->err.data());
    return r->exit_code == 0;
}

// The photos with an EXIF block, made once; a marker file says the folder is complete.
std::vector<std::string> prepare_photos(const std::string& dir, int count) {
    const std::string marker = dir + "/.complete";
    if (!fs::exists(marker)) {
        std::printf("[report] generating %d photo-like %dx%d JPEGs with EXIF in %s (kept for later runs)\n", count,
                    kWidth, kHeight, dir.c_str());
        std::fflush(stdout);
        if (bench::generate_photos(dir, count, kWidth, kHeight).empty()) return {};
        const auto exiftool = program("exiftool");
        if (!exiftool || !run(*exiftool, {"-q", "-overwrite_original", "-Make=BenchCam", "-Model=Bench One",
                                          "-DateTimeOriginal=2024:05:06 07:08:09", "-GPSLatitude=35.68",
                                          "-GPSLatitudeRef=N", "-GPSLongitude=139.76", "-GPSLongitudeRef=E",
                                          "-Orientation=1", "-n", dir})) {
            std::fprintf(stderr, "exiftool could not add the EXIF blocks\n");
            return {};
        }
        std::ofstream(marker) << "ok\n";
    }
    return bench::list_photos(dir);
}

void warm_cache(const std::vector<std::string>& files) {
    std::vector<char> buf(1 << 20);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

std::size_t count_jpegs(const std::string& dir) { return bench::list_photos(dir).size(); }

struct Side {
    double seconds = 0;
    std::size_t written = 0;
    bool ok = false;
    double peak_rss_mib = 0;  // the export's own process during the run
};

// Forgets this process's peak RSS so far, so the next reading covers only what follows.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

Side measure_export(const std::vector<std::string>& files, unsigned jobs, std::uint32_t size, std::uint64_t budget,
                    const std::optional<std::string>& edit, const std::string& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    edit::ExportSources sources;
    for (const auto& f : files) {
        store::media::RenderSource row;
        row.path = f;
        row.width = kWidth;
        row.height = kHeight;
        row.edit = edit;
        sources.rows.push_back(row);
    }
    sources.total = files.size();
    edit::ExportSettings settings{out, size, kQuality, edit::ExportMetadataMode::keep};
    settings.decoded_budget = budget;
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism, jobs);
    reset_peak_rss();
    const auto start = Clock::now();
    auto outcome = edit::run_export_batch(settings, std::move(sources), nullptr, video::process_ffmpeg());
    Side s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.peak_rss_mib = peak_rss_mib();
    s.ok = outcome.ok() && outcome->failures.empty();
    if (outcome && !outcome->failures.empty()) std::fprintf(stderr, "%s\n", outcome->failures.front().c_str());
    s.written = count_jpegs(out);
    return s;
}

Side measure_vips(const std::string& vips, const std::vector<std::string>& files, unsigned processes,
                  const std::string& concurrency, std::uint32_t size, const std::string& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::vector<std::string>> slices(processes);
    for (std::size_t i = 0; i < files.size(); ++i) slices[i % processes].push_back(files[i]);
    std::vector<platform::EnvChange> env;
    if (!concurrency.empty()) env.push_back(platform::EnvChange{"VIPS_CONCURRENCY", concurrency});
    std::vector<char> ok(processes, 0);
    const auto start = Clock::now();
    std::vector<std::thread> runners;
    for (unsigned j = 0; j < processes; ++j) {
        runners.emplace_back([&, j] {
            // Full size for the peer: a bound no photo reaches, applied only to larger ones.
            const std::string bound = size == 0 ? std::string("1000000>") : std::to_string(size);
            std::vector<std::string> args = {"--size", bound, "-o",
                                             out + "/%s.jpg[Q=" + std::to_string(kQuality) + "]"};
            args.insert(args.end(), slices[j].begin(), slices[j].end());
            ok[j] = slices[j].empty() || run(vips, args, env);
        });
    }
    for (auto& t : runners) t.join();
    Side s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.ok = std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
    s.written = count_jpegs(out);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    platform::release_large_blocks_promptly();  // as the program does at its start
    std::string folder;
    int count = 300;
    unsigned jobs = static_cast<unsigned>(platform::processor_count());
    std::uint32_t size = 2560;
    int rounds = 3;
    std::uint64_t budget = edit::kExportDecodedBudget;
    std::optional<std::string> stored_edit;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--folder") folder = argv[i + 1];
        else if (key == "--count") count = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--jobs") jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (key == "--size") size = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[i + 1])));
        else if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--budget-mib") budget = static_cast<std::uint64_t>(std::max(1, std::atoi(argv[i + 1]))) << 20;
        else if (key == "--edit") stored_edit = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    const auto vips = program("vipsthumbnail");
    if (!vips) {
        std::fprintf(stderr, "vipsthumbnail not found (Debian libvips-tools)\n");
        return 2;
    }
    std::vector<std::string> files =
        folder.empty() ? prepare_photos("/tmp/kestil-bench-export-" + std::to_string(count), count)
                       : bench::list_photos(fs::absolute(folder).string());
    if (files.empty()) {
        std::fprintf(stderr, "no JPEG files to export\n");
        return 2;
    }
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("[report] %zu files, %.1f MiB, long edge %u, quality %d, metadata kept, %u parallel workers, "
                "best of %d rounds%s%s\n",
                files.size(), bytes / 1048576.0, size, kQuality, jobs, rounds, stored_edit ? ", stored edit " : "",
                stored_edit ? stored_edit->c_str() : "");
    std::fflush(stdout);

    char tmpl[] = "/tmp/kestil-bench-export-work-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    double highest_rss = 0;
    auto best = [&highest_rss](Side& kept, const Side& next) {
        highest_rss = std::max(highest_rss, next.peak_rss_mib);
        if (!next.ok) kept.ok = false;
        else if (kept.seconds == 0 || next.seconds < kept.seconds) kept = next;
    };
    Side ours, peer, peer_threads;
    for (int round = 0; round < rounds; ++round) {
        warm_cache(files);
        const Side a = measure_export(files, jobs, size, budget, stored_edit, work + "/ours");
        warm_cache(files);
        const Side b = measure_vips(*vips, files, jobs, "1", size, work + "/vips");
        warm_cache(files);
        const Side c = measure_vips(*vips, files, jobs, "", size, work + "/vips-threads");
        std::printf("[report] round %d: export %.2f s (peak RSS %.0f MiB), vipsthumbnail %.2f s (own threading %.2f s)\n",
                    round + 1, a.seconds, a.peak_rss_mib, b.seconds, c.seconds);
        std::fflush(stdout);
        best(ours, a);
        best(peer, b);
        best(peer_threads, c);
    }
    fs::remove_all(work);

    if (!ours.ok || !peer.ok) {
        std::printf("[report] a run failed: export %s, vipsthumbnail %s\n", ours.ok ? "ok" : "failed",
                    peer.ok ? "ok" : "failed");
        return 1;
    }
    const double ours_rate = ours.written / ours.seconds, peer_rate = peer.written / peer.seconds;
    std::printf("[report] export batch:   %zu photos in %.2f s = %.1f photos/s (%u pool threads), peak RSS %.0f MiB "
                "(highest of the rounds)\n",
                ours.written, ours.seconds, ours_rate, jobs, highest_rss);
    std::printf("[report] vipsthumbnail:  %zu photos in %.2f s = %.1f photos/s (%u processes, VIPS_CONCURRENCY=1)\n",
                peer.written, peer.seconds, peer_rate, jobs);
    std::printf("[report] throughput ratio (export / vipsthumbnail): %.2f\n", ours_rate / peer_rate);
    if (peer_threads.ok) {
        const double rate = peer_threads.written / peer_threads.seconds;
        std::printf("[report] for information, vipsthumbnail with its own threading: %.2f s = %.1f photos/s "
                    "(ratio %.2f)\n",
                    peer_threads.seconds, rate, ours_rate / rate);
    }
    return 0;
}
