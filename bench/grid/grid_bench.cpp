// Grid benchmark: times the grid reply (SQL, ordering, thumbnail test, encoding) for
// typical filters and sorts over a large library, beside a floor: the plain SELECT of
// the same rows and columns, read into memory, with the simplest equivalent WHERE
// and no ORDER BY (SQLite's own sorter takes seconds on a million rows, so a floor
// with ORDER BY would only flatter the grid). Prints p50 and p95 and the ratios.
//
//   grid_bench [--dir DIR] [--media N] [--folders N] [--runs N] [--rebuild] [--case TEXT] [--no-floor]
//
// --no-floor times the grid alone (for a profiler).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analysis/tags/browse_concepts.h"
#include "app/browse/grid_reply.h"
#include "bench/grid/bench_library.h"
#include "library/db.h"
#include "library/query/grid_listing.h"

using namespace kestil;
using Clock = std::chrono::steady_clock;

namespace {

struct Case {
    std::string name;
    query::ListingFilter filter;
    std::string floor_where;  // after "WHERE f.managed = 1 AND m.duplicate_of IS NULL"
    std::vector<std::string> floor_params;
};

struct Timing {
    double p50 = 0, p95 = 0;
};

Timing measure(int runs, const std::function<std::size_t()>& once, std::size_t& rows) {
    std::vector<double> ms;
    once();  // warm the page cache
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        rows = once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * (ms.size() - 1) + 0.5))]; };
    return {pct(0.5), pct(0.95)};
}

// The floor: the same columns and rows, without visibility subqueries, ordering,
// the folder groups, the thumbnail test or the encoding.
std::size_t run_floor(const DataPaths& paths, const Case& c) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return 0;
    std::string sql =
        "SELECT m.id, m.folder_id, m.width, m.height, IFNULL(m.color, 0x808080), m.kind, m.star, m.rating, "
        "m.rotate, m.edit FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.managed = 1 AND "
        "+m.duplicate_of IS NULL";
    sql += c.floor_where;
    auto st = conn->prepare(sql);
    if (!st) {
        std::fprintf(stderr, "floor: %s\n", st.error().text().c_str());
        return 0;
    }
    for (std::size_t i = 0; i < c.floor_params.size(); ++i) st->bind(static_cast<int>(i + 1), std::string_view(c.floor_params[i]));
    struct Row {
        std::int64_t id, folder;
        std::int64_t w, h, color, kind, star, rating, rotate;
        std::optional<std::string> edit;
    };
    std::vector<Row> rows;
    while (true) {
        auto s = st->step();
        if (!s || *s == db::Step::Done) break;
        rows.push_back({st->column_int(0), st->column_int(1), st->column_int(2), st->column_int(3), st->column_int(4),
                        st->column_int(5), st->column_int(6), st->column_int(7), st->column_int(8),
                        st->column_opt_text(9)});
    }
    return rows.size();
}

std::size_t run_grid(const DataPaths& paths, const Case& c) {
    // The built-in concept catalogue, as the program searches it: a word also matches the
    // automatic tags of every concept whose label contains it.
    auto bytes = browse::build_grid_response(paths, c.filter, tags::browse_concept_index());
    if (!bytes) {
        std::fprintf(stderr, "grid: %s\n", bytes.error().c_str());
        return 0;
    }
    std::uint32_t m = 0;
    std::memcpy(&m, bytes->data(), 4);
    return (bytes->size() - (4 + m + 3) / 4 * 4) / 12;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/kestil-grid-bench";
    bench::LibraryShape shape;
    int runs = 15;
    bool rebuild = false;
    std::string only;
    bool with_floor = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--dir") dir = next();
        else if (a == "--media") shape.media = std::stoll(next());
        else if (a == "--folders") shape.folders = std::stoll(next());
        else if (a == "--runs") runs = std::stoi(next());
        else if (a == "--rebuild") rebuild = true;
        else if (a == "--case") only = next();
        else if (a == "--no-floor") with_floor = false;
        else {
            std::fprintf(stderr, "usage: grid_bench [--dir DIR] [--media N] [--folders N] [--runs N] [--rebuild] [--case TEXT] [--no-floor]\n");
            return 2;
        }
    }
    const auto paths = data_paths(dir);
    if (rebuild || !std::filesystem::exists(paths.library_db)) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::printf("building %lld media in %lld folders in %s ...\n", static_cast<long long>(shape.media),
                    static_cast<long long>(shape.folders), dir.c_str());
        const auto t0 = Clock::now();
        if (auto s = bench::build_bench_library(dir, shape); !s) {
            std::fprintf(stderr, "build failed: %s\n", s.error().c_str());
            return 1;
        }
        std::printf("built in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }

    std::vector<Case> cases;
    const std::pair<query::MediaSort, const char*> sorts[] = {{query::MediaSort::TakenAt, "taken_at"},
                                                              {query::MediaSort::Added, "added"},
                                                              {query::MediaSort::Filename, "filename"},
                                                              {query::MediaSort::Size, "size"},
                                                              {query::MediaSort::Rating, "rating"}};
    for (const auto& [sort, name] : sorts) {
        Case c{std::string("whole library, sort ") + name, {}, "", {}};
        c.filter.media_sort = sort;
        cases.push_back(c);
    }
    {
        Case c{"one folder (its unique name searched)", {}, " AND f.name LIKE ?1", {std::string("%") + bench::kUniqueFolderWord + "%"}};
        c.filter.text = bench::kUniqueFolderWord;
        cases.push_back(c);
    }
    {
        // One month of 2015 (wall-clock milliseconds).
        const std::int64_t from = 1420070400000LL + 150LL * 86400000LL, to = from + 31LL * 86400000LL;
        Case c{"date range (one month)", {}, " AND m.taken_at >= " + std::to_string(from) + " AND m.taken_at < " + std::to_string(to), {}};
        c.filter.from = from;
        c.filter.to = to;
        cases.push_back(c);
    }
    {
        Case c{"rating filter (starred)", {}, " AND m.star != 0", {}};
        c.filter.star = true;
        cases.push_back(c);
    }
    {
        Case c{"tag filter", {}, " AND m.id IN (SELECT media_id FROM tag WHERE name = ?1)", {bench::kTagName}};
        c.filter.text = std::string("tag:") + bench::kTagName;
        cases.push_back(c);
    }
    {
        Case c{"text search (one word)", {}, " AND m.filename LIKE ?1", {std::string("%") + bench::kFilenameWord + "%"}};
        c.filter.text = bench::kFilenameWord;
        cases.push_back(c);
    }
    {
        // "a" is in the labels of about 2,200 concepts of the catalogue.
        Case c{"text search (a letter many concepts contain)", {}, " AND m.filename LIKE ?1", {"%a%"}};
        c.filter.text = "a";
        cases.push_back(c);
    }

    std::printf("%-40s %9s %9s %9s %9s %9s %8s %8s\n", "case", "rows", "grid p50", "grid p95", "floor p50",
                "floor p95", "x p50", "x p95");
    for (const auto& c : cases) {
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        std::size_t grid_rows = 0, floor_rows = 0;
        const Timing g = measure(runs, [&] { return run_grid(paths, c); }, grid_rows);
        Timing f{1, 1};
        if (with_floor) f = measure(runs, [&] { return run_floor(paths, c); }, floor_rows);
        std::printf("%-40s %9zu %7.1fms %7.1fms %7.1fms %7.1fms %7.2fx %7.2fx%s\n", c.name.c_str(), grid_rows, g.p50, g.p95,
                    f.p50, f.p95, g.p50 / f.p50, g.p95 / f.p95,
                    !with_floor || floor_rows >= grid_rows ? "" : "  (floor lists fewer rows)");
        std::fflush(stdout);
    }
    return 0;
}
