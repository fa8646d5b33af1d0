// StatementCache: prepare once, reset on every later use.
#include "library/statement_cache.h"

namespace kestil::db {

SqlResult<Statement*> StatementCache::get(std::string_view sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto p = connection_.prepare(sql);
        if (!p) return err(p.error());
        it = statements_.emplace(std::string(sql), std::move(p).value()).first;
    }
    it->second.reset();
    return &it->second;
}

}  // namespace kestil::db
