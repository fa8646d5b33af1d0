// The grid and folder listing query and the visibility rule.
#include "library/query/grid_listing.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "library/query/column_read.h"
#include "library/query/filter_sql.h"

namespace kestil::query {

const char* const kShownItemRule =
    "(m.duplicate_of IS NULL OR m.star != 0 OR m.rotate != 0 OR m.edit IS NOT NULL OR "
    "EXISTS (SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id AND s.state='complete' AND "
    "s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) WHERE a.media_id=m.id AND "
    "a.status='accepted') OR EXISTS (SELECT 1 FROM tag t WHERE t.media_id = m.id) OR "
    "EXISTS (SELECT 1 FROM edit_history h WHERE h.media_id = m.id) OR (?1 > 0 AND m.id = ?1))";
const std::string kVisibilityRule = std::string("f.managed = 1 AND ") + kShownItemRule;

std::string grid_order_clause(MediaSort sort, bool reverse) {
    const char* asc = reverse ? "DESC" : "ASC";
    const char* desc = reverse ? "ASC" : "DESC";
    switch (sort) {
        case MediaSort::TakenAt: return std::string("ORDER BY f.sort_key, f.id, m.taken_at ") + asc + ", m.id ASC";
        case MediaSort::Added: return std::string("ORDER BY m.id ") + desc;
        case MediaSort::Filename: return std::string("ORDER BY m.filename COLLATE NOCASE ") + asc + ", m.id ASC";
        case MediaSort::Size: return std::string("ORDER BY m.size ") + asc + ", m.id ASC";
        case MediaSort::Rating:
            return std::string("ORDER BY COALESCE(NULLIF(m.rating, 0), m.star) ") + desc + ", m.id ASC";
    }
    return {};
}

namespace {

const char* sort_key_column(MediaSort sort) {
    switch (sort) {
        case MediaSort::TakenAt: return "m.taken_at";
        case MediaSort::Added: return "m.id";
        case MediaSort::Filename: return "m.filename";
        case MediaSort::Size: return "m.size";
        case MediaSort::Rating: return "COALESCE(NULLIF(m.rating, 0), m.star)";
    }
    return "m.id";
}

constexpr int kKeyColumn = 10;

}  // namespace

QueryResult<GridQuery> grid_query(const ListingFilter& filter, const ConceptCatalogue& concepts) {
    GridQuery q;
    q.params.add(filter.include_media_id.value_or(-1));
    q.sql =
        "SELECT m.id, m.folder_id, m.width, m.height, IFNULL(m.color, 0x808080), m.kind, m.star, m.rating, "
        "m.rotate, m.edit, ";
    q.sql += sort_key_column(filter.media_sort);
    q.sql += " FROM media m WHERE ";
    q.sql += kShownItemRule;
    if (auto s = build_filter_sql(q.sql, q.params, filter, true, concepts); !s) return err(std::move(s).error());
    return q;
}

namespace {

constexpr std::int64_t kU32Max = 4294967295LL;

// An integer column in [min, max]; the value is fetched once (one API call per
// column matters at a million rows).
bool int_in(sqlite3_value* v, std::int64_t min, std::int64_t max, std::int64_t& out) {
    if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
    out = sqlite3_value_int64(v);
    return out >= min && out <= max;
}

QueryResult<GridRow> read_grid_row(const db::Statement& st) {
    sqlite3_stmt* h = st.handle();
    GridRow r;
    r.id = sqlite3_column_int64(h, 0);
    r.folder_id = sqlite3_column_int64(h, 1);
    std::int64_t w = 0, ht = 0, color = 0, kind = 0, rotate = 0;
    const bool ok = int_in(sqlite3_column_value(h, 2), 0, kU32Max, w) &&
                    int_in(sqlite3_column_value(h, 3), 0, kU32Max, ht) &&
                    int_in(sqlite3_column_value(h, 4), 0, kU32Max, color) &&
                    int_in(sqlite3_column_value(h, 5), 0, 255, kind) &&
                    int_in(sqlite3_column_value(h, 8), 0, 65535, rotate);
    if (!ok) {
        // Name the offending column.
        for (auto [col, max] : {std::pair{2, kU32Max}, {3, kU32Max}, {4, kU32Max}, {5, 255LL}, {8, 65535LL}}) {
            auto v = read_int(st, col, 0, max);
            if (!v) return err(std::move(v).error());
        }
    }
    r.width = static_cast<std::uint32_t>(w);
    r.height = static_cast<std::uint32_t>(ht);
    r.color = static_cast<std::uint32_t>(color);
    r.kind = static_cast<std::uint8_t>(kind);
    r.star = sqlite3_column_int64(h, 6) > 0;
    const std::int64_t rating = sqlite3_column_int64(h, 7);
    r.rating = static_cast<std::uint8_t>(rating < 0 ? 0 : rating > 5 ? 5 : rating);
    r.rotate = static_cast<std::uint16_t>(rotate);
    if (const unsigned char* edit = sqlite3_column_text(h, 9))
        r.edit.emplace(reinterpret_cast<const char*>(edit), static_cast<std::size_t>(sqlite3_column_bytes(h, 9)));
    return r;
}

// SQLite's NOCASE: ASCII letters folded, bytes compared unsigned, a prefix first.
std::string fold_nocase(const unsigned char* p, int n) {
    std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// The sort keys of the listed rows, read from the extra column.
struct SortKeys {
    std::vector<std::int64_t> number;
    std::vector<bool> is_null;
    std::vector<std::string> text;
};

void read_key(const db::Statement& st, MediaSort sort, SortKeys& keys) {
    if (sort == MediaSort::Filename) {
        const unsigned char* p = sqlite3_column_text(st.handle(), kKeyColumn);
        keys.text.push_back(p ? fold_nocase(p, sqlite3_column_bytes(st.handle(), kKeyColumn)) : std::string());
        return;
    }
    sqlite3_value* v = sqlite3_column_value(st.handle(), kKeyColumn);
    const bool null = sqlite3_value_type(v) == SQLITE_NULL;
    keys.is_null.push_back(null);
    keys.number.push_back(null ? 0 : sqlite3_value_int64(v));
}

// Folder id -> position in (sort_key, id) order.
// Folder id -> position in (sort_key, id) order, for the folders of the rows. Few
// folders are ranked from their own keys (SQLite's BINARY order of the text is
// byte order, a prefix first, and text sorts before blobs); many from one ordered
// read of all folders.
QueryStatus folder_ranks(db::Connection& conn, const std::vector<GridRow>& rows,
                         std::unordered_map<std::int64_t, std::size_t>& rank) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    for (const auto& r : rows)
        if (seen.insert(r.folder_id).second) ids.push_back(r.folder_id);
    if (ids.size() > 2000) {
        auto st = conn.prepare("SELECT id FROM folder ORDER BY sort_key, id");
        if (!st) return err(QueryError::of(st.error()));
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            rank.emplace(st->column_int(0), rank.size());
        }
        return {};
    }
    struct Key {
        int type_order;  // 0 NULL, 1 number, 2 text, 3 blob
        double number;
        std::string bytes;
        std::int64_t id;
    };
    std::vector<Key> keys;
    for (std::size_t start = 0; start < ids.size(); start += db::kMaxBoundIds) {
        const std::size_t n = std::min(db::kMaxBoundIds, ids.size() - start);
        auto st = conn.prepare("SELECT id, sort_key FROM folder WHERE id IN (" + db::placeholders(n) + ")");
        if (!st) return err(QueryError::of(st.error()));
        for (std::size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[start + i]);
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            Key k{0, 0, {}, st->column_int(0)};
            switch (sqlite3_column_type(st->handle(), 1)) {
                case SQLITE_NULL: k.type_order = 0; break;
                case SQLITE_INTEGER:
                case SQLITE_FLOAT: k.type_order = 1; k.number = st->column_double(1); break;
                case SQLITE_TEXT: k.type_order = 2; k.bytes = st->column_text(1); break;
                default: {
                    k.type_order = 3;
                    auto b = st->column_blob(1);
                    k.bytes.assign(b.begin(), b.end());
                }
            }
            keys.push_back(std::move(k));
        }
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.type_order != b.type_order) return a.type_order < b.type_order;
        if (a.type_order == 1 && a.number != b.number) return a.number < b.number;
        if (const int c = a.bytes.compare(b.bytes); c != 0) return c < 0;
        return a.id < b.id;
    });
    for (const auto& k : keys) rank.emplace(k.id, rank.size());
    return {};
}

// Puts rows[order[i]] at position i, in place, following the permutation's cycles.
void apply_order(std::vector<GridRow>& rows, std::vector<std::uint32_t>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) continue;
        GridRow held = std::move(rows[i]);
        std::size_t j = i;
        while (order[j] != i) {
            const std::size_t from = order[j];
            rows[j] = std::move(rows[from]);
            order[j] = static_cast<std::uint32_t>(j);
            j = from;
        }
        rows[j] = std::move(held);
        order[j] = static_cast<std::uint32_t>(j);
    }
}

// One row's place in the order: the folder rank (taken_at only), whether the key is
// present, the key, then the id ascending. Keys are stored already directed, so
// one ascending comparison gives SQLite's order, NULL before every number.
struct OrderKey {
    std::int64_t rank;
    std::int64_t present;
    std::int64_t value;
    std::int64_t id;
    std::uint32_t index;
    bool operator<(const OrderKey& o) const {
        if (rank != o.rank) return rank < o.rank;
        if (present != o.present) return present < o.present;
        if (value != o.value) return value < o.value;
        return id < o.id;
    }
};

// Orders `rows` as grid_order_clause(sort, reverse) would.
QueryStatus order_rows(db::Connection& conn, std::vector<GridRow>& rows, const SortKeys& keys, MediaSort sort,
                       bool reverse) {
    const std::size_t n = rows.size();
    std::vector<std::uint32_t> order;
    order.reserve(n);
    if (sort == MediaSort::Filename) {
        struct TextKey {
            std::string_view text;
            std::int64_t id;
            std::uint32_t index;
        };
        std::vector<TextKey> k(n);
        for (std::size_t i = 0; i < n; ++i) k[i] = {keys.text[i], rows[i].id, static_cast<std::uint32_t>(i)};
        std::sort(k.begin(), k.end(), [reverse](const TextKey& a, const TextKey& b) {
            const int c = a.text.compare(b.text);
            if (c != 0) return reverse ? c > 0 : c < 0;
            return a.id < b.id;
        });
        for (const auto& e : k) order.push_back(e.index);
    } else {
        std::unordered_map<std::int64_t, std::size_t> ranks;
        if (sort == MediaSort::TakenAt) {
            if (auto r = folder_ranks(conn, rows, ranks); !r) return r;
        }
        bool descending = false;
        switch (sort) {
            case MediaSort::TakenAt: descending = reverse; break;
            case MediaSort::Added: descending = !reverse; break;
            case MediaSort::Size: descending = reverse; break;
            case MediaSort::Rating: descending = !reverse; break;
            case MediaSort::Filename: break;
        }
        std::vector<OrderKey> k(n);
        std::int64_t last_folder = 0, last_rank = 0;
        bool have_last = false;
        for (std::size_t i = 0; i < n; ++i) {
            OrderKey& e = k[i];
            e.id = rows[i].id;
            e.index = static_cast<std::uint32_t>(i);
            e.rank = 0;
            if (sort == MediaSort::TakenAt) {
                if (!have_last || rows[i].folder_id != last_folder) {
                    auto it = ranks.find(rows[i].folder_id);
                    // Ranks follow (sort_key, id); a folder gone meanwhile goes last.
                    last_rank = it == ranks.end() ? INT64_MAX : static_cast<std::int64_t>(it->second);
                    last_folder = rows[i].folder_id;
                    have_last = true;
                }
                e.rank = last_rank;
            }
            if (sort == MediaSort::Added) {
                e.present = 1;
                e.value = rows[i].id;
            } else {
                e.present = keys.is_null[i] ? 0 : 1;
                e.value = keys.is_null[i] ? 0 : keys.number[i];
            }
            if (descending) {
                e.present = -e.present;
                e.value = ~e.value;  // reverses the order without overflow
            }
        }
        // A scan often yields rows already in (or against) the wanted order.
        if (std::is_sorted(k.rbegin(), k.rend())) {
            std::reverse(k.begin(), k.end());
        } else if (!std::is_sorted(k.begin(), k.end())) {
            std::sort(k.begin(), k.end());
        }
        for (const auto& e : k) order.push_back(e.index);
    }
    apply_order(rows, order);
    return {};
}

// A read transaction, so that several statements see one state of the database.
class ReadSnapshot {
public:
    explicit ReadSnapshot(db::Connection& conn) : conn_(conn), ok_(conn.exec("BEGIN").ok()) {}
    ~ReadSnapshot() {
        if (ok_) (void)conn_.exec("COMMIT");
    }
    explicit operator bool() const { return ok_; }

private:
    db::Connection& conn_;
    bool ok_;
};

// The managed folder ids: a bitmap over small ids, a hash set for the rest.
class FolderSet {
public:
    void insert(std::int64_t id) {
        if (id >= 0 && id < kDense) {
            if (static_cast<std::size_t>(id) >= dense_.size()) dense_.resize(static_cast<std::size_t>(id) + 1, 0);
            dense_[static_cast<std::size_t>(id)] = 1;
        } else {
            sparse_.insert(id);
        }
    }
    bool contains(std::int64_t id) const {
        if (id >= 0 && id < kDense) return static_cast<std::size_t>(id) < dense_.size() && dense_[static_cast<std::size_t>(id)];
        return sparse_.count(id) != 0;
    }

private:
    static constexpr std::int64_t kDense = 1 << 24;
    std::vector<std::uint8_t> dense_;
    std::unordered_set<std::int64_t> sparse_;
};

QueryStatus managed_folders(db::Connection& conn, FolderSet& out) {
    auto st = conn.prepare("SELECT id FROM folder WHERE managed = 1");
    if (!st) return err(QueryError::of(st.error()));
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        out.insert(st->column_int(0));
    }
    return {};
}

// Room for the rows a listing may return: at most one per media id.
std::size_t expected_rows(db::Connection& conn) {
    auto max_id = conn.query_int("SELECT IFNULL(MAX(id), 0) FROM media");
    if (!max_id || *max_id <= 0) return 0;
    return static_cast<std::size_t>(std::min<std::int64_t>(*max_id, 1 << 21));
}

struct FolderInfo {
    std::string name;
    std::optional<std::int64_t> taken_at;
};

// Name and earliest capture time (over all its media) of each listed folder.
QueryResult<std::unordered_map<std::int64_t, FolderInfo>> read_folder_map(db::Connection& conn,
                                                                          const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, FolderInfo> map;
    for (std::size_t start = 0; start < ids.size(); start += db::kMaxBoundIds) {
        const std::size_t n = std::min(db::kMaxBoundIds, ids.size() - start);
        std::string sql =
            "SELECT f.id, f.name, (SELECT MIN(m.taken_at) FROM media m WHERE m.folder_id = f.id) FROM folder f "
            "WHERE f.managed = 1 AND f.id IN (";
        sql += db::placeholders(n);
        sql += ')';
        auto st = conn.prepare(sql);
        if (!st) return err(QueryError::of(st.error()));
        for (std::size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[start + i]);
        for (;;) {
            auto s = st->step();
            if (!s) return err(QueryError::of(s.error()));
            if (*s == db::Step::Done) break;
            auto taken = read_opt_int(*st, 2, INT64_MIN, INT64_MAX);
            if (!taken) return err(std::move(taken).error());
            map.emplace(st->column_int(0), FolderInfo{st->column_text(1), *taken});
        }
    }
    return map;
}

}  // namespace

QueryResult<GridListing> list_grid(db::Connection& conn, const ListingFilter& filter,
                                   const ConceptCatalogue& concepts) {
    auto q = grid_query(filter, concepts);
    if (!q) return err(std::move(q).error());
    // One snapshot for the folders, the rows and the folder groups.
    ReadSnapshot snapshot(conn);
    if (!snapshot) return err(QueryError::of(conn.last_error()));
    FolderSet managed;
    if (auto s = managed_folders(conn, managed); !s) return err(std::move(s).error());
    const std::size_t room = expected_rows(conn);
    auto st = conn.prepare(q->sql);
    if (!st) return err(QueryError::of(st.error()));
    q->params.bind_all(*st);

    GridListing out;
    SortKeys keys;
    out.rows.reserve(room);
    if (filter.media_sort == MediaSort::Filename) {
        keys.text.reserve(room);
    } else {
        keys.number.reserve(room);
        keys.is_null.reserve(room);
    }
    std::int64_t last_folder = 0;
    bool last_managed = false, have_last = false;
    for (;;) {
        auto s = st->step();
        if (!s) return err(QueryError::of(s.error()));
        if (*s == db::Step::Done) break;
        const std::int64_t folder = st->column_int(1);
        if (!have_last || folder != last_folder) {
            last_managed = managed.contains(folder);
            last_folder = folder;
            have_last = true;
        }
        if (!last_managed) continue;
        auto row = read_grid_row(*st);
        if (!row) return err(std::move(row).error());
        out.rows.push_back(std::move(row).value());
        read_key(*st, filter.media_sort, keys);
    }
    if (auto s = order_rows(conn, out.rows, keys, filter.media_sort, filter.reverse_sort); !s)
        return err(std::move(s).error());

    std::unordered_map<std::int64_t, std::size_t> group_of;
    std::vector<std::int64_t> folder_ids;
    std::size_t last_group = SIZE_MAX;
    for (const auto& r : out.rows) {
        // Rows of one folder mostly come together; skip the map for them.
        if (last_group != SIZE_MAX && out.groups[last_group].id == r.folder_id) {
            ++out.groups[last_group].count;
            continue;
        }
        auto [it, inserted] = group_of.try_emplace(r.folder_id, out.groups.size());
        last_group = it->second;
        if (!inserted) {
            ++out.groups[it->second].count;
            continue;
        }
        FolderGroupRow g;
        g.id = r.folder_id;
        g.count = 1;
        out.groups.push_back(std::move(g));
        folder_ids.push_back(r.folder_id);
    }
    auto folders = read_folder_map(conn, folder_ids);
    if (!folders) return err(std::move(folders).error());
    for (auto& g : out.groups) {
        // A folder gone since the rows were read keeps an empty name.
        if (auto f = folders->find(g.id); f != folders->end()) {
            g.name = f->second.name;
            g.taken_at = f->second.taken_at;
        }
    }
    return out;
}

}  // namespace kestil::query
