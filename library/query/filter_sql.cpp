// Filter clauses of the listings. Every page value is bound; LIKE patterns escape
// their wildcards; the statement size is capped below SQLite's limits.
#include "library/query/filter_sql.h"

#include <optional>

#include "common/i18n.h"
#include "common/json_writer.h"
#include "common/media_formats.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "library/query/text_fold.h"

namespace kestil::query {

namespace {

// Extensions that may be switched off: media formats other than JPEG.
bool excludable(std::string_view ext) {
    const formats::MediaFormat* format = formats::media_format_of_extension(ext);
    return format != nullptr && format->excludable();
}

// Each sub-select below is written without a reference to the outer row, so SQLite
// runs it once per statement and probes its result per row (or drives the whole
// listing from it), instead of one look-up per media row of the library. Each
// matches exactly the rows the per-row EXISTS test would.

// Media with a face on a current face scan (model revision 1, same size and time).
constexpr std::string_view kFaceMedia =
    "SELECT pf.media_id FROM face pf JOIN face_scan fs ON fs.media_id=pf.media_id AND fs.model_rev=1 "
    "JOIN media fm ON fm.id=pf.media_id AND fs.size=fm.size AND "
    "fs.mtime_ns=COALESCE(fm.mtime_ns,fm.mtime*1000000000) WHERE pf.ignored=0";

// Media with an auto tag of one of the concepts on a complete current auto-tag scan. The concepts
// come as one bound JSON array: a short word is in the labels of thousands of concepts, and one
// value per word keeps every search within SQLite's limits on bound values.
std::string concept_part(const std::string& concept_list, bool with_suggestions) {
    std::string s =
        " OR m.id IN (SELECT a.media_id FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id AND "
        "s.state='complete' JOIN media am ON am.id=a.media_id AND s.size=am.size AND "
        "s.mtime_ns=COALESCE(am.mtime_ns,am.mtime*1000000000) WHERE ";
    s += with_suggestions ? "a.status IN ('accepted','suggested')" : "a.status='accepted'";
    s += " AND a.concept_id IN (SELECT value FROM json_each(" + concept_list + ")))";
    return s;
}

// The ids of `concepts` as one JSON array, bound as one value; none when there are no concepts.
std::optional<std::string> bind_concept_ids(SqlParams& params, const std::vector<const tags::Concept*>& concepts) {
    if (concepts.empty()) return std::nullopt;
    JsonWriter ids;
    ids.begin_array();
    for (const tags::Concept* c : concepts) ids.string(c->id);
    ids.end_array();
    return params.add(ids.take());
}

// The distinct tag names, one index step each, for a pattern test per name instead of per tag
// row (a library has far fewer names than tags). Followed by a WHERE on `name`.
constexpr const char* kDistinctTagNames =
    "WITH RECURSIVE tn(name) AS (SELECT MIN(name) FROM tag UNION ALL "
    "SELECT (SELECT MIN(name) FROM tag WHERE name > tn.name) FROM tn WHERE tn.name IS NOT NULL) SELECT name FROM tn";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<SearchToken> tokenize_search_text(std::string_view text) {
    std::vector<std::string> raw;
    std::string current;
    bool quoted = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        const std::string_view bytes = text.substr(start, pos - start);
        if (c == U'"') {
            quoted = !quoted;
        } else if (!quoted && is_white_space(c)) {
            if (!current.empty()) raw.push_back(std::move(current));
            current.clear();
        } else {
            current += bytes;
        }
    }
    if (!current.empty()) raw.push_back(std::move(current));

    std::vector<SearchToken> tokens;
    for (auto& t : raw) {
        if (t.size() > 4 && starts_with(t, "tag:")) {
            tokens.push_back({SearchToken::Kind::IncludeTag, t.substr(4)});
        } else if (t.size() > 5 && starts_with(t, "-tag:")) {
            tokens.push_back({SearchToken::Kind::ExcludeTag, t.substr(5)});
        } else {
            tokens.push_back({SearchToken::Kind::Word, std::move(t)});
        }
    }
    return tokens;
}

std::string like_pattern(std::string_view word) {
    std::string p = "%";
    for (char c : word) {
        if (c == '!' || c == '%' || c == '_') p += '!';
        p += c;
    }
    p += '%';
    return p;
}

QueryStatus build_filter_sql(std::string& sql, SqlParams& params, const ListingFilter& filter, bool with_dates,
                             const ConceptIndex& concepts) {
    if (filter.star) sql += " AND m.star != 0";
    if (filter.video) sql += " AND m.kind = 1";
    if (filter.photos_only) sql += " AND m.kind = 0";
    if (filter.geo) sql += " AND m.lat IS NOT NULL";
    if (filter.person_id) {
        sql += " AND m.id IN (";
        sql += kFaceMedia;
        sql += " AND pf.person_id=" + params.add(*filter.person_id) + ")";
    }
    if (filter.has_faces) {
        sql += " AND m.id IN (";
        sql += kFaceMedia;
        sql += ")";
    }
    if (with_dates && filter.from) sql += " AND m.taken_at >= " + params.add(*filter.from);
    if (with_dates && filter.to) sql += " AND m.taken_at < " + params.add(*filter.to);
    for (const auto& ext : filter.excluded_extensions) {
        if (!excludable(ext)) continue;
        sql += " AND LOWER(m.filename) NOT GLOB " + params.add("*." + ext);
    }

    const auto tokens = tokenize_search_text(filter.text);
    if (tokens.size() > kMaxSearchTokens) {
        return err(QueryError::limit(i18n::tr("app.search_words_limit_exceeded",
                                              {{"max", std::to_string(kMaxSearchTokens)}})));
    }
    for (const auto& t : tokens) {
        if (t.kind != SearchToken::Kind::Word) continue;
        const auto ids = bind_concept_ids(params, concepts.containing(lower_unicode(t.value)));
        const std::string n = params.add(like_pattern(t.value));
        sql += " AND (m.filename LIKE " + n + " ESCAPE '!' OR m.folder_id IN (SELECT id FROM folder WHERE name LIKE " +
               n + " ESCAPE '!') OR m.camera LIKE " + n + " ESCAPE '!' OR m.id IN (SELECT t.media_id FROM tag t WHERE " +
               "t.name IN (" + kDistinctTagNames + " WHERE name LIKE " + n + " ESCAPE '!'))";
        if (ids) sql += concept_part(*ids, filter.search_tag_suggestions);
        sql += ")";
    }
    for (auto kind : {SearchToken::Kind::IncludeTag, SearchToken::Kind::ExcludeTag}) {
        for (const auto& t : tokens) {
            if (t.kind != kind) continue;
            const std::string tag = params.add(t.value);
            const auto ids = bind_concept_ids(params, concepts.named(t.value));
            sql += kind == SearchToken::Kind::ExcludeTag ? " AND NOT (" : " AND (";
            sql += "m.id IN (SELECT t.media_id FROM tag t WHERE t.name=" + tag + " COLLATE NOCASE)";
            if (ids) sql += concept_part(*ids, filter.search_tag_suggestions);
            sql += ")";
        }
    }
    return {};
}

}  // namespace kestil::query
