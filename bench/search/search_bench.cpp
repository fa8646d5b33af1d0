// The semantic search over 1,000,000 stored 768-number photo embeddings: one query end to end (open
// the read-only connection, read every current embedding, score, rank, write the reply), warm,
// p50 and p95; the same on the caller's connection alone; and the floor, a plain matrix-vector
// product over the same embeddings already in memory, one thread, a C loop. Prints "[report] "
// lines with the ratios.
//
//   kestil_bench_search [--count N] [--runs R] [--db PATH] [--partitioned-only]
//
// The library is generated once (about a minute for a million photos, 4.3 GB) and kept at
// /tmp/kestil-bench-search-N.db for later runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/tags/semantic_search.h"
#include "analysis/tags/stored_embeddings.h"
#include "library/schema.h"
#include "library/store/faces/embedding_blob.h"

namespace {

using namespace kestil;
using Clock = std::chrono::steady_clock;

// Builds a synthetic photo library if the chosen path holds none, then times three jobs through
// one harness and prints them side by side. main draws a single unit-length query, and both search
// timings and the in-memory product use it, so the ratios compare the same question. kKey ties the
// halves together: generate stores it in each scan row and the search asks for it. kDim is the row
// stride that load_matrix and matvec must agree on. The floor is measured last, after both
// searches.
constexpr std::size_t kDim = 768;
const std::string kKey = "bench/embedder@0123456789abcdef0123456789abcdef01234567";

// An ordinary function, not an assert, so the database calls passed as arguments still run in
// builds with NDEBUG.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(1);
    }
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Timing {
    double p50 = 0, p95 = 0;
};

// Calls run once more than runs, so 9 runs make 10 calls, and returns percentiles of the counted
// ones in milliseconds.
template <class F>
Timing measure(int runs, F&& run) {
    run();  // warm-up, not counted
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run();
        t.push_back(ms_since(t0));
    }
    std::sort(t.begin(), t.end());
    // Picks the nearest rank in the sorted times, with no interpolation. With 9 runs, p50 is index
    // 8 * 0.5 + 0.5 = 4.5, cut to 4, the fifth time; p95 is 8.1, cut to 8, the slowest.
    const auto at = [&](double q) { return t[std::min(t.size() - 1, static_cast<std::size_t>(q * (t.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95)};
}

// Draws each component from a normal distribution, which favours no direction, then scales to
// length 1, so a dot product of two such vectors is their cosine.
std::vector<float> unit_vector(std::mt19937& rng) {
    std::normal_distribution<float> n;
    std::vector<float> v(kDim);
    double s = 0;
    for (float& x : v) {
        x = n(rng);
        s += double(x) * x;
    }
    for (float& x : v) x = static_cast<float>(x / std::sqrt(s));
    return v;
}

// Photos in 1,000 folders with sizes and times of their own, each with a complete scan of the model.
void generate(const std::string& path, int count) {
    std::filesystem::remove(path);
    // SQLite keeps these side files next to the database, and leftovers must not meet a new one.
    // Removing a missing file is not an error here.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    auto conn = db::open_library_db(path);
    check(conn.ok(), "open the library");
    check(conn->exec("BEGIN").ok(), "begin");
    auto folder = conn->prepare("INSERT INTO folder(id,path,name,sort_key) VALUES(?1,?2,?2,?2)");
    for (int f = 1; f <= 1000; ++f) {
        // Folder 1 lands in year 2000, 50 in 2001 and 1000 in 2020; the album number keeps each
        // path distinct.
        const std::string p = "/srv/photos/" + std::to_string(2000 + f / 50) + "/album-" + std::to_string(f);
        folder->reset();
        folder->bind(1, f).bind(2, std::string_view(p));
        check(folder->run().ok(), "folder");
    }
    auto media = conn->prepare(
        "INSERT INTO media(id,folder_id,filename,kind,size,mtime,mtime_ns,width,height) "
        "VALUES(?1,?2,?3,0,?4,?5,?6,4000,3000)");
    auto scan = conn->prepare(
        "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
        "VALUES(?1,?2,?3,?4,6,'complete',NULL,?5)");
    std::mt19937 rng(7);
    for (int id = 1; id <= count; ++id) {
        // The LL suffix matters: 1,000,000 * 7919 does not fit in 32 bits. Sizes stay between
        // 2,000,000 and 6,999,999; id 1 gives 2,007,919.
        const std::int64_t size = 2'000'000 + (id * 7919LL) % 5'000'000;
        const std::int64_t mtime_ns = 1'600'000'000'000'000'000LL + id * 1'000'003LL;
        const std::string name = "IMG_" + std::to_string(100000 + id) + ".JPG";
        media->reset();
        // The remainder plus one stays within folder ids 1 to 1000: photo 1 goes to folder 2,
        // photo 1000 to folder 1.
        media->bind(1, id).bind(2, 1 + id % 1000).bind(3, std::string_view(name)).bind(4, size);
        media->bind(5, mtime_ns / 1'000'000'000).bind(6, mtime_ns);
        check(media->run().ok(), "media");
        const auto blob = store::faces::embedding_to_blob(unit_vector(rng));
        scan->reset();
        // Size and mtime_ns repeat the media row's values, so the scan describes the file as it
        // stands; keep the two inserts in step.
        scan->bind(1, id).bind(2, size).bind(3, mtime_ns).bind(4, std::string_view(kKey));
        scan->bind_blob(5, blob.data(), blob.size());
        check(scan->run().ok(), "scan");
        // Splits the inserts into transactions of 100,000 photos. A new one opens at once, so the
        // COMMIT after the loop always has one to close, even an empty one.
        if (id % 100000 == 0) {
            check(conn->exec("COMMIT").ok() && conn->exec("BEGIN").ok(), "commit");
            std::printf("[bench] generated %d photos\n", id);
            std::fflush(stdout);
        }
    }
    check(conn->exec("COMMIT").ok(), "commit");
    // Moves the write-ahead log into the main file and empties it, so later readers don't go
    // through a long log. It has to follow the COMMIT, since SQLite refuses a checkpoint inside a
    // write transaction.
    check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok(), "checkpoint");
}

// Every stored embedding, in memory, row after row: the floor's input.
std::vector<float> load_matrix(const std::string& path, int count) {
    auto conn = db::open_read_only(path);
    check(conn.ok(), "open for the floor");
    std::vector<float> m;
    // A million rows take 768,000,000 floats, about 3 GB; reserving up front avoids regrowing and
    // copying that.
    m.reserve(static_cast<std::size_t>(count) * kDim);
    auto st = conn->prepare("SELECT embedding FROM auto_tag_scan ORDER BY media_id");
    while (*st->step() == db::Step::Row) {
        // SQLite's pointer is good only until the next step, so the row is copied out at once,
        // read as 768 raw floats.
        const auto* p = static_cast<const float*>(sqlite3_column_blob(st->handle(), 0));
        m.insert(m.end(), p, p + kDim);
    }
    return m;
}

// The floor: the plain loop, one thread.
__attribute__((noinline)) void matvec(const float* m, const float* q, float* out, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = m + r * kDim;
        float s = 0.0f;
        for (std::size_t i = 0; i < kDim; ++i) s += row[i] * q[i];
        out[r] = s;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1'000'000;
    int runs = 9;
    bool alone_too = true;
    std::string path;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--partitioned-only")) alone_too = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) count = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--db")) path = argv[i + 1];
    }
    if (path.empty()) path = "/tmp/kestil-bench-search-" + std::to_string(count) + ".db";
    // An existing file is used as it is, so a change to generate shows only after the old library
    // is deleted.
    if (!std::filesystem::exists(path)) generate(path, count);

    // A different seed from generate's 7, so the query does not simply repeat the first stored
    // vector.
    std::mt19937 rng(2024);
    const auto query = unit_vector(rng);
    std::size_t hits = 0;
    std::string reply;
    auto end_to_end = [&](const tags::SearchPlan& plan) {
        // The plan is captured by value because the parameter is gone once end_to_end returns; the
        // rest refers to main's locals, which outlive the timings. Opening the connection inside
        // the lambda makes it part of each timed run.
        return [&, plan] {
            auto conn = db::open_read_only(path);
            check(conn.ok(), "open read-only");
            auto found = tags::search_image_embeddings(*conn, kKey, query, tags::kSearchResultLimit, plan);
            check(found.ok(), "search");
            hits = found->size();
            reply = tags::write_semantic_search_reply(*found);
        };
    };
    const Timing search = measure(runs, end_to_end(tags::SearchPlan{}));
    tags::SearchPlan one;
    one.connections = 1;
    // When skipped, the zero Timing prints as 0.0 ms and a ratio of 0.00x.
    const Timing alone = alone_too ? measure(runs, end_to_end(one)) : Timing{};

    const auto matrix = load_matrix(path, count);
    // Rows come from what was loaded, not from count, so out matches the matrix when --db names a
    // library of another size.
    const std::size_t rows = matrix.size() / kDim;
    std::vector<float> out(rows);
    const Timing floor = measure(runs, [&] { matvec(matrix.data(), query.data(), out.data(), rows); });

    std::printf("[report] search %d embeddings of %zu: %zu hits, reply %zu bytes\n", count, kDim, hits, reply.size());
    std::printf("[report] search end to end (partitioned reads): p50 %.1f ms, p95 %.1f ms\n", search.p50, search.p95);
    std::printf("[report] search end to end (one connection):    p50 %.1f ms, p95 %.1f ms\n", alone.p50, alone.p95);
    std::printf("[report] floor, matrix-vector product in memory, one thread: p50 %.1f ms, p95 %.1f ms\n", floor.p50,
                floor.p95);
    std::printf("[report] search / floor (p50): %.2fx partitioned, %.2fx one connection\n", search.p50 / floor.p50,
                alone.p50 / floor.p50);
    return 0;
}
