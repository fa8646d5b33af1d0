// The review's reads: every managed row for the job, one row reloaded for an action, and the
// accepted-auto-tag test that completes the annotation rule for one file version.
#pragma once

#include <cstdint>
#include <optional>

#include "library/sqlite.h"
#include "library/store/duplicates/review_rows.h"

namespace kestil::store::duplicates {

// Every media row of a managed folder, ascending id (sql::review_rows), one at a time.
class ReviewRowCursor {
public:
    // Fails as well when the statement would take parameters: it must read every row.
    static db::SqlResult<ReviewRowCursor> open(db::Connection& conn);
    // The next row; nothing after the last.
    db::SqlResult<std::optional<ReviewRow>> next();

private:
    explicit ReviewRowCursor(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

// Media rows reloaded by id, only while their folder is managed (sql::review_row_by_id). The
// statement stays on the row found until the next lookup or the object's end, so what is read on
// the connection meanwhile (the accepted-auto-tag test) sees the same snapshot.
class ReviewRowReload {
public:
    explicit ReviewRowReload(db::Connection& conn) : conn_(&conn) {}
    // Nothing without such a row.
    db::SqlResult<std::optional<ReviewRow>> find(std::int64_t id);

private:
    db::Connection* conn_;
    db::Statement st_;
};

// sql::accepted_auto_tags prepared once, for any number of tests.
class AcceptedAutoTags {
public:
    static db::SqlResult<AcceptedAutoTags> prepare(db::Connection& conn);
    // Whether media `id` has an accepted auto tag of a complete auto-tag scan of exactly this
    // size and mtime_ns. The statement is reset before and after, also after a failure.
    db::SqlResult<bool> find(std::int64_t id, std::int64_t size, std::int64_t mtime_ns);

private:
    explicit AcceptedAutoTags(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

}  // namespace kestil::store::duplicates
