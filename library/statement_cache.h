// Prepared statements of one connection, kept for as long as the cache lives: a scan runs the
// same few statements hundreds of thousands of times, and preparing one costs more than running it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "library/sqlite.h"

namespace kestil::db {

class StatementCache {
public:
    explicit StatementCache(Connection& connection) : connection_(connection) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    Connection& connection() const { return connection_; }

    // The statement for `sql`, prepared on first use, reset and with its bindings cleared.
    // `sql` is the key by its text; the returned pointer stays valid while the cache lives.
    SqlResult<Statement*> get(std::string_view sql);

private:
    Connection& connection_;
    std::map<std::string, Statement, std::less<>> statements_;
};

}  // namespace kestil::db
