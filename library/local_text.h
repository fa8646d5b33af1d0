// A catalogue text kept as its key and arguments and put into words only when it is shown, in the
// locale of that moment, so that a message that waits to be read (a status, a notice) follows a
// change of language. An argument is a text of the same kind; plain text (a path, a system's or a
// library's error) is shown as it is in every locale.
#pragma once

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
    // The catalogue's text of `key` with its placeholders filled from `args`.
    static LocalText of(std::string key, std::vector<Arg> args = {});

    // This text followed by `more`.
    LocalText then(LocalText more) const;

    // The text in the process locale, or in the locale of `locale_code` ("ja", "en").
    std::string text() const;
    std::string text(std::string_view locale_code) const;

    bool empty() const { return parts_.empty(); }
    bool operator==(const LocalText& other) const;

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

}  // namespace kestil::i18n
