// The single-photo look-up and the semantic search over stored embeddings.
//
// A large search reads its rows over several read-only connections, each reading the search rows
// of its own ranges of media ids, because reading the rows out of SQLite costs far more
// than scoring them. The readers must all see one state of the database: the caller's connection
// reads PRAGMA data_version, the other readers open their read transactions, then the caller's
// connection opens its own and reads the version again; equal versions mean no commit fell in
// between, so every snapshot is the same. Otherwise the readers start over (a few times), and in the
// end the caller's connection reads alone.
#include "analysis/tags/stored_embeddings.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "analysis/tags/embedding_scan.h"
#include "library/read_transaction.h"
#include "library/store/auto_tags/embedding_rows.h"
#include "library/store/connection_state.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace ata = store::auto_tags;

namespace {

constexpr unsigned kMaxReaders = 8;
constexpr int kSnapshotAttempts = 3;

using IdBounds = ata::MediaIdBounds;

// Ids from min to max inclusive; saturates instead of overflowing.
std::uint64_t id_span(const IdBounds& b) {
    const std::uint64_t width = static_cast<std::uint64_t>(b.max) - static_cast<std::uint64_t>(b.min);
    return width == UINT64_MAX ? width : width + 1;
}

db::DbResult<std::vector<ImageSearchHit>> search_on_one_connection(db::Connection& conn, std::string_view model_key,
                                                                   const ScoringQuery& query, std::size_t limit) {
    HitCollector hits(limit);
    const SearchRowSource rows = [&](const ata::SearchRowSink& each) { return ata::read_search_rows(conn, model_key, each); };
    if (auto r = score_search_rows(rows, query, hits); !r) return err(r.error());
    return hits.take_sorted();
}

// One reader of a partitioned search: its connection (the caller's, or one of its own) and its hits.
struct Reader {
    db::Connection own;
    db::Connection* conn = nullptr;
    db::ReadTransaction read;
};

// Ends the readers' read transactions on every path.
struct ReadTransactions {
    std::vector<Reader>& readers;
    ~ReadTransactions() { end(); }
    void end() {
        for (auto& r : readers) r.read.end();
    }
};

db::SqlStatus begin_snapshot(Reader& r) {
    r.read = db::ReadTransaction(*r.conn);
    if (auto b = r.read.begin(); !b) return b;
    auto v = store::connection::data_version(*r.conn);  // the first read takes the snapshot
    if (!v) return err(v.error());
    return {};
}

// Opens every reader's read transaction on one state of the database; false when commits kept
// falling in between.
db::SqlResult<bool> take_one_snapshot(std::vector<Reader>& readers, ReadTransactions& open, const SearchPlan& plan) {
    Reader& probe = readers.front();
    for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
        auto before = store::connection::data_version(*probe.conn);
        if (!before) return err(before.error());
        for (std::size_t i = 1; i < readers.size(); ++i) {
            if (auto r = begin_snapshot(readers[i]); !r) return err(r.error());
        }
        if (plan.between_snapshots) plan.between_snapshots();
        probe.read = db::ReadTransaction(*probe.conn);
        if (auto b = probe.read.begin(); !b) return err(b.error());
        auto after = store::connection::data_version(*probe.conn);
        if (!after) return err(after.error());
        if (*after == *before) return true;
        open.end();
    }
    return false;
}

struct ChunkPlan {
    IdBounds bounds;
    std::uint64_t per_chunk = 1;
    std::uint64_t count = 1;
};

ChunkPlan chunk_plan(const IdBounds& bounds, std::size_t readers, const SearchPlan& plan) {
    ChunkPlan c{bounds, 1, 1};
    const std::uint64_t span = id_span(bounds);
    // About eight chunks per reader keeps the readers busy to the end when ids cluster.
    std::uint64_t per = plan.ids_per_chunk > 0 ? static_cast<std::uint64_t>(plan.ids_per_chunk)
                                               : std::max<std::uint64_t>(4096, span / (readers * 8));
    c.per_chunk = std::max<std::uint64_t>(1, per);
    c.count = span / c.per_chunk + (span % c.per_chunk ? 1 : 0);
    return c;
}

// Runs the readers over the chunks; the first failure stops the others at their next chunk.
db::DbResult<std::vector<ImageSearchHit>> read_partitioned(std::vector<Reader>& readers, std::string_view model_key,
                                                           const ScoringQuery& query, std::size_t limit,
                                                           const ChunkPlan& chunks) {
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex result_lock;
    std::optional<db::SqliteError> first_error;
    HitCollector all(limit);

    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, readers.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                HitCollector mine(limit);
                auto fail = [&](db::SqliteError e) {
                    failed = true;
                    std::lock_guard lock(result_lock);
                    if (!first_error) first_error = std::move(e);
                };
                auto reader = ata::SearchRangeReader::open(*readers[i].conn);
                if (!reader) {
                    fail(reader.error());
                    continue;
                }
                for (std::uint64_t c = next++; c < chunks.count && !failed; c = next++) {
                    const std::int64_t lo = static_cast<std::int64_t>(static_cast<std::uint64_t>(chunks.bounds.min) +
                                                                      c * chunks.per_chunk);
                    const std::int64_t hi = c + 1 == chunks.count
                                                ? chunks.bounds.max
                                                : static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) +
                                                                            chunks.per_chunk - 1);
                    const SearchRowSource rows = [&](const ata::SearchRowSink& each) {
                        return reader->read(model_key, lo, hi, each);
                    };
                    if (auto r = score_search_rows(rows, query, mine); !r) {
                        fail(r.error());
                        break;
                    }
                }
                std::lock_guard lock(result_lock);
                all.merge(std::move(mine));
            }
        },
        tbb::simple_partitioner());
    if (first_error) return err(*first_error);
    return all.take_sorted();
}

unsigned reader_count(const SearchPlan& plan) {
    if (plan.connections > 0) return plan.connections;
    const int cores = tbb::this_task_arena::max_concurrency();
    return static_cast<unsigned>(std::clamp(cores, 1, static_cast<int>(kMaxReaders)));
}

}  // namespace

db::DbResult<std::optional<std::vector<float>>> cached_image_embedding(db::Connection& conn, std::int64_t media_id,
                                                                       std::string_view model_key,
                                                                       std::optional<std::int64_t> vocab_rev) {
    auto values = ata::read_cached_embedding(conn, media_id, model_key, vocab_rev);
    if (!values) return err(values.error());
    if (!*values || !usable_sum_of_squares(**values)) return std::optional<std::vector<float>>{};
    return std::move(values).value();
}

db::DbResult<std::vector<ImageSearchHit>> search_image_embeddings(db::Connection& conn, std::string_view model_key,
                                                                  std::span<const float> query, std::size_t limit,
                                                                  const SearchPlan& plan) {
    if (query.size() != kEmbeddingValues || limit == 0) return std::vector<ImageSearchHit>{};
    const auto scoring = scoring_query(query);
    if (!scoring) return std::vector<ImageSearchHit>{};

    const unsigned wanted = reader_count(plan);
    const std::string file(store::connection::database_file(conn));
    const bool can_split = wanted > 1 && !file.empty() && !store::connection::in_transaction(conn);
    if (!can_split) return search_on_one_connection(conn, model_key, *scoring, limit);
    auto bounds = ata::read_scan_id_bounds(conn);
    if (!bounds) return err(bounds.error());
    if (!*bounds || id_span(**bounds) < static_cast<std::uint64_t>(std::max<std::int64_t>(plan.min_parallel_ids, 2)))
        return search_on_one_connection(conn, model_key, *scoring, limit);

    std::vector<Reader> readers(1);
    readers[0].conn = &conn;
    for (unsigned i = 1; i < wanted; ++i) {
        auto extra = db::open_read_only(file);
        if (!extra) break;  // fewer readers read the same rows
        Reader r;
        r.own = std::move(extra).value();
        readers.push_back(std::move(r));
    }
    for (auto& r : readers)
        if (!r.conn) r.conn = &r.own;
    if (readers.size() < 2) return search_on_one_connection(conn, model_key, *scoring, limit);

    ReadTransactions open{readers};
    auto same = take_one_snapshot(readers, open, plan);
    if (!same) return err(same.error());
    if (!*same) return search_on_one_connection(conn, model_key, *scoring, limit);

    // The bounds again, inside the shared snapshot, so no row escapes the ranges.
    auto inside = ata::read_scan_id_bounds(conn);
    if (!inside) return err(inside.error());
    if (!*inside) return std::vector<ImageSearchHit>{};
    return read_partitioned(readers, model_key, *scoring, limit, chunk_plan(**inside, readers.size(), plan));
}

}  // namespace kestil::tags
