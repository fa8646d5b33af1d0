// Lists of ids bound into `IN (…)`: never more than kMaxBoundIds parameters in one statement, so a
// list of any length stays below SQLite's parameter limit; longer lists run chunk by chunk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "library/sqlite.h"

namespace kestil::db {

// Most ids that one statement binds.
inline constexpr std::size_t kMaxBoundIds = 400;

// "?,?,?" with n placeholders.
std::string placeholders(std::size_t n);

// "?F,?F+1,…" with n numbered placeholders from ?first on (for statements that bind other
// parameters before the list).
std::string numbered_placeholders(std::size_t n, int first = 1);

// Binds the ids to the parameters first, first + 1, ….
void bind_ids(Statement& st, std::span<const std::int64_t> ids, int first = 1);

// Calls `each(chunk)` for consecutive chunks of at most kMaxBoundIds ids, in order; the first
// failed result ends the walk and is returned. `each` returns a Result<void, E>.
template <class Each>
auto for_each_id_chunk(std::span<const std::int64_t> ids, Each&& each) -> decltype(each(ids)) {
    for (std::size_t start = 0; start < ids.size(); start += kMaxBoundIds) {
        auto done = each(ids.subspan(start, std::min(kMaxBoundIds, ids.size() - start)));
        if (!done) return done;
    }
    return {};
}

}  // namespace kestil::db
