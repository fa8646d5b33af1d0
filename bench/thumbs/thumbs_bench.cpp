// Thumbnail benchmark: the service end to end (queue -> decode -> resize -> encode -> stored in
// thumbs.db) against vipsthumbnail making the same 256 px quality-80 thumbnails with the same
// number of parallel processes. Each side runs in its own process so its peak RSS is its own.
//
//   kestil_bench_thumbs [--folder DIR] [--count N] [--jobs N]
// Without --folder, N (default 300) 4000x3000 photo-like JPEGs are generated once under /tmp.
// A --folder may hold JPEGs and PNGs (a PNG is shrunk as its rows come: each build holds its
// file and a few rows, which shows in the peak RSS).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/thumbs/source_photos.h"
#include "common/path_key.h"
#include "indexer/thumbs/job_selection.h"
#include "indexer/thumbs/thumbnail_service.h"
#include "library/schema.h"
#include "platform/memory_info.h"
#include "platform/processor_count.h"

// The list is passed on to `posix_spawnp`, so each child gets this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace kestil;

// `exit_code` stays -1 when the wait itself fails, which callers treat like any other non-zero
// exit.
struct ChildRun {
    int exit_code = -1;
    long max_rss_kib = 0;
    std::string out;
};

// Starts a program with an argument vector (no shell); its standard output goes to `out_file`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out_file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only descriptor 1 is redirected. Standard error stays shared with this process, so a child's
    // messages still reach the terminal.
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // The pointers refer to the strings inside `argv`, which outlive the call. The cast is needed
    // because the spawn interface takes `char*`; the null pointer pushed below ends the vector.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The "p" form looks a bare name such as vipsthumbnail up in PATH, while a name with a slash
    // is used as it stands. A failure comes back as -1, which callers test before they wait.
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Reaps one child and collects its exit code, peak memory and output. `wait4` is used rather than
// `waitpid` because it also reports the resource usage of that child.
ChildRun wait_child(pid_t pid, const std::string& out_file) {
    ChildRun r;
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) == pid) {
        // A child ended by a signal gets the shell's convention: signal 9 becomes 128 + 9 = 137,
        // so it never reads as success.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.max_rss_kib = ru.ru_maxrss;
    }
    // Read only after the child has ended, so its output is complete.
    std::ifstream in(out_file);
    r.out.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// Reads every file once so both sides start from a warm page cache.
void warm_cache(const std::vector<std::string>& files) {
    std::vector<char> buf(1 << 20);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        // The last, partly filled read sets the stream's fail state yet still has a count, so the
        // count keeps the loop going once more. The read after that returns zero bytes and ends
        // it.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

// Child: records the folder in a fresh library, runs the service with `jobs` workers until every
// job is written, prints "<stored> <seconds>".
int run_service(const std::string& folder, unsigned jobs, const std::string& data_dir) {
    platform::release_large_blocks_promptly();  // as the program does at its start
    fs::create_directories(data_dir);
    const auto paths = data_paths(data_dir);
    {
        // Both handles live in this inner block, so they are gone before the service starts on the
        // same two databases.
        auto lib = db::open_library_db(paths.library_db);
        auto thumbs = db::open_thumb_cache_db(paths.thumbs_db);
        if (!lib || !thumbs) return 2;
        (void)lib->exec("BEGIN");
        // All rows go in under the one transaction opened above, so SQLite does not commit once
        // per photo.
        auto f = lib->prepare("INSERT INTO folder (path, name, sort_key) VALUES (?1, 'bench', 'bench')");
        f->bind(1, folder);
        if (!f->run()) return 2;
        // Taken before the media rows are inserted, since each insert moves the connection's last
        // row id.
        const auto folder_id = lib->last_insert_rowid();
        for (const auto& path : bench::list_photos(folder)) {
            struct stat st {};
            // A file that can't be examined is left out of the library and so out of the run,
            // without failing it.
            if (::stat(path.c_str(), &st) != 0) continue;
            auto m = lib->prepare(
                "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, width, height) "
                "VALUES (?1, ?2, 0, ?3, ?4, ?5, 0, 0)");
            m->bind(1, folder_id).bind(2, file_name(path)).bind(3, static_cast<std::int64_t>(st.st_size));
            m->bind(4, static_cast<std::int64_t>(st.st_mtim.tv_sec));
            // The whole time in nanoseconds, not just the fraction: 5 s and 7 ns give 5000000007.
            // The cast comes first so that the product is computed in 64 bits.
            m->bind(5, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
            if (!m->run()) return 2;
        }
        (void)lib->exec("COMMIT");
    }
    thumbs::ThumbnailServiceConfig config;
    config.paths = paths;
    // The worker count is handed over as text, so 8 jobs become "8".
    config.fixed_workers_env = std::to_string(jobs);
    auto service = thumbs::ThumbnailService::start(std::move(config));
    if (!service) {
        std::fprintf(stderr, "%s\n", service.error().c_str());
        return 2;
    }
    auto& core = (*service)->builder()->core();
    // The clock starts once the service is up, so filling the library and starting the service are
    // not part of the figure.
    const auto start = Clock::now();
    auto queued = thumbs::enqueue_all_thumbnails(core, std::nullopt);
    if (!queued) return 2;
    {
        auto s = core.state.lock();
        // An empty queue is not enough: a worker may have taken the last job and still be busy
        // with it, so the in-flight count must be zero too. Both are read under the state lock,
        // which the wait gives up while it sleeps.
        core.wake.wait(s.native(), [&] { return s->jobs.empty() && s->in_flight == 0; });
    }
    // Taken before the shutdown, which therefore doesn't count either.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (auto r = (*service)->finish_shutdown(); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
    auto check = db::open_read_only(paths.thumbs_db);
    // The count comes from the database itself rather than from the service's own counters; a
    // failed open or query reads as 0.
    const auto stored = check ? check->query_int("SELECT COUNT(*) FROM thumb WHERE rev >= 2") : db::SqlResult<std::int64_t>(0);
    // `measure_service` parses exactly this line, so the two formats must change together.
    std::printf("%lld %.6f\n", static_cast<long long>(stored ? *stored : 0), seconds);
    return 0;
}

// `ok` is set only at the end of a measurement, so every early return hands back a failed result.
struct SideResult {
    long long done = 0;
    double seconds = 0;
    long peak_rss_kib = 0;     // the service's process, or the largest vipsthumbnail process
    long summed_rss_kib = 0;   // vipsthumbnail: all processes together (an upper bound at any moment)
    bool ok = false;
};

// Runs this same executable again with `--service-run` and reads the count and time from its
// output. The time is the child's own, so process start is not in it.
SideResult measure_service(const std::string& self, const std::string& folder, unsigned jobs, const std::string& work) {
    SideResult r;
    const std::string out = work + "/service.out";
    // Thumbnails left from an earlier run would otherwise already be stored, leaving less work to
    // measure.
    fs::remove_all(work + "/service-data");
    const pid_t pid = spawn({self, "--service-run", folder, std::to_string(jobs), work + "/service-data"}, out);
    if (pid < 0) return r;
    const auto child = wait_child(pid, out);
    // Both numbers must be parsed; a child that exits with 0 but prints something else counts as
    // failed.
    if (child.exit_code != 0 || std::sscanf(child.out.c_str(), "%lld %lf", &r.done, &r.seconds) != 2) return r;
    r.peak_rss_kib = child.max_rss_kib;
    r.summed_rss_kib = child.max_rss_kib;
    r.ok = true;
    return r;
}

SideResult measure_vips(const std::vector<std::string>& files, unsigned jobs, const std::string& work) {
    SideResult r;
    const std::string out_dir = work + "/vips-out";
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    std::vector<std::vector<std::string>> slices(jobs);
    // Files are dealt out in turn, so slice sizes differ by at most one: 5 files over 2 jobs give
    // indices 0, 2, 4 and 1, 3. `jobs` must be at least 1 here.
    for (std::size_t i = 0; i < files.size(); ++i) slices[i % jobs].push_back(files[i]);
    const auto start = Clock::now();
    std::vector<std::pair<pid_t, std::string>> children;
    for (unsigned j = 0; j < jobs; ++j) {
        // With more jobs than files, the surplus slices are empty and start no process.
        if (slices[j].empty()) continue;
        // vipsthumbnail puts the input's base name in place of `%s`; the bracketed part is the
        // JPEG save option for quality 80.
        std::vector<std::string> argv = {"vipsthumbnail", "--size", "256", "-o", out_dir + "/%s.jpg[Q=80]"};
        argv.insert(argv.end(), slices[j].begin(), slices[j].end());
        const std::string out = work + "/vips-" + std::to_string(j) + ".out";
        const pid_t pid = spawn(argv, out);
        if (pid < 0) return r;
        children.emplace_back(pid, out);
    }
    bool all_ok = true;
    // Children run side by side and are reaped in their order of start. The order doesn't affect
    // the time, which ends when the last one has been reaped.
    for (auto& [pid, out] : children) {
        const auto c = wait_child(pid, out);
        all_ok = all_ok && c.exit_code == 0;
        r.peak_rss_kib = std::max(r.peak_rss_kib, c.max_rss_kib);
        r.summed_rss_kib += c.max_rss_kib;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts the files really written, not the inputs given.
    r.done = static_cast<long long>(bench::list_photos(out_dir).size());
    r.ok = all_ok;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // The two internal modes come first: they are the commands this program gives to its own
    // children, matched by exact argument count.
    if (argc == 5 && std::strcmp(argv[1], "--service-run") == 0)
        return run_service(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
        return kestil::bench::generate_photos(argv[2], std::atoi(argv[3]), 4000, 3000).empty() ? 1 : 0;

    std::string folder;
    int count = 300;
    // The default for both sides comes from the sizing rule for thumbnail workers, given this
    // machine's processor count.
    unsigned jobs = kestil::thumbs::size_thumbnail_workers(std::nullopt, kestil::platform::processor_count(),
                                                           std::nullopt).thread_count;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--folder") folder = argv[i + 1];
        else if (key == "--count") count = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--jobs") jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    std::vector<std::string> files;
    if (folder.empty()) {
        // The count is part of the name, so runs with different counts keep separate sets: 300
        // uses /tmp/kestil-bench-thumbs-300.
        folder = "/tmp/kestil-bench-thumbs-" + std::to_string(count);
        std::printf("[report] generating %d photo-like 4000x3000 JPEGs in %s (kept for later runs)\n", count,
                    folder.c_str());
        // Shows the message before the slow generation, even when output goes to a pipe.
        std::fflush(stdout);
        // In a child of its own: a spawned process inherits the spawner's peak RSS, so the parent
        // must stay small for the children's figures to be their own.
        const pid_t pid = spawn({fs::canonical("/proc/self/exe").string(), "--generate", folder, std::to_string(count)},
                                "/dev/null");
        if (pid < 0 || wait_child(pid, "/dev/null").exit_code != 0) {
            std::fprintf(stderr, "could not generate the photos\n");
            return 2;
        }
        files = kestil::bench::list_photos(folder);
    } else {
        // The child stores this path in its library, so it is made independent of the working
        // directory.
        folder = fs::absolute(folder).string();
        files = kestil::bench::list_photos(folder);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", folder.c_str());
        return 2;
    }
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("[report] %zu files, %.1f MiB, %u parallel workers/processes\n", files.size(), bytes / 1048576.0, jobs);

    // `mkdtemp` writes the final name into this array, so it can't be a string literal.
    char tmpl[] = "/tmp/kestil-bench-work-XXXXXX";
    const std::string work = mkdtemp(tmpl);
    const std::string self = fs::canonical("/proc/self/exe").string();
    warm_cache(files);
    const SideResult ours = measure_service(self, folder, jobs, work);
    // Warmed again because the first run may have pushed source files out of the cache.
    warm_cache(files);
    const SideResult vips = measure_vips(files, jobs, work);
    fs::remove_all(work);

    if (!ours.ok) std::printf("[report] service run failed\n");
    if (!vips.ok) std::printf("[report] vipsthumbnail run failed (is libvips-tools installed?)\n");
    // Exit code 1 means a side failed to run; 2 is used for bad options and missing photos.
    if (!ours.ok || !vips.ok) return 1;
    const double ours_rate = ours.done / ours.seconds, vips_rate = vips.done / vips.seconds;
    std::printf("[report] thumbnail service: %lld thumbnails in %.2f s = %.1f thumbnails/s, peak RSS %.1f MiB\n",
                ours.done, ours.seconds, ours_rate, ours.peak_rss_kib / 1024.0);
    std::printf("[report] vipsthumbnail:     %lld thumbnails in %.2f s = %.1f thumbnails/s, peak RSS %.1f MiB per "
                "process, %.1f MiB summed over %u processes\n",
                vips.done, vips.seconds, vips_rate, vips.peak_rss_kib / 1024.0, vips.summed_rss_kib / 1024.0, jobs);
    // Above 1 the service is faster: 60 against 40 thumbnails/s prints 1.50.
    std::printf("[report] throughput ratio (service / vipsthumbnail): %.2f\n", ours_rate / vips_rate);
    return 0;
}
