// A catalogue text kept as its key and arguments and put into words only when it is shown, in the
// locale of that moment, so that a message that waits to be read (a status, a notice) follows a
// change of language. An argument is a text of the same kind; plain text (a path, a system's or a
// library's error) is shown as it is in every locale.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestil::i18n {

class LocalText {
public:
    struct Arg;

    LocalText() = default;
    // Plain text, shown as it is.
    LocalText(std::string plain);  // NOLINT(google-explicit-constructor): any text is a LocalText
    LocalText(const char* plain) : LocalText(std::string(plain)) {}
    LocalText(std::string_view plain) : LocalText(std::string(plain)) {}
    // The catalogue's text of `key` with its placeholders filled from `args`.
    static LocalText of(std::string_view key, std::vector<Arg> args = {});

    // This text followed by `more`.
    LocalText then(LocalText more) const;
    LocalText& operator+=(LocalText more) { return *this = then(std::move(more)); }
    friend LocalText operator+(const LocalText& a, LocalText b) { return a.then(std::move(b)); }

    // The text in the process locale, or in the locale of `locale_code` ("ja", "en").
    std::string text() const;
    std::string text(std::string_view locale_code) const;

    // The text as JSON, to be stored and put into words when it is read back: an array of parts,
    // each a plain string or {"key":…,"args":{name: the argument as such an array}}.
    std::string to_json() const;
    // The text that to_json wrote; none for anything else (a text stored before, as it is).
    static std::optional<LocalText> from_json(std::string_view json);

    bool empty() const { return parts_.empty(); }
    bool operator==(const LocalText& other) const;
    // Compared with the text a user sees now.
    friend bool operator==(const LocalText& a, const std::string& b) { return a.text() == b; }
    friend bool operator==(const LocalText& a, const char* b) { return a.text() == b; }

private:
    struct Part;
    std::vector<Part> parts_;
};

struct LocalText::Arg {
    std::string name;
    LocalText value;
    bool operator==(const Arg&) const = default;
};

struct LocalText::Part {
    bool is_key = false;
    std::string value;  // the key, or the plain text
    std::vector<Arg> args;
    bool operator==(const Part&) const = default;
};

// For test output: the text in the process locale.
void PrintTo(const LocalText& text, std::ostream* os);

}  // namespace kestil::i18n
