// Placeholders and bindings of id lists.
#include "library/in_list.h"

namespace kestil::db {

std::string placeholders(std::size_t n) {
    std::string s;
    // Room for n marks and n - 1 commas: three ids give "?,?,?", five characters.
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s.push_back(',');
        s.push_back('?');
    }
    return s;
}

std::string numbered_placeholders(std::size_t n, int first) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s.push_back(',');
        s.push_back('?');
        // With n = 3 and first = 2 the result is "?2,?3,?4".
        s += std::to_string(first + static_cast<int>(i));
    }
    return s;
}

void bind_ids(Statement& st, std::span<const std::int64_t> ids, int first) {
    // first must equal the one given to numbered_placeholders, or ids land on other parameters.
    for (std::size_t i = 0; i < ids.size(); ++i) st.bind(first + static_cast<int>(i), ids[i]);
}

}  // namespace kestil::db
