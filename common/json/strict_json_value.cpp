// A SAX builder over nlohmann's parser: it makes the same value json::parse would (through the
// bounded builder, unbounded), but fails at the second occurrence of a key instead of keeping the
// last one.
#include "common/json/strict_json_value.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "common/json/bounded_json_builder.h"

namespace kestil {

using nlohmann::json;

namespace {

// A character iterator that tells how far the parser has read, so that a repeated key
// can be placed by line and column like the parser's own errors.
class TrackedChars {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChars(const char* p, const char** read_to) : p_(p), read_to_(read_to) {}
    reference operator*() const { return *p_; }
    TrackedChars& operator++() {
        *read_to_ = ++p_;
        return *this;
    }
    TrackedChars operator++(int) {
        TrackedChars before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChars& o) const { return p_ == o.p_; }
    bool operator!=(const TrackedChars& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char** read_to_;
};

std::string line_and_column(std::string_view text, std::size_t end) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < end && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Drops nlohmann's "[json.exception.parse_error.101] " prefix; the rest says what and where.
std::string reader_message(const std::string& what) {
    if (what.rfind("[json.exception.", 0) == 0) {
        if (auto close = what.find("] "); close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}

class StrictBuilder : public BoundedJsonSax {
public:
    // No bound: the texts read here are the program's own stored values.
    StrictBuilder(std::string_view text, const char* const* read_to)
        : BoundedJsonSax(std::numeric_limits<std::uint64_t>::max()), text_(text), read_to_(read_to) {}

    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool key(string_t& k) override {
        if (builder().open_object_has(k)) {
            const auto end = static_cast<std::size_t>(*read_to_ - text_.data());
            return fail("duplicate key `" + k + "` at " + line_and_column(text_, end));
        }
        return builder().key(k);
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return fail(reader_message(e.what()));
    }

    json take() { return builder().take(); }
    const std::string& error() const { return error_; }
    bool failed() const { return failed_; }

private:
    bool fail(std::string message) {
        if (!failed_) error_ = std::move(message);
        failed_ = true;
        return false;
    }

    std::string_view text_;
    const char* const* read_to_;
    std::string error_;
    bool failed_ = false;
};

}  // namespace

Result<json> parse_json_strict(std::string_view text) {
    const char* read_to = text.data();
    StrictBuilder builder(text, &read_to);
    TrackedChars first(text.data(), &read_to), last(text.data() + text.size(), &read_to);
    const bool ok = json::sax_parse(first, last, &builder);
    if (!ok || builder.failed()) {
        return err(builder.failed() ? builder.error() : std::string("the text is not valid JSON"));
    }
    return builder.take();
}

}  // namespace kestil
