// Message catalogue: parsing the embedded documents, key lookup, placeholder filling, process locale.
#include "common/i18n.h"

#include <ostream>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/catalogue_auto_tags.h"
#include "common/catalogue_messages.h"
#include "common/diagnostic_line.h"

namespace kestil::i18n {

namespace {

// These codes are matched exactly and are also the keys of the inner maps, so they must equal the
// ones used in the documents.
constexpr std::string_view kJapaneseCode = "ja";
constexpr std::string_view kEnglishCode = "en";

// Read and written without ordering: a translation uses whatever value its caller read.
std::atomic<Locale> g_process_locale{Locale::Japanese};
// Keeps reading the locale, which happens on each `tr` call, free of a hidden lock.
static_assert(std::atomic<Locale>::is_always_lock_free);

bool is_supported_code(std::string_view code) { return code == kJapaneseCode || code == kEnglishCode; }

// Merges both documents into one table, the general one first. Where both give a text for the same
// key and language, the auto-tag document wins.
detail::MessageTable build_message_table() {
    detail::MessageTable table;
    for (std::string_view document : {detail::general_document(), detail::auto_tag_document()}) {
        auto merged = detail::parse_localization(table, document);
        if (!merged.ok()) {
            // The documents are part of the executable, so this is a broken build, not bad input.
            diagnostic_line("fatal: " + merged.error());
            std::abort();
        }
    }
    return table;
}

}  // namespace

namespace detail {

std::string_view general_document() { return kestil::embedded::kCatalogueMessages; }
std::string_view auto_tag_document() { return kestil::embedded::kCatalogueAutoTags; }

// Adds a document of the form {"key": {"ja": "...", "en": "..."}} to `table`. It stops at the
// first entry of the wrong shape, and entries merged before that stay in the table.
Result<void, std::string> parse_localization(MessageTable& table, std::string_view document) {
    nlohmann::json root;
    try {
        // The library reports bad syntax by throwing; the catch below turns that into the error
        // result used by the other checks.
        root = nlohmann::json::parse(document.begin(), document.end());
    } catch (const nlohmann::json::exception& e) {
        return err(std::string("localization JSON must be valid: ") + e.what());
    }
    if (!root.is_object()) return err(std::string("localization root must be an object"));
    for (const auto& [key, entry] : root.items()) {
        if (!entry.is_object()) return err(std::string("localization entry must be an object"));
        // Finds or creates the entry, so a key present in an earlier document gains texts instead
        // of being replaced.
        auto& texts = table[key];
        for (const auto& [code, value] : entry.items()) {
            if (!value.is_string()) return err(std::string("localization values must be strings"));
            texts[code] = value.get<std::string>();
        }
    }
    return {};
}

const MessageTable& message_table() {
    // Function-local static: threads that arrive during the build wait; later reads take no lock.
    static const MessageTable table = build_message_table();
    return table;
}

// Copies the text in one pass, replacing each `{name}` that has an argument. With n = 3, "{n} of
// {m}" becomes "3 of {m}". Inserted values are not scanned again, so braces inside a value stay as
// they are.
std::string fill_placeholders(std::string_view text, std::span<const Arg> args) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        out.append(text, pos, open - pos);
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            pos = open;  // an unclosed brace is copied with the rest of the text
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto arg = std::find_if(args.begin(), args.end(), [&](const Arg& a) { return a.name == name; });
        if (arg != args.end()) {
            out.append(arg->value);
        } else {
            // An unknown name keeps its braces, which makes a forgotten argument visible in the
            // output.
            out.append(text, open, close - open + 1);
        }
        pos = close + 1;
    }
    // Copies what follows the last placeholder, or everything from an unclosed brace on.
    if (pos < text.size()) out.append(text, pos, std::string_view::npos);
    return out;
}

}  // namespace detail

std::string translate(std::string_view locale_code, std::string_view key, std::span<const Arg> args) {
    // An unsupported language shows the key as well, and is turned away before the table is built.
    if (!is_supported_code(locale_code)) return std::string(key);
    const detail::MessageTable& table = detail::message_table();
    const auto entry = table.find(key);
    if (entry == table.end()) return std::string(key);
    // No fallback to the other language: a missing text shows the key.
    const auto text = entry->second.find(locale_code);
    if (text == entry->second.end()) return std::string(key);
    return detail::fill_placeholders(text->second, args);
}

std::string translate(std::string_view locale_code, std::string_view key, std::initializer_list<Arg> args) {
    // The list's elements live until the caller's full expression ends, so the span stays valid
    // throughout this call.
    return translate(locale_code, key, std::span<const Arg>(args.begin(), args.size()));
}

std::optional<Locale> locale_from_code(std::string_view code) {
    // Codes must match exactly; "JA" or "en-US" gives none.
    if (code == kJapaneseCode) return Locale::Japanese;
    if (code == kEnglishCode) return Locale::English;
    return std::nullopt;
}

std::string_view locale_code(Locale locale) {
    return locale == Locale::English ? kEnglishCode : kJapaneseCode;
}

Result<void, UnsupportedLocale> set_locale(std::string_view code) {
    const auto locale = locale_from_code(code);
    // A refused code leaves the current locale in place.
    if (!locale) return err(UnsupportedLocale{});
    g_process_locale.store(*locale, std::memory_order_relaxed);
    return {};
}

Locale process_locale() { return g_process_locale.load(std::memory_order_relaxed); }

std::string_view process_locale_code() { return locale_code(process_locale()); }

std::string tr(std::string_view key, std::initializer_list<Arg> args) {
    // The locale is read once per call, so a change made meanwhile by another thread affects only
    // later translations.
    return translate(process_locale_code(), key, args);
}

std::string tr(std::string_view key, std::span<const Arg> args) {
    return translate(process_locale_code(), key, args);
}

bool has_key(std::string_view key) {
    const detail::MessageTable& table = detail::message_table();
    // True when the key has an entry at all, even if one language lacks its text and `translate`
    // would show the key.
    return table.find(key) != table.end();
}

std::vector<std::string> all_keys() {
    std::vector<std::string> keys;
    keys.reserve(detail::message_table().size());
    for (const auto& entry : detail::message_table()) keys.push_back(entry.first);
    // Sorted so that the result doesn't depend on the table's own order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace kestil::i18n
