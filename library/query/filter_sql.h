// Turns the effective filter into AND-clauses and bound values appended to a
// statement on `media m JOIN folder f` whose WHERE already holds a condition.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/query/concept_index.h"
#include "library/query/listing_filter.h"
#include "library/query/query_error.h"
#include "library/query/sql_params.h"

namespace kestil::query {

struct SearchToken {
    enum class Kind { Word, IncludeTag, ExcludeTag };
    Kind kind;
    std::string value;
    bool operator==(const SearchToken&) const = default;
};

// Splits search text at Unicode white space; double quotes keep a phrase with blanks
// together as one word, anywhere (also a tag name after "tag:" or "-tag:").
std::vector<SearchToken> tokenize_search_text(std::string_view text);

// "%" + word with ! % _ escaped by "!" + "%".
std::string like_pattern(std::string_view word);

// Each search token adds one AND level to the statement; SQLite allows 1000. Far more
// words than anyone types; the request size limit bounds the text anyway.
inline constexpr std::size_t kMaxSearchTokens = 256;

// Appends the clauses of `filter` to `sql` and their values to `params`. The date
// range applies only when `with_dates` is set. A word or tag binds the concepts it
// matches as one value, however many there are. Fails, appending nothing useful, only
// when the search text has more than kMaxSearchTokens tokens; the limit error's text
// is translated.
QueryStatus build_filter_sql(std::string& sql, SqlParams& params, const ListingFilter& filter, bool with_dates,
                             const ConceptIndex& concepts);

}  // namespace kestil::query
