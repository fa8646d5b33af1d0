// The release parser.
#include "app/update/release_manifest.h"

namespace kestil::app::update {
namespace {

using nlohmann::json;

// The two fields a package entry must have, whether it stands under `platforms` or at the top
// level.
struct Entry {
    net::Url url;
    std::string signature;
};

// The length test comes first, so a short text gives false instead of a read past its end. `out`
// may hold a partial number after a failure and is meaningful only on true.
bool digits_at(std::string_view s, std::size_t at, std::size_t count, int& out) {
    if (at + count > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// `month` must already be within 1 to 12, since it indexes the table. February has 29 days in 2024
// and 2000 but 28 in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A missing key and a null both give success with an empty inner value; another type is an error.
// Callers therefore test the result first and the optional second.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return err(std::string("invalid type: `") + key + "` must be a string or null");
    return std::optional<std::string>(it->get<std::string>());
}

// `where` is appended to the messages to name the platform, and is empty for a top-level entry. A
// null counts as not set.
Result<Entry> read_entry(const json& object, const std::string& where) {
    const auto url = object.find("url");
    if (url == object.end() || url->is_null()) return err("the `url` field was not set on the updater response" + where);
    if (!url->is_string()) return err("invalid type: `url` must be a string" + where);
    const auto signature = object.find("signature");
    if (signature == object.end() || signature->is_null())
        return err("the `signature` field was not set on the updater response" + where);
    if (!signature->is_string()) return err("invalid type: `signature` must be a string" + where);
    // The address only has to parse here; check_with_server applies the endpoint rule to the
    // chosen one later.
    auto parsed = net::parse_url(url->get<std::string>());
    if (!parsed) return err("invalid value for `url`" + where + ": " + parsed.error());
    return Entry{std::move(*parsed), signature->get<std::string>()};
}

// Two keys a and b come out as ["a", "b"], and an empty list as [].
std::string key_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
    return out + "]";
}

}  // namespace

// The list is built once and lives until the program ends, so callers may keep the reference.
const std::vector<std::string>& release_platform_keys() {
#if defined(__aarch64__)
    static const std::vector<std::string> keys{"linux-aarch64-tar", "linux-aarch64"};
#else
    static const std::vector<std::string> keys{"linux-x86_64-tar", "linux-x86_64"};
#endif
    return keys;
}

std::optional<std::string> rfc3339_problem(std::string_view s) {
    int year, month, day, hour, minute, second;
    // Each size test stands before the index it guards: digits_at proves that the digits exist,
    // but not the separator after them.
    if (!digits_at(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits_at(s, 5, 2, month) || s.size() < 8 ||
        s[7] != '-' || !digits_at(s, 8, 2, day))
        return "expected a date of the form YYYY-MM-DD";
    // The month has to be checked before the day, because days_in_month relies on it. "2024-02-30"
    // passes the month and fails on the day, as 30 is above 29.
    if (month < 1 || month > 12) return "the month is out of range";
    if (day < 1 || day > days_in_month(year, month)) return "the day is out of range";
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return "expected \"T\" after the date";
    if (!digits_at(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits_at(s, 14, 2, minute) || s.size() < 17 ||
        s[16] != ':' || !digits_at(s, 17, 2, second))
        return "expected a time of the form hh:mm:ss";
    // Second 60 is accepted at any minute, which leaves room for leap seconds.
    if (hour > 23 || minute > 59 || second > 60) return "the time is out of range";
    // The date takes 10 characters, the separator 1 and the time 8, so a fraction or the offset
    // starts at index 19.
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        // `first` marks where the fraction's digits must begin; if `at` has not moved past it, the
        // point stood alone.
        const std::size_t first = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == first) return "expected digits after the decimal point";
    }
    if (at >= s.size()) return "the UTC offset is missing";
    if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size() ? std::nullopt : std::optional<std::string>("unexpected text after the date-time");
    int oh, om;
    if ((s[at] != '+' && s[at] != '-') || !digits_at(s, at + 1, 2, oh) || s.size() < at + 4 || s[at + 3] != ':' ||
        !digits_at(s, at + 4, 2, om))
        return "expected a UTC offset of the form Z or +hh:mm";
    if (oh > 23 || om > 59) return "the UTC offset is out of range";
    // A numeric offset such as "+02:00" is six characters long, so the text must end exactly
    // there.
    if (at + 6 != s.size()) return "unexpected text after the date-time";
    return std::nullopt;
}

// The whole manifest is validated before versions are compared, so a malformed one is reported
// even when it offers nothing newer. A successful result with an empty optional means there is
// nothing to offer.
Result<std::optional<ReleaseDescriptor>> parse_release(const json& manifest, const ReleaseVersion& current,
                                                       bool allow_downgrades) {
    using Outcome = std::optional<ReleaseDescriptor>;
    if (!manifest.is_object()) return err("invalid type: the update response must be a JSON object");
    const bool has_version = manifest.contains("version"), has_name = manifest.contains("name");
    // Presence alone counts, so both keys together are refused even if one of them is null.
    if (has_version && has_name) return err("the update response holds both `version` and `name`");
    if (!has_version && !has_name) return err("missing field `version`");
    const json& version_value = manifest.at(has_version ? "version" : "name");
    if (!version_value.is_string()) return err("invalid type: `version` must be a string");
    const auto version = parse_release_version(version_value.get<std::string>());
    if (!version) return err("invalid value for `version`: " + version_value.get<std::string>() + " is not a semantic version");

    auto notes = optional_text(manifest, "notes");
    if (!notes) return err(notes.error());
    auto pub_date = optional_text(manifest, "pub_date");
    if (!pub_date) return err(pub_date.error());
    if (*pub_date)
        if (auto problem = rfc3339_problem(**pub_date)) return err("invalid value for `pub_date`: " + *problem);

    // Every entry must be well formed, whichever one this build would use.
    std::optional<Entry> chosen;
    const auto platforms = manifest.find("platforms");
    // A null `platforms` is treated like a missing one, and the top-level `url` and `signature`
    // are then required.
    const bool static_form = platforms != manifest.end() && !platforms->is_null();
    if (static_form) {
        if (!platforms->is_object()) return err("invalid type: `platforms` must be an object");
        for (const auto& [key, entry] : platforms->items()) {
            if (!entry.is_object()) return err("invalid type: platform `" + key + "` must be an object");
            auto read = read_entry(entry, " for platform `" + key + "`");
            if (!read) return err(read.error());
        }
    } else {
        auto read = read_entry(manifest, "");
        if (!read) return err(read.error());
        chosen = std::move(*read);
    }

    // The comparison includes build metadata, so 1.2.0+b1 is newer than a running 1.2.0. With
    // downgrades allowed, 1.1.0 is offered to a running 1.2.0 as well, and only an equal version
    // gives nothing.
    const int order = compare_versions(*version, current);
    if (allow_downgrades ? order == 0 : order <= 0) return Outcome();

    if (static_form) {
        // The first key present wins, so the one naming the package kind takes precedence. A
        // manifest lacking both keys is an error only now, after the version has proved worth
        // offering.
        for (const auto& key : release_platform_keys()) {
            if (platforms->contains(key)) {
                // This entry already passed read_entry in the loop above, which is why the value
                // is taken without another test.
                auto read = read_entry(platforms->at(key), "");
                chosen = std::move(read.value());
                break;
            }
        }
        if (!chosen)
            return err("None of the fallback platforms `" + key_list(release_platform_keys()) +
                       "` were found in the response `platforms` object");
    }
    ReleaseDescriptor d;
    d.version = version->text();
    d.notes = std::move(*notes);
    d.pub_date = std::move(*pub_date);
    d.url = std::move(chosen->url);
    d.signature = std::move(chosen->signature);
    return Outcome(std::move(d));
}

}  // namespace kestil::app::update
