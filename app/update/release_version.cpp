// Semantic version parsing and order.
#include "app/update/release_version.h"

#include <charconv>

namespace kestil::app::update {
namespace {

// False for an empty text, which lets parse_number read s[0] after this test alone.
bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

bool valid_identifier(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                             std::string_view::npos;
}

// "0" is valid and "01" is not. A number above the 64-bit range, such as 18446744073709551616, is
// refused by from_chars and does not wrap.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2". parse_semver depends on this, since the
// empty piece then fails as an identifier or a number. The views point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Numeric identifiers by value (then by length, so "01" sorts after "1" in build
// metadata), numeric below alphanumeric, alphanumerics by bytes.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Identifiers may have more digits than an integer holds, so they are compared as text.
        // Without leading zeros the longer one is the larger number ("9" is below "10"), and at
        // equal length byte order is numeric order.
        auto strip = [](std::string_view s) {
            const auto nz = s.find_first_not_of('0');
            return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
        };
        const auto sa = strip(a), sb = strip(b);
        if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
        if (const int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
        // The values are equal here, so a difference in length comes from leading zeros. Among
        // parsed versions only build identifiers can have them.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return 0;
    }
    if (an != bn) return an ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The first differing identifier decides. If one list is the beginning of the other, the shorter
// ranks below: "rc" comes before "rc.1".
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// Two versions give the same text exactly when compare_versions calls them equal, which the
// same_version helpers of the updater rely on. Leading zeros in build identifiers are kept as
// written.
std::string ReleaseVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::optional<ReleaseVersion> parse_semver(std::string_view text) {
    ReleaseVersion v;
    // Build metadata is cut off first because it may contain a "-" itself: in "1.2.0+b-5" that
    // dash must not start a pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.')) {
            if (!valid_identifier(id)) return std::nullopt;
            v.build.emplace_back(id);
        }
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    // Only the first dash separates, so "1.2.0-rc-1" has the single pre-release identifier "rc-1".
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers must not have leading zeros, unlike build
            // identifiers: "1.2.0-01" fails and "1.2.0+01" passes.
            if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return parse_semver(text);
}

// The order of the steps is the order of weight: the three numbers, then the pre-release, then
// build metadata.
int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // compare_lists would rank an empty list lowest, so the case of one missing pre-release is
    // settled before it: 1.2.0-rc.1 stays below 1.2.0.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (const int c = compare_lists(a.pre, b.pre); c != 0) return c;
    // For build metadata the missing side ranks lower: 1.2.0 is below 1.2.0+b1.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_lists(a.build, b.build);
}

}  // namespace kestil::app::update
