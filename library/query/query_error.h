// The error of the browsing read queries: a database failure (with the library
// store's text) or a request that goes past one of the query limits.
#pragma once

#include <string>

#include "common/result.h"
#include "library/db.h"
#include "library/sqlite.h"

namespace kestil::query {

struct QueryError {
    enum class Kind { Database, Limit };
    Kind kind = Kind::Database;
    std::string text;

    static QueryError database(std::string t) { return {Kind::Database, std::move(t)}; }
    static QueryError limit(std::string t) { return {Kind::Limit, std::move(t)}; }
    static QueryError of(const db::SqliteError& e) { return database(e.text()); }
    static QueryError of(const db::LibraryDbError& e) { return database(e.display()); }
};

template <class T>
using QueryResult = Result<T, QueryError>;
using QueryStatus = Result<void, QueryError>;

}  // namespace kestil::query
