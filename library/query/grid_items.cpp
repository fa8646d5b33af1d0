// The compact grid listing. The statement comes unordered and without the folder
// join (grid_query); rows of unmanaged folders are dropped here against the folder
// table of the same snapshot, and the order is made in memory (grid_order).
//
// A statement that scans the whole media table is split into id ranges read by
// several connections at once. Separate connections start their reads separately,
// so the listing checks afterwards that no commit landed meanwhile (the main
// connection's data version is unchanged); when one did, it reads again on the
// main connection alone, so a listing always shows one state of the library.
#include "library/query/grid_items.h"

#include <algorithm>
#include <thread>

#include "common/ascii.h"
#include "library/column_read.h"
#include "library/query/folder_table.h"
#include "library/query/grid_order.h"
#include "common/parallel_for.h"
#include "library/read_transaction.h"

namespace kestil::query {

namespace {

constexpr int kKeyColumn = 10;
constexpr std::int64_t kU32Max = 4294967295LL;

// The rows one statement (or one id range of it) returns.
struct Scan {
    ItemVector items;
    std::vector<std::string> edits;
    SortColumns keys;
};

// An integer column in [min, max], fetched once.
bool int_in(sqlite3_value* v, std::int64_t min, std::int64_t max, std::int64_t& out) {
    if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
    out = sqlite3_value_int64(v);
    return out >= min && out <= max;
}

// The conversion error of the first column out of its range.
QueryError column_error(const db::Statement& st) {
    for (auto [col, max] : {std::pair{2, kU32Max}, {3, kU32Max}, {4, kU32Max}, {5, 255LL}, {8, 65535LL}}) {
        auto v = db::read_int(st, col, 0, max);
        if (!v) return QueryError::of(v.error());
    }
    return QueryError::database("conversion error");
}

void read_key(sqlite3_stmt* h, MediaSort sort, std::uint32_t rank, SortColumns& keys) {
    if (sort == MediaSort::Filename) {
        // SQLite's NOCASE: ASCII letters folded, bytes compared unsigned.
        const auto* p = sqlite3_column_text(h, kKeyColumn);
        const std::size_t n = p ? static_cast<std::size_t>(sqlite3_column_bytes(h, kKeyColumn)) : 0;
        const std::size_t at = keys.names.size();
        if (p) keys.names.append(reinterpret_cast<const char*>(p), n);
        for (std::size_t i = at; i < keys.names.size(); ++i) keys.names[i] = ascii_lower(keys.names[i]);
        keys.name_at.push_back(keys.names.size());
        return;
    }
    if (sort == MediaSort::Added) return;  // the id is the key
    sqlite3_value* v = sqlite3_column_value(h, kKeyColumn);
    const bool null = sqlite3_value_type(v) == SQLITE_NULL;
    keys.null.push_back(null);
    keys.key.push_back(null ? 0 : sortable_key(sqlite3_value_int64(v)));
    if (sort == MediaSort::TakenAt) keys.rank.push_back(rank);
}

// Steps a bound statement to its end, keeping the rows of managed folders.
QueryStatus read_rows(db::Statement& st, const FolderTable& folders, MediaSort sort, Scan& out) {
    sqlite3_stmt* h = st.handle();
    std::int64_t last_folder = 0;
    std::uint32_t rank = FolderTable::kNone;
    bool managed = false, have_last = false;
    for (;;) {
        auto s = st.step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) return {};
        const std::int64_t folder = sqlite3_column_int64(h, 1);
        if (!have_last || folder != last_folder) {
            rank = folders.rank_of(folder);
            managed = rank != FolderTable::kNone && folders.folders[rank].managed;
            last_folder = folder;
            have_last = true;
        }
        if (!managed) continue;
        std::int64_t w = 0, ht = 0, color = 0, kind = 0, rotate = 0;
        const bool ok = int_in(sqlite3_column_value(h, 2), 0, kU32Max, w) &&
                        int_in(sqlite3_column_value(h, 3), 0, kU32Max, ht) &&
                        int_in(sqlite3_column_value(h, 4), 0, kU32Max, color) &&
                        int_in(sqlite3_column_value(h, 5), 0, 255, kind) &&
                        int_in(sqlite3_column_value(h, 8), 0, 65535, rotate);
        if (!ok) return err(column_error(st));
        ListedItem item;
        item.id = sqlite3_column_int64(h, 0);
        item.folder_id = folder;
        item.width = static_cast<std::uint32_t>(w);
        item.height = static_cast<std::uint32_t>(ht);
        item.color = static_cast<std::uint32_t>(color);
        item.kind = static_cast<std::uint8_t>(kind);
        item.rotate = static_cast<std::uint16_t>(rotate);
        item.star = sqlite3_column_int64(h, 6) > 0;
        const std::int64_t rating = sqlite3_column_int64(h, 7);
        item.rating = static_cast<std::uint8_t>(rating < 0 ? 0 : rating > 5 ? 5 : rating);
        item.edit = 0;
        if (const unsigned char* edit = sqlite3_column_text(h, 9)) {
            out.edits.emplace_back(reinterpret_cast<const char*>(edit), static_cast<std::size_t>(sqlite3_column_bytes(h, 9)));
            item.edit = static_cast<std::uint32_t>(out.edits.size());
        }
        out.items.push_back(item);
        read_key(h, sort, rank, out.keys);
    }
}

// Whether the planner reads the statement by scanning the whole media table.
QueryResult<bool> scans_whole_table(db::Connection& conn, const std::string& sql) {
    auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
    if (!st) return err(QueryError::of(st.error()));
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) return false;
        if (st->column_int(1) == 0 && st->column_text(3) == "SCAN m") return true;
    }
}

struct IdRange {
    std::int64_t lo, hi;
};

// Id ranges for the threads, or one range when the table is small.
QueryResult<std::vector<IdRange>> id_ranges(db::Connection& conn, const ListingSource& source) {
    auto st = conn.prepare("SELECT (SELECT MIN(id) FROM media), (SELECT MAX(id) FROM media)");
    if (!st) return err(QueryError::of(st.error()));
    auto s = st->step();
    if (!s) return err(QueryError::of(s.error()));
    std::vector<IdRange> ranges;
    if (*s != db::Step::Row || st->is_null(0)) return ranges;
    const std::int64_t lo = st->column_int(0), hi = st->column_int(1);
    const double span = static_cast<double>(hi) - static_cast<double>(lo) + 1;
    const std::size_t wanted = static_cast<std::size_t>(span / static_cast<double>(std::max<std::int64_t>(1, source.min_range)));
    const std::size_t n = std::clamp<std::size_t>(wanted, 1, std::clamp<std::size_t>(source.max_threads, 1, kMaxChunks));
    if (n < 2) return ranges;
    const double step = span / static_cast<double>(n);
    std::int64_t start = lo;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t end = i + 1 == n ? hi : lo + static_cast<std::int64_t>(step * static_cast<double>(i + 1)) - 1;
        if (end >= start) ranges.push_back({start, end});
        start = end + 1;
    }
    return ranges;
}

// Reads the ranges: those the calling thread takes on the main connection (inside
// its snapshot), the others on lent connections; the scans come back in range order.
QueryStatus read_ranges(const ListingSource& source, const GridQuery& q, const std::vector<IdRange>& ranges,
                        const FolderTable& folders, MediaSort sort, std::vector<Scan>& scans) {
    SqlParams params = q.params;
    std::string sql = q.sql;
    const int lo_at = static_cast<int>(params.size()) + 1;
    sql += " AND m.id BETWEEN " + params.add(std::int64_t{0});
    sql += " AND " + params.add(std::int64_t{0});

    scans.assign(ranges.size(), Scan{});
    // Per range, so that a failure is reported as a read on one connection would.
    std::vector<std::optional<QueryError>> errors(ranges.size());
    const auto caller = std::this_thread::get_id();
    parallel_for(ranges.size(), ranges.size(), [&](std::size_t i) {
        db::ReadLease lease;
        db::Connection* conn = source.conn;
        if (std::this_thread::get_id() != caller) {
            auto lent = source.lend();
            if (!lent) return void(errors[i] = QueryError::of(lent.error()));
            lease = std::move(lent).value();
            conn = &lease.conn();
        }
        auto st = conn->prepare(sql);
        if (!st) return void(errors[i] = QueryError::of(st.error()));
        params.bind_all(*st);
        st->bind(lo_at, ranges[i].lo).bind(lo_at + 1, ranges[i].hi);
        Scan& scan = scans[i];
        // Room for the range's rows, within reason when ids are sparse.
        const auto room = std::min<std::size_t>(static_cast<std::size_t>(ranges[i].hi - ranges[i].lo + 1), 1 << 17);
        scan.items.reserve(room);
        if (sort != MediaSort::Filename && sort != MediaSort::Added) {
            scan.keys.key.reserve(room);
            scan.keys.null.reserve(room);
        }
        if (sort == MediaSort::TakenAt) scan.keys.rank.reserve(room);
        if (auto r = read_rows(*st, folders, sort, scan); !r) errors[i] = std::move(r).error();
    });
    for (auto& e : errors)
        if (e) return err(std::move(*e));
    return {};
}

// Rows read through an index come in its order; the ordering wants the ids ascending.
void sort_by_id(Scan& s) {
    const auto by_id = [&](const ListedItem& a, const ListedItem& b) { return a.id < b.id; };
    if (std::is_sorted(s.items.begin(), s.items.end(), by_id)) return;
    std::vector<std::uint32_t> perm(s.items.size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<std::uint32_t>(i);
    std::sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) { return s.items[a].id < s.items[b].id; });
    Scan out;
    out.edits = std::move(s.edits);
    out.items.reserve(perm.size());
    for (auto i : perm) {
        out.items.push_back(s.items[i]);
        if (!s.keys.key.empty()) out.keys.key.push_back(s.keys.key[i]);
        if (!s.keys.null.empty()) out.keys.null.push_back(s.keys.null[i]);
        if (!s.keys.rank.empty()) out.keys.rank.push_back(s.keys.rank[i]);
        if (s.keys.name_at.size() > 1) {
            out.keys.names.append(s.keys.names, s.keys.name_at[i], s.keys.name_at[i + 1] - s.keys.name_at[i]);
            out.keys.name_at.push_back(out.keys.names.size());
        }
    }
    s = std::move(out);
}

// The rows in display order, gathered from the scans in slices; the edits joined
// and renumbered. group_of receives each row's folder rank, for group_rows.
void gather(std::vector<Scan>& scans, const std::vector<std::uint32_t>& order, const FolderTable& folders,
            std::size_t threads, ItemListing& out) {
    std::vector<std::uint32_t> edit_base;
    std::size_t edits = 0;
    for (const auto& s : scans) {
        edit_base.push_back(static_cast<std::uint32_t>(edits));
        edits += s.edits.size();
    }
    out.edits.reserve(edits);
    for (auto& s : scans) std::move(s.edits.begin(), s.edits.end(), std::back_inserter(out.edits));
    out.items.resize(order.size());
    out.group_of.resize(order.size());
    constexpr std::size_t kSlice = 1 << 15;
    parallel_for((order.size() + kSlice - 1) / kSlice, threads, [&](std::size_t s) {
        const std::size_t end = std::min(order.size(), (s + 1) * kSlice);
        std::int64_t last_folder = 0;
        std::uint32_t last_rank = FolderTable::kNone;
        for (std::size_t i = s * kSlice; i < end; ++i) {
            const std::uint32_t h = order[i];
            const std::uint32_t c = h >> kChunkShift;
            ListedItem item = scans[c].items[h & kRowMask];
            if (item.edit) item.edit += edit_base[c];
            out.items[i] = item;
            if (last_rank == FolderTable::kNone || item.folder_id != last_folder) {
                last_rank = folders.rank_of(item.folder_id);
                last_folder = item.folder_id;
            }
            out.group_of[i] = last_rank;
        }
    });
}

// The groups of the ordered rows, named from the folder table; group_of turns
// from folder ranks into group indices.
QueryStatus group_rows(ItemListing& l, const FolderTable& folders) {
    std::vector<std::uint32_t> group_of_rank(folders.folders.size(), FolderTable::kNone);
    std::uint32_t last_rank = FolderTable::kNone, last_group = 0;
    for (std::uint32_t& slot : l.group_of) {
        // Every listed row's folder is in the table: the rows were kept by it.
        const std::uint32_t rank = slot;
        if (rank != last_rank) {
            std::uint32_t& g = group_of_rank[rank];
            if (g == FolderTable::kNone) {
                const FolderFacts& f = folders.folders[rank];
                if (!f.taken_at_error.empty()) return err(QueryError::database(f.taken_at_error));
                g = static_cast<std::uint32_t>(l.groups.size());
                l.groups.push_back({f.id, f.name, 0, f.taken_at});
            }
            last_rank = rank;
            last_group = g;
        }
        ++l.groups[last_group].count;
        slot = last_group;
    }
    return {};
}

// One read of the listing; `parallel` allows the split into id ranges. Sets
// `consistent` to false when the ranges may have seen different states.
QueryResult<std::vector<Scan>> read_listing(const ListingSource& source, const GridQuery& q, MediaSort sort,
                                            bool parallel, std::shared_ptr<const FolderTable>& folders,
                                            bool& consistent) {
    db::Connection& conn = *source.conn;
    consistent = true;
    db::ReadTransaction end_read(conn);
    if (auto b = end_read.begin(); !b) return err(QueryError::of(b.error()));

    auto version = data_version(conn);
    if (!version) return err(std::move(version).error());
    auto table = folder_table_for_snapshot(conn, source.memo, *version);
    if (!table) return err(std::move(table).error());
    folders = *table;

    std::vector<IdRange> ranges;
    if (parallel && source.lend && source.max_threads > 1) {
        auto whole = scans_whole_table(conn, q.sql);
        if (!whole) return err(std::move(whole).error());
        if (*whole) {
            auto r = id_ranges(conn, source);
            if (!r) return err(std::move(r).error());
            ranges = std::move(r).value();
        }
    }
    if (ranges.size() < 2) {
        Scan scan;
        auto max_id = conn.query_int("SELECT IFNULL(MAX(id), 0) FROM media");
        if (max_id && *max_id > 0) scan.items.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*max_id, 1 << 21)));
        auto st = conn.prepare(q.sql);
        if (!st) return err(QueryError::of(st.error()));
        q.params.bind_all(*st);
        if (auto r = read_rows(*st, *folders, sort, scan); !r) return err(std::move(r).error());
        sort_by_id(scan);
        std::vector<Scan> one;
        one.push_back(std::move(scan));
        return one;
    }

    std::vector<Scan> scans;
    if (auto r = read_ranges(source, q, ranges, *folders, sort, scans); !r) return err(std::move(r).error());
    if (source.after_ranges) source.after_ranges();
    end_read.end();
    auto after = data_version(conn);
    if (!after) return err(std::move(after).error());
    consistent = *after == *version;
    return scans;
}

}  // namespace

QueryResult<ItemListing> list_grid_items(const ListingSource& source, const ListingFilter& filter,
                                         const ConceptIndex& concepts) {
    auto q = grid_query(filter, concepts);
    if (!q) return err(std::move(q).error());
    std::shared_ptr<const FolderTable> folders;
    bool consistent = false;
    auto scans = read_listing(source, *q, filter.media_sort, true, folders, consistent);
    // A commit landed while the ranges were read: read again on one connection.
    if (scans && !consistent) scans = read_listing(source, *q, filter.media_sort, false, folders, consistent);
    if (!scans) return err(std::move(scans).error());

    std::vector<const SortColumns*> keys;
    std::vector<std::size_t> rows;
    for (const auto& s : *scans) {
        if (s.items.size() > kRowMask) return err(QueryError::limit("too many media rows for one listing"));
        keys.push_back(&s.keys);
        rows.push_back(s.items.size());
    }
    const auto order = display_order(keys, rows, filter.media_sort, filter.reverse_sort, source.max_threads);
    ItemListing out;
    gather(*scans, order, *folders, source.max_threads, out);
    if (auto g = group_rows(out, *folders); !g) return err(std::move(g).error());
    return out;
}

db::DbResult<PooledSource> pooled_listing_source(const std::string& library_db) {
    auto lease = db::ReadPool::shared().acquire(library_db);
    if (!lease) return err(std::move(lease).error());
    PooledSource p{std::move(lease).value(), {}};
    p.source.conn = &p.lease.conn();
    p.source.memo = &p.lease.memo();
    p.source.lend = [library_db] { return db::ReadPool::shared().acquire(library_db); };
    p.source.max_threads = listing_threads();
    return p;
}

}  // namespace kestil::query
