// An ordered parameter list for statements built clause by clause: a value is
// appended once and its 1-based position is written as "?N" wherever it is used.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "library/sqlite.h"

namespace kestil::query {

class SqlParams {
public:
    using Value = std::variant<std::int64_t, std::string>;

    // Appends a value and returns its placeholder text, e.g. "?3".
    std::string add(std::int64_t v) {
        values_.emplace_back(v);
        return placeholder();
    }
    std::string add(std::string v) {
        values_.emplace_back(std::move(v));
        return placeholder();
    }

    std::size_t size() const { return values_.size(); }
    const std::vector<Value>& values() const { return values_; }

    void bind_all(db::Statement& st) const {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (auto p = std::get_if<std::int64_t>(&values_[i])) {
                st.bind(index, *p);
            } else {
                st.bind(index, std::string_view(std::get<std::string>(values_[i])));
            }
        }
    }

private:
    std::string placeholder() const {
        std::string p(1, '?');
        p += std::to_string(values_.size());
        return p;
    }
    std::vector<Value> values_;
};

}  // namespace kestil::query
