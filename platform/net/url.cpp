// The URL Standard's basic URL parser (without state override) and serialiser.
// It works on bytes: every character the state machine tests for is ASCII, and
// percent-encoding a code point is percent-encoding its UTF-8 bytes.
#include "platform/net/url.h"

#include <cstring>

#include "common/ascii.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/net/percent_encode.h"
#include "platform/net/url_host.h"

namespace kestil::net {
namespace {

// Input bytes are read as unsigned values from 0 to 255, so -1 cannot be mistaken for one, and the
// character tests below reject it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// The letter pair must be a whole segment: "C|/x" and "C:" qualify, "C:x" does not because another
// character follows directly.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The path state leaves percent signs untouched, so an escaped dot arrives here still escaped and
// has to count as a dot, in either case of the "e".
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string preprocess(std::string_view in) {
    // Compared as unsigned bytes, so the bytes of non-ASCII characters, all 0x80 or above, are not
    // trimmed. Spaces inside the text stay and are dealt with by the state they fall in.
    std::size_t b = 0, e = in.size();
    while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
    return out;
}

// The part of the URL that the next byte belongs to. Each state has one case in step(), which
// consumes the byte or steps back so that the following state reads it again.
enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

// Good for one parse only, because run() moves the result out. The base is not owned and may be
// null; it has to outlive the parser.
class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Result<Url> run();

private:
    bool at_end() const { return p_ >= static_cast<long>(in_.size()); }
    int c() const { return at_end() ? kEof : static_cast<unsigned char>(in_[p_]); }
    // What follows the current byte, for looking ahead; rest_from_here includes the current byte.
    std::string_view remaining() const {
        return p_ + 1 < static_cast<long>(in_.size()) ? std::string_view(in_).substr(p_ + 1) : std::string_view();
    }
    std::string_view rest_from_here() const {
        return p_ < static_cast<long>(in_.size()) ? std::string_view(in_).substr(p_) : std::string_view();
    }
    // A backslash ends the authority only for special schemes; elsewhere it is passed on as part
    // of the host or credentials.
    bool end_of_authority(int ch) const {
        return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (url_.special() && ch == '\\');
    }
    void shorten_path() {
        // A drive letter is the root of a file path, so ".." cannot remove it: going up from /C:/
        // stays at /C:/.
        if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
        if (!url_.path.empty()) url_.path.pop_back();
    }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    // Each returns an error text to stop the parse, or nothing to go on.
    std::optional<std::string> step();

    std::string in_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    // Bytes of the token being read. A state clears it before moving on, except where FileHost
    // finds a drive letter and leaves it for Path.
    std::string buffer_;
    // Signed because stepping back from the first byte gives -1, which the loop in run() raises to
    // 0 again.
    long p_ = 0;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

// The loop advances after every step, so a state that does --p_ makes the next state see the same
// byte. The end is checked after the step, so the last state also gets kEof and can finish its
// token; stepping back at the end keeps the loop alive for one more state.
Result<Url> Parser::run() {
    for (;; ++p_) {
        if (auto failure = step()) return err(std::move(*failure));
        if (at_end()) break;
    }
    return std::move(url_);
}

std::optional<std::string> Parser::step() {
    const int ch = c();
    switch (state_) {
        case State::SchemeStart:
            if (is_alpha(ch)) {
                buffer_.push_back(ascii_lower(static_cast<char>(ch)));
                state_ = State::Scheme;
            } else {
                state_ = State::NoScheme;
                --p_;
            }
            return std::nullopt;

        case State::Scheme:
            if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
                buffer_.push_back(ascii_lower(static_cast<char>(ch)));
            } else if (ch == ':') {
                url_.scheme = std::move(buffer_);
                buffer_.clear();
                if (url_.scheme == "file") {
                    state_ = State::File;
                } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (url_.special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (!remaining().empty() && remaining()[0] == '/') {
                    state_ = State::PathOrAuthority;
                    // Skips the slash just seen by looking ahead, so PathOrAuthority starts on the
                    // byte after it and a second slash there means an authority.
                    ++p_;
                } else {
                    url_.opaque_path = true;
                    url_.path = {""};
                    state_ = State::OpaquePath;
                }
            } else {
                buffer_.clear();
                state_ = State::NoScheme;
                // What looked like a scheme was not one, as in "a/b", so the parse starts over:
                // the loop raises -1 to 0 and NoScheme reads the first byte again.
                p_ = -1;
            }
            return std::nullopt;

        case State::NoScheme:
            // An opaque base, such as a mailto address, has no path to resolve against, so only a
            // bare fragment may refer to it.
            if (!base_ || (base_->opaque_path && ch != '#')) return std::string("relative URL without a base");
            if (base_->opaque_path && ch == '#') {
                url_.scheme = base_->scheme;
                url_.opaque_path = true;
                url_.path = base_->path;
                url_.query = base_->query;
                url_.fragment = "";
                state_ = State::Fragment;
            } else {
                state_ = base_->scheme != "file" ? State::Relative : State::File;
                --p_;
            }
            return std::nullopt;

        case State::SpecialRelativeOrAuthority:
            if (ch == '/' && !remaining().empty() && remaining()[0] == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++p_;
            } else {
                state_ = State::Relative;
                --p_;
            }
            return std::nullopt;

        case State::PathOrAuthority:
            if (ch == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::Relative:
            url_.scheme = base_->scheme;
            if (ch == '/' || (url_.special() && ch == '\\')) {
                state_ = State::RelativeSlash;
            } else {
                // Everything up to the query is inherited first, then cut back by what the
                // reference holds. With base path /a/b and query q, "?x" keeps the path, "#f"
                // keeps both, an empty reference takes both unchanged, and "c" drops the query and
                // gives /a/c.
                copy_authority_from_base();
                url_.path = base_->path;
                url_.query = base_->query;
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (ch != kEof) {
                    url_.query.reset();
                    shorten_path();
                    state_ = State::Path;
                    --p_;
                }
            }
            return std::nullopt;

        case State::RelativeSlash:
            // Two slashes, in either direction for special schemes, bring a new authority, so only
            // the scheme is left from the base.
            if (url_.special() && (ch == '/' || ch == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (ch == '/') {
                state_ = State::Authority;
            } else {
                copy_authority_from_base();
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::SpecialAuthoritySlashes:
            // The slash count does not matter for special schemes: a missing pair is accepted
            // here, and SpecialAuthorityIgnoreSlashes skips any extra ones.
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (ch == '/' && !remaining().empty() && remaining()[0] == '/') ++p_;
            else --p_;
            return std::nullopt;

        case State::SpecialAuthorityIgnoreSlashes:
            if (ch != '/' && ch != '\\') {
                state_ = State::Authority;
                --p_;
            }
            return std::nullopt;

        case State::Authority:
            if (ch == '@') {
                // Only the last "@" separates credentials from the host. In "a@b@h" the first one
                // stores the user name "a"; the second shows that the earlier one belonged to the
                // name, so "%40b" is appended and the name becomes "a%40b".
                if (at_sign_seen_) buffer_.insert(0, "%40");
                at_sign_seen_ = true;
                for (char b : buffer_) {
                    // The first colon switches from user name to password and is dropped; later
                    // colons belong to the password and are escaped.
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    percent_encode_byte(password_token_seen_ ? url_.password : url_.username,
                                        static_cast<unsigned char>(b), EncodeSet::Userinfo);
                }
                buffer_.clear();
            } else if (end_of_authority(ch)) {
                if (at_sign_seen_ && buffer_.empty()) return std::string("credentials without a host");
                // With no further "@", the buffered bytes are the host and port, so the parser
                // goes back to read them again. With "ab" at index 8 and the ending slash at 10,
                // p_ becomes 10 - 3 = 7, and the loop moves it to 8.
                p_ -= static_cast<long>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::Host;
            } else {
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::Host:
            if (ch == ':' && !inside_brackets_) {
                if (buffer_.empty()) return std::string("missing host");
                auto host = parse_host(buffer_, !url_.special());
                if (!host) return std::move(host).error();
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::Port;
            } else if (end_of_authority(ch)) {
                --p_;
                if (url_.special() && buffer_.empty()) return std::string("missing host");
                auto host = parse_host(buffer_, !url_.special());
                if (!host) return std::move(host).error();
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
            } else {
                // Colons inside brackets are part of an IPv6 address, so the colon that starts a
                // port counts only outside them.
                if (ch == '[') inside_brackets_ = true;
                if (ch == ']') inside_brackets_ = false;
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::Port:
            if (is_digit(ch)) {
                buffer_.push_back(static_cast<char>(ch));
            } else if (end_of_authority(ch)) {
                if (!buffer_.empty()) {
                    unsigned long port = 0;
                    for (char d : buffer_) {
                        port = port * 10 + static_cast<unsigned long>(d - '0');
                        // Checked after each digit, so a very long run of digits is refused before
                        // the number can overflow; leading zeros do no harm.
                        if (port > 65535) return std::string("port out of range");
                    }
                    const auto dflt = default_port(url_.scheme);
                    // A scheme's default port is stored as no port, so an https URL with ":443"
                    // and one without it serialise alike.
                    if (dflt && *dflt == port) url_.port.reset();
                    else url_.port = static_cast<std::uint16_t>(port);
                    buffer_.clear();
                }
                state_ = State::PathStart;
                --p_;
            } else {
                return std::string("invalid port");
            }
            return std::nullopt;

        case State::File:
            url_.scheme = "file";
            // File URLs have an empty host rather than none, which makes href() write the two
            // slashes.
            url_.host = Host{};
            if (ch == '/' || ch == '\\') {
                state_ = State::FileSlash;
            } else if (base_ && base_->scheme == "file") {
                url_.host = base_->host;
                url_.path = base_->path;
                url_.query = base_->query;
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (ch != kEof) {
                    url_.query.reset();
                    // The reference replaces the last segment of the base, unless it brings its
                    // own drive. With base path /C:/a/f, "g" gives /C:/a/g, while "D:/g" drops the
                    // base path altogether.
                    if (!starts_with_windows_drive_letter(rest_from_here())) shorten_path();
                    else url_.path.clear();
                    state_ = State::Path;
                    --p_;
                }
            } else {
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::FileSlash:
            if (ch == '/' || ch == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    // A path starting with one slash stays on the base's drive: "/b" against /C:/a
                    // gives /C:/b, unless the reference names a drive itself.
                    if (!starts_with_windows_drive_letter(rest_from_here()) && !base_->path.empty() &&
                        is_normalized_windows_drive_letter(base_->path[0]))
                        url_.path.push_back(base_->path[0]);
                }
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::FileHost:
            if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                --p_;
                if (is_windows_drive_letter(buffer_)) {
                    state_ = State::Path;  // the buffer becomes the first path segment
                } else if (buffer_.empty()) {
                    url_.host = Host{};
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(buffer_, false);
                    if (!host) return std::move(host).error();
                    // A file on localhost is a local file, so both spellings get the same empty
                    // host.
                    if (host->text == "localhost") *host = Host{};
                    url_.host = std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::PathStart:
            if (url_.special()) {
                state_ = State::Path;
                // The leading slash is implied by the segment list, so one is consumed if present,
                // and any other byte is read again as the start of the first segment.
                if (ch != '/' && ch != '\\') --p_;
            } else if (ch == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (ch == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (ch != kEof) {
                state_ = State::Path;
                if (ch != '/') --p_;
            }
            return std::nullopt;

        case State::Path: {
            const bool slash = ch == '/' || (url_.special() && ch == '\\');
            if (ch == kEof || slash || ch == '?' || ch == '#') {
                // Dot segments are resolved as each segment ends. At the end of the path they
                // leave an empty segment, which keeps the final slash: /a/b/.. becomes /a/, while
                // /a/./b becomes /a/b.
                if (is_double_dot(buffer_)) {
                    shorten_path();
                    if (!slash) url_.path.emplace_back();
                } else if (is_single_dot(buffer_) && !slash) {
                    url_.path.emplace_back();
                } else if (!is_single_dot(buffer_)) {
                    // Only the first segment of a file path can be a drive, and it is stored in
                    // one form: "C|" becomes "C:", which shorten_path relies on.
                    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
                    url_.path.push_back(buffer_);
                }
                buffer_.clear();
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::Query;
                }
                if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                percent_encode_byte(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
            }
            return std::nullopt;
        }

        case State::OpaquePath:
            if (ch == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (ch == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (ch != kEof) {
                // An opaque path is one string in path[0], without segments or dot handling;
                // spaces stay as they are because C0Control does not include them.
                percent_encode_byte(url_.path[0], static_cast<unsigned char>(ch), EncodeSet::C0Control);
            }
            return std::nullopt;

        case State::Query:
            // The query is encoded in one go at its end, with the set the scheme calls for: an
            // apostrophe is escaped in https but kept in a non-special scheme.
            if (ch == '#' || ch == kEof) {
                *url_.query += percent_encode(buffer_, url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer_.clear();
                if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::Fragment:
            if (ch != kEof) percent_encode_byte(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// Each segment brings its own leading slash, so a list holding one empty segment gives "/" and an
// empty list gives an empty string.
std::string Url::pathname() const {
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) out.append("/").append(segment);
    return out;
}

// An empty query and no query both give an empty string here. href() tells them apart and writes a
// lone "?" for the empty one; hash() and the fragment work the same way.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out.append(":").append(password);
            out += "@";
        }
        out += host->text;
        if (port) out.append(":").append(std::to_string(*port));
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without a host, a path that begins with an empty segment would be written with two
        // slashes and read back as an authority. The segments "" and "x" are therefore written as
        // /.//x, which parses to the same path again.
        out += "/.";
    }
    out += pathname();
    if (query) out.append("?").append(*query);
    if (fragment) out.append("#").append(*fragment);
    return out;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    // Checked first because the parser itself works byte by byte and would escape a malformed
    // sequence without noticing it.
    if (!is_valid_utf8(input)) return err("URL is not valid UTF-8");
    Parser parser(preprocess(input), base);
    auto url = parser.run();
    if (!url) return err("invalid URL: " + std::move(url).error());
    return url;
}

}  // namespace kestil::net
