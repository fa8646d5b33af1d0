// Message catalogue: turns message keys into Japanese or English texts, and holds the process locale.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/local_text.h"
#include "common/result.h"

namespace kestil::i18n {

enum class Locale : unsigned char { Japanese, English };

// The error of set_locale; it carries nothing.
struct UnsupportedLocale {};

// One named placeholder value. Callers format numbers, paths and errors into `value` beforehand.
struct Arg {
    std::string_view name;
    std::string_view value;
};

// Text of `key` in the locale "ja" or "en", with "{name}" placeholders filled from `args` (the first
// argument of a name wins). Never fails: an unsupported locale code or a key (or locale) that the
// catalogue lacks yields the key itself; a placeholder without an argument stays as written.
std::string translate(std::string_view locale_code, std::string_view key, std::span<const Arg> args);
std::string translate(std::string_view locale_code, std::string_view key,
                      std::initializer_list<Arg> args = {});

// "ja" and "en" only (case-sensitive, exactly two bytes).
std::optional<Locale> locale_from_code(std::string_view code);
std::string_view locale_code(Locale locale);

// The process-wide message locale; Japanese until someone sets it. One relaxed atomic byte.
Result<void, UnsupportedLocale> set_locale(std::string_view code);
Locale process_locale();
std::string_view process_locale_code();

// translate() in the process locale.
std::string tr(std::string_view key, std::initializer_list<Arg> args = {});
std::string tr(std::string_view key, std::span<const Arg> args);

// Whether the catalogue has an entry for `key`, and every key it has (sorted).
bool has_key(std::string_view key);
std::vector<std::string> all_keys();

namespace detail {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Message key -> locale code -> text.
using MessageTable = StringMap<StringMap<std::string>>;

// Merges one catalogue document into `table`; a later document replaces texts of the same key and
// code. The error texts name the first check the document fails.
Result<void, std::string> parse_localization(MessageTable& table, std::string_view document);

// The catalogue, built from the two embedded documents on first use and never changed afterwards.
const MessageTable& message_table();

// The two documents as compiled into the executable.
std::string_view general_document();
std::string_view auto_tag_document();

// One left-to-right pass over `text`, replacing each "{name}" whose name has an argument.
std::string fill_placeholders(std::string_view text, std::span<const Arg> args);

}  // namespace detail

}  // namespace kestil::i18n
