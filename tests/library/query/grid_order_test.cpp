// The in-memory ordering against SQLite's own ORDER BY of the same values, on
// enough rows in several chunks that the parallel sample sort runs.
#include <gtest/gtest.h>

#include <random>

#include "library/query/grid_order.h"
#include "common/ascii.h"
#include "library/sqlite.h"

using namespace kestil;
using namespace kestil::query;

namespace {

struct Row {
    std::uint32_t handle;
    std::uint32_t rank;
    std::optional<std::int64_t> key;
    std::string name;
};

// SQLite's NOCASE folds only the ASCII letters, so é and É must stay different here too.
std::string fold(std::string s) {
    lower_ascii_in_place(s);
    return s;
}

// Rows in chunks of uneven size; values chosen to collide often: equal keys, NULLs,
// the extremes, names equal but for case, names that share 8 or 12 bytes or are
// prefixes of others, bytes above 0x7F.
std::vector<std::vector<Row>> make_chunks(std::mt19937_64& rng) {
    // 42003 rows in all, with an empty chunk between two filled ones. Each size has to stay below
    // 1 << kChunkShift, or row numbers would spill into the chunk bits of the handle.
    const std::size_t sizes[] = {17000, 3, 0, 25000};
    const std::vector<std::string> stems = {"IMG_", "img_", "DSC_0001", "DSC_00012345", "a", "A", "", "é", "É",
                                            "Zz", "screenshot 2024-01-01 at ", "b"};
    std::vector<std::vector<Row>> chunks;
    for (std::size_t c = 0; c < std::size(sizes); ++c) {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < sizes[c]; ++i) {
            Row r;
            // The shift binds before the |, so row 2 of chunk 1 gets (1 << kChunkShift) | 2.
            // Handles are unique and rise from chunk to chunk.
            r.handle = static_cast<std::uint32_t>(c << kChunkShift | i);
            r.rank = static_cast<std::uint32_t>(rng() % 50);
            switch (rng() % 8) {
                case 0: break;  // NULL
                case 1: r.key = INT64_MIN; break;
                case 2: r.key = INT64_MAX; break;
                // Gives -2 to 2. The cast comes before the subtraction, which would wrap around in
                // unsigned arithmetic.
                case 3: r.key = static_cast<std::int64_t>(rng() % 5) - 2; break;
                default: r.key = static_cast<std::int64_t>(rng()); break;
            }
            r.name = stems[rng() % stems.size()];
            if (rng() % 3) r.name += std::to_string(rng() % 300);
            if (rng() % 2) r.name += rng() % 2 ? ".JPG" : ".jpg";
            rows.push_back(std::move(r));
        }
        chunks.push_back(std::move(rows));
    }
    return chunks;
}

SortColumns columns_of(const std::vector<Row>& rows) {
    SortColumns c;
    for (const auto& r : rows) {
        // The 0 for a missing key is only a filler. A real key may share its place in the order,
        // so the null flag has to tell them apart.
        c.key.push_back(r.key ? sortable_key(*r.key) : 0);
        c.null.push_back(!r.key);
        c.rank.push_back(r.rank);
        c.names += fold(r.name);
        // Names lie end to end in one string and this records where each one stops: "a.jpg" and
        // then "b" push 5 and 6.
        c.name_at.push_back(c.names.size());
    }
    return c;
}

// The order SQLite gives the same rows; the handle stands for the id.
std::vector<std::uint32_t> sql_order(const std::vector<std::vector<Row>>& chunks, MediaSort sort, bool reverse) {
    auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.ok());
    // The transaction is left open, which spares a commit for each insert; the SELECT runs on the
    // same connection and sees the rows anyway.
    EXPECT_TRUE(conn->exec("CREATE TABLE r(handle INTEGER, rank INTEGER, key INTEGER, name TEXT); BEGIN").ok());
    auto ins = conn->prepare("INSERT INTO r VALUES (?1, ?2, ?3, ?4)");
    for (const auto& rows : chunks) {
        for (const auto& r : rows) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            ins->reset();
            ins->bind(1, static_cast<std::int64_t>(r.handle)).bind(2, static_cast<std::int64_t>(r.rank));
            ins->bind(3, r.key).bind(4, std::string_view(r.name));
            EXPECT_TRUE(ins->run().ok());
        }
    }
    // Named for the order without reverse; reversing swaps the two words.
    const char* asc = reverse ? "DESC" : "ASC";
    const char* desc = reverse ? "ASC" : "DESC";
    std::string order;
    // Reversing turns only the main column. The rank and the handle as tie-break stay ascending,
    // except for Added, where the handle is itself the sort column. SQLite counts NULL as the
    // smallest value, so NULL keys come first with ASC and last with DESC.
    switch (sort) {
        case MediaSort::TakenAt: order = std::string("rank, key ") + asc + ", handle"; break;
        case MediaSort::Added: order = std::string("handle ") + desc; break;
        case MediaSort::Filename: order = std::string("name COLLATE NOCASE ") + asc + ", handle"; break;
        case MediaSort::Size: order = std::string("key ") + asc + ", handle"; break;
        case MediaSort::Rating: order = std::string("key ") + desc + ", handle"; break;
    }
    auto st = conn->prepare("SELECT handle FROM r ORDER BY " + order);
    std::vector<std::uint32_t> out;
    while (*st->step() == db::Step::Row) out.push_back(static_cast<std::uint32_t>(st->column_int(0)));
    return out;
}

// Handles are unique, so each sort has a single right answer and the lists can be compared
// exactly. The fixed seed gives the same rows on each run.
TEST(GridOrder, EverySortMatchesSqlite) {
    std::mt19937_64 rng(7);
    const auto chunks = make_chunks(rng);
    std::vector<SortColumns> columns;
    std::vector<std::size_t> rows;
    for (const auto& c : chunks) {
        columns.push_back(columns_of(c));
        rows.push_back(c.size());
    }
    std::vector<const SortColumns*> views;
    // Pointers are taken only after columns is complete, because a later push_back could move its
    // elements.
    for (const auto& c : columns) views.push_back(&c);
    for (auto sort : {MediaSort::TakenAt, MediaSort::Added, MediaSort::Filename, MediaSort::Size, MediaSort::Rating}) {
        for (bool reverse : {false, true}) {
            const auto expected = sql_order(chunks, sort, reverse);
            // The number of threads must not change the result.
            for (std::size_t threads : {1, 4}) {
                EXPECT_EQ(display_order(views, rows, sort, reverse, threads), expected)
                    << media_sort_name(sort) << (reverse ? " reversed" : "") << ", " << threads << " threads";
            }
        }
    }
}

}  // namespace
