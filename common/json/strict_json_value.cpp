// A SAX builder over nlohmann's parser: it makes the same value json::parse would, but
// fails at the second occurrence of a key instead of keeping the last one.
#include "common/json/strict_json_value.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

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

class StrictBuilder : public json::json_sax_t {
public:
    StrictBuilder(std::string_view text, const char* const* read_to) : text_(text), read_to_(read_to) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override {
        open_.pop_back();
        return true;
    }

    bool key(string_t& k) override {
        json& object = *open_.back();
        if (object.contains(k)) {
            const auto end = static_cast<std::size_t>(*read_to_ - text_.data());
            return fail("duplicate key `" + k + "` at " + line_and_column(text_, end));
        }
        member_ = &object[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return fail(reader_message(e.what()));
    }

    json take() { return std::move(root_); }
    const std::string& error() const { return error_; }
    bool failed() const { return failed_; }

private:
    // Where the next value goes: the root, the end of the open array, or the member
    // whose key was just read.
    json* slot() {
        if (open_.empty()) return &root_;
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(nullptr);
            return &container.back();
        }
        return member_;
    }
    bool put(json v) {
        *slot() = std::move(v);
        return true;
    }
    bool open(json container) {
        json* at = slot();
        *at = std::move(container);
        // The parent is not changed again until this container is closed, so the
        // pointer stays valid.
        open_.push_back(at);
        return true;
    }
    bool fail(std::string message) {
        if (!failed_) error_ = std::move(message);
        failed_ = true;
        return false;
    }

    std::string_view text_;
    const char* const* read_to_;
    json root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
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
