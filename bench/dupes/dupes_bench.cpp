// The duplicate review end to end (the review job from "running" to "done", over a library.db
// scanned from the tree) against `jdupes -r` and `rmlint` on the same tree in the same run, from a
// warm page cache. The tree: 20,000 files in 200 folders, 10 % of them exact copies of other
// files, 1,000 files in same-size pairs of different contents (half of them equal in the head
// and tail the fingerprint reads), and 200 hard links that are second names of unique files, not
// duplicates. All three must find the same groups; the benchmark prints the times and ratios as
// "[report] " lines.
//
//   dupes_bench [--files N] [--runs R] [--workers W] [--dir DIR] [--profile K]
//
// The tree and its library are kept in /tmp/kestil-bench-dupes-<N> for later runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "indexer/duplicates/detection_job.h"
#include "indexer/duplicates/scan_duplicate_service.h"
#include "indexer/roots/root_store.h"
#include "indexer/scan/scan_entry.h"
#include "library/db.h"
#include "library/schema.h"
#include "platform/process/child_process.h"

namespace {

using namespace kestil;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Groups = std::set<std::vector<std::string>>;

constexpr int kFolders = 200;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "benchmark step failed: %s\n", what.c_str());
    std::exit(1);
}

struct Options {
    int files = 20000;
    int runs = 3;
    unsigned workers = duplicates::default_detection_workers();
    std::string dir;
    int profile = 0;  // only run the review this many times (for a profiler)
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--files") o.files = std::stoi(v);
        else if (k == "--runs") o.runs = std::stoi(v);
        else if (k == "--workers") o.workers = static_cast<unsigned>(std::stoi(v));
        else if (k == "--dir") o.dir = v;
        else if (k == "--profile") o.profile = std::stoi(v);
        else fail("unknown option " + k);
    }
    if (o.dir.empty()) o.dir = "/tmp/kestil-bench-dupes-" + std::to_string(o.files);
    return o;
}

// Fast pseudo-random bytes (xorshift), so 1.5 GB of content is made in about a second.
void fill(std::string& buf, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&buf[i], &x, 8);
    }
    for (std::size_t i = buf.size() & ~std::size_t{7}; i < buf.size(); ++i) buf[i] = static_cast<char>(x >> (i % 8));
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path);
}

std::string folder_of(const std::string& root, int n) { return root + "/f" + std::to_string(n % kFolders); }

// Makes the tree unless it is there; returns the number of files that have a copy.
void make_tree(const std::string& root, int files) {
    if (fs::exists(root + "/.complete")) return;
    fs::remove_all(root);
    for (int f = 0; f < kFolders; ++f) fs::create_directories(folder_of(root, f));
    std::mt19937_64 rng(20240601);
    // Sizes log-uniform between 1 KiB and 512 KiB, byte-exact: some unrelated files share a size.
    std::uniform_real_distribution<double> log_size(std::log(1024.0), std::log(524288.0));
    auto size = [&] { return static_cast<std::size_t>(std::exp(log_size(rng))); };
    const int copies = files / 10, pairs = files / 40, links = files / 100;
    const int originals = files - copies - 2 * pairs - links;
    std::vector<std::string> unique;
    std::string buf;
    int n = 0;
    auto name = [&](const char* kind) { return folder_of(root, n) + "/" + kind + std::to_string(n++) + ".jpg"; };
    for (int i = 0; i < originals; ++i) {
        buf.resize(size());
        fill(buf, static_cast<std::uint64_t>(i) + 1);
        const std::string p = name("img");
        write_file(p, buf);
        unique.push_back(p);
    }
    // Same size, other contents: the first half differ in one middle byte only.
    for (int i = 0; i < pairs; ++i) {
        buf.resize(i % 2 ? size() : 200000 + rng() % 300000);
        fill(buf, 1000000 + static_cast<std::uint64_t>(i));
        write_file(name("pair"), buf);
        buf[i % 2 ? 0 : buf.size() / 2] ^= 0x5A;
        write_file(name("pair"), buf);
    }
    std::shuffle(unique.begin(), unique.end(), rng);
    // Exact copies of the first originals (some get two); hard links of the last ones.
    for (int i = 0; i < copies; ++i) fs::copy_file(unique[static_cast<std::size_t>(i % (copies * 3 / 4))], name("copy"));
    for (int i = 0; i < links; ++i)
        if (::link(unique[unique.size() - 1 - static_cast<std::size_t>(i)].c_str(), name("link").c_str()) != 0)
            fail("link");
    write_file(root + "/.complete", "");
}

// A library.db with every file of the tree, scanned with detection off (the review is timed alone).
void make_library(const std::string& data, const std::string& root) {
    const auto paths = data_paths(data);
    if (fs::exists(data + "/.complete")) return;
    fs::remove_all(data);
    fs::create_directories(data);
    if (!db::open_library_db(paths.library_db)) fail("library.db");
    if (!db::open_thumb_cache_db(paths.thumbs_db)) fail("thumbs.db");
    if (!roots::save_roots(paths, {{root, roots::RootPolicy::Once}})) fail("save_roots");
    indexer::ScanInputs in;
    in.directory = root;
    in.roots = {{root, roots::RootPolicy::Once}};
    in.options.enabled_extensions = {"jpg"};
    in.options.detect_duplicates = false;
    const auto t0 = Clock::now();
    indexer::ScanRun run;
    run.paths = paths;
    run.inputs = in;
    run.hooks.duplicates = duplicates::default_scan_duplicate_service();
    auto stats = indexer::run_scan(run);
    if (!stats) fail("scan: " + stats.error().display());
    std::printf("[report] library made: %llu files scanned in %.1f s\n",
                static_cast<unsigned long long>(stats->files), seconds_since(t0));
    write_file(data + "/.complete", "");
}

struct ReviewRun {
    double seconds = 0;
    duplicates::ReviewFields fields;
};

ReviewRun review(const std::string& data, unsigned workers, std::shared_ptr<duplicates::FingerprintCache> cache,
                 double* row_pass = nullptr) {
    auto state = std::make_shared<duplicates::DuplicateReviewState>();
    state->review.lock()->busy = true;
    duplicates::DetectionSetup setup;
    setup.library_db = data_paths(data).library_db;
    setup.fingerprints = std::move(cache);
    setup.workers = workers;
    const auto t0 = Clock::now();
    if (row_pass) setup.after_row_pass = [row_pass, t0] { *row_pass = seconds_since(t0); };
    duplicates::run_duplicate_detection(setup, std::make_shared<CancelFlag>(false), state);
    ReviewRun r{seconds_since(t0), *state->review.lock()};
    if (r.fields.phase != duplicates::ReviewPhase::done) fail("the review did not end done");
    return r;
}

Groups groups_of(const std::vector<duplicates::DuplicateGroup>& groups) {
    Groups out;
    for (const auto& g : groups) {
        std::vector<std::string> paths;
        for (const auto& i : g.items) paths.push_back(i.path);
        std::sort(paths.begin(), paths.end());
        out.insert(paths);
    }
    return out;
}

// Blank-line separated groups of paths, as jdupes and rmlint's fdupes output print them.
Groups parse_blocks(const std::string& text) {
    Groups out;
    std::vector<std::string> block;
    auto flush = [&] {
        if (block.size() > 1) {
            std::sort(block.begin(), block.end());
            out.insert(block);
        }
        block.clear();
    };
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.empty()) flush();
        else block.push_back(line);
        at = end + 1;
    }
    flush();
    return out;
}

struct ToolRun {
    double seconds = 0;
    std::string out;
};

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
    const auto path = platform::find_program_in_path(program, "/usr/bin:/usr/local/bin:/bin");
    if (!path) fail(program + " is not installed (apt-get install " + program + ")");
    platform::RunLimits limits;
    limits.poll_interval = std::chrono::milliseconds(1);
    const auto t0 = Clock::now();
    auto run = platform::run_process({*path, args}, limits);
    ToolRun r{seconds_since(t0), {}};
    if (!run || run->exit_code != 0) fail(program + " failed");
    r.out.assign(run->out.begin(), run->out.end());
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::string root = o.dir + "/tree", data = o.dir + "/data";
    const auto t0 = Clock::now();
    make_tree(root, o.files);
    std::printf("[report] tree: %d files in %s (%.1f s to make or find)\n", o.files, root.c_str(), seconds_since(t0));
    make_library(data, root);
    if (o.profile > 0) {
        for (int r = 0; r < o.profile; ++r) {
            double rows = 0;
            const double total =
                review(data, o.workers, std::make_shared<duplicates::MemoryFingerprintCache>(), &rows).seconds;
            std::printf("[report] review: %.3f s, of which the row pass %.3f s\n", total, rows);
        }
        return 0;
    }

    // jdupes leaves hard links out by default; rmlint is told to, and to look for duplicates only.
    const std::string rmlint_out = o.dir + "/rmlint.txt";
    const std::vector<std::string> jdupes_args = {"-r", "-q", root};
    const std::vector<std::string> rmlint_args = {"-T", "df", "--no-hardlinked", "-o", "fdupes:" + rmlint_out, root};

    // One untimed round of each warms the page cache.
    (void)review(data, o.workers, nullptr);
    const ToolRun jd_first = run_tool("jdupes", jdupes_args);
    (void)run_tool("rmlint", rmlint_args);

    std::vector<double> ours_cold, ours_one, ours_warm, jd, rm;
    ReviewRun last;
    for (int r = 0; r < o.runs; ++r) {
        last = review(data, o.workers, std::make_shared<duplicates::MemoryFingerprintCache>());
        ours_cold.push_back(last.seconds);
        ours_one.push_back(review(data, 1, std::make_shared<duplicates::MemoryFingerprintCache>()).seconds);
        jd.push_back(run_tool("jdupes", jdupes_args).seconds);
        rm.push_back(run_tool("rmlint", rmlint_args).seconds);
    }
    auto warm_cache = std::make_shared<duplicates::MemoryFingerprintCache>();
    (void)review(data, o.workers, warm_cache);
    for (int r = 0; r < o.runs; ++r) ours_warm.push_back(review(data, o.workers, warm_cache).seconds);

    std::ifstream rm_file(rmlint_out);
    const std::string rm_text((std::istreambuf_iterator<char>(rm_file)), std::istreambuf_iterator<char>());
    const Groups ours = groups_of(last.fields.groups), theirs = parse_blocks(jd_first.out),
                 rm_groups = parse_blocks(rm_text);
    std::size_t grouped = 0;
    for (const auto& g : ours) grouped += g.size();
    const auto& c = last.fields.counters;
    std::printf("[report] review: %zu groups of %zu files; %llu files fingerprinted, %llu skipped\n", ours.size(),
                grouped, static_cast<unsigned long long>(c.total), static_cast<unsigned long long>(c.skipped));
    std::printf("[report] same groups as jdupes: %s (%zu groups); as rmlint: %s (%zu groups)\n",
                ours == theirs ? "yes" : "NO", theirs.size(), ours == rm_groups ? "yes" : "NO", rm_groups.size());

    const double cold = median(ours_cold), one = median(ours_one), warm = median(ours_warm);
    const double j = median(jd), m = median(rm);
    std::printf("[report] review job, %u workers, empty fingerprint cache: %.3f s (median of %d)\n", o.workers, cold,
                o.runs);
    std::printf("[report] review job, 1 worker, empty fingerprint cache: %.3f s\n", one);
    std::printf("[report] review job, %u workers, fingerprints cached by an earlier review: %.3f s\n", o.workers, warm);
    std::printf("[report] jdupes -r: %.3f s; rmlint -T df: %.3f s\n", j, m);
    std::printf("[report] ratios (peer time / ours, above 1 = ours faster): jdupes %.2fx, rmlint %.2fx; "
                "one worker: jdupes %.2fx, rmlint %.2fx; cached: jdupes %.2fx, rmlint %.2fx\n",
                j / cold, m / cold, j / one, m / one, j / warm, m / warm);
    return ours == theirs && ours == rm_groups ? 0 : 2;
}
