// The helper process: arguments, nonce, connection, server check, handshake and serving.
#include "indexer/fast_index/helper_side.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/i18n.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/fast_index/helper_frames.h"
#include "indexer/fast_index/session_nonce.h"
#include "media/metadata/media_kind.h"
#include "platform/os_error.h"
#include "platform/privileged/helper_identity.h"
#include "platform/privileged/private_socket.h"

namespace kestil::fast_index {

namespace {

using Clock = std::chrono::steady_clock;

// Exactly 32 hexadecimal digits and a line feed, within `limit`.
Result<std::string> read_nonce_line(int fd, std::chrono::milliseconds limit) {
    // One deadline covers the whole line, so a sender that delivers the nonce byte by byte gets no
    // more time than one that sends it at once.
    const auto deadline = Clock::now() + limit;
    std::string got;
    char buf[33];
    while (got.size() < sizeof buf) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Less than one full millisecond left counts as none, so poll is never given a zero or
        // negative timeout; with a negative one it would wait without end.
        if (left.count() <= 0) return err("no nonce in time");
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return err(platform::os_error_text(errno));
        // After a timeout or an interrupted wait, the top of the loop works out the remaining time
        // afresh and decides whether to go on.
        if (rc <= 0) continue;
        // Asks only for what is still missing of the 33 bytes, so nothing after the line feed is
        // taken from the descriptor: with 20 bytes in hand, the next read asks for 13.
        const ssize_t n = ::read(fd, buf, sizeof buf - got.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(platform::os_error_text(errno));
        if (n == 0) return err("the nonce line ended early");
        got.append(buf, static_cast<std::size_t>(n));
    }
    // The loop ends only with 33 bytes in hand, so back() and the 32-byte prefix exist here.
    if (got.back() != '\n' || !is_nonce_text(std::string_view(got).substr(0, 32))) return err("not a nonce line");
    got.pop_back();
    return got;
}

bool valid_locale(std::string_view locale) { return locale == "ja" || locale == "en"; }

// Compares every byte, so the time taken tells nothing of where two nonces differ.
bool same_nonce(std::string_view a, std::string_view b) {
    // Unequal lengths end the comparison at once, which also keeps b[i] in range below.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Every failure is tried again until the deadline: the socket may not be there yet.
Result<platform::UniqueFd> connect_to_application(const HelperArgs& args, uid_t user, const HelperSideSeams& seams) {
    const auto deadline = Clock::now() + seams.connect_limit;
    const std::string folder = parent_path(args.socket_path);
    const std::string name = file_name(args.socket_path);
    // The folder is opened anew in each round, since it may also appear late. The deadline is
    // looked at only after a failed attempt, so even a limit of zero allows one attempt, and the
    // failure reported is the latest one.
    for (;;) {
        std::string failure;
        auto opened = platform::open_private_folder(folder, user, false);
        if (opened) {
            auto socket = platform::connect_in_folder(*opened, name);
            if (socket) return std::move(socket).value();
            failure = socket.error();
        } else {
            failure = opened.error();
        }
        if (Clock::now() >= deadline) return err(std::move(failure));
        std::this_thread::sleep_for(seams.connect_retry);
    }
}

Status check_server(int socket, const HelperArgs& args, uid_t user) {
    auto peer = platform::peer_credentials(socket);
    if (!peer) return err(i18n::tr("fastIndex.pipeParentCheckFailed", {{"error", peer.error()}}));
    // Both must match: the process id ties the listener to the parent named in the arguments, the
    // user id to the account the helper works for.
    if (peer->pid != static_cast<pid_t>(args.parent_pid) || peer->uid != user)
        return err(i18n::tr("fastIndex.pipeParentMismatch"));
    return {};
}

// Writes `response`; a failed write ends the session with its text.
Status answer(int socket, const Response& response) { return write_response_frame(socket, response); }

Status handshake(int socket, std::string_view nonce) {
    auto first = read_request_frame(socket);
    if (!first) return err(first.error());
    auto* hello = std::get_if<HelloRequest>(&*first);
    // The first frame must be a hello; get_if gives null for any other request, and that fails
    // just like a wrong nonce. Neither case is answered on the socket.
    if (!hello || !same_nonce(hello->nonce, nonce)) return err(i18n::tr("fastIndex.helperAuthFailed"));
    if (!valid_locale(hello->locale)) {
        const std::string text = i18n::tr("options.invalid_locale");
        // A bad locale, unlike a bad nonce, is told to the application before the session ends,
        // because by now the nonce has matched.
        if (auto s = answer(socket, ErrorResponse{text}); !s) return s;
        return err(text);
    }
    (void)i18n::set_locale(hello->locale);
    return answer(socket, ReadyResponse{});
}

Status serve(int socket, const HelperSideSeams& seams) {
    // The cache lives as long as the session, so one enumeration can leave results in it for the
    // next.
    CatalogCache cache;
    EnumerateOptions options;
    options.keep_file_name = [](std::string_view name) { return media::media_kind_by_extension(name).has_value(); };
    options.volume = seams.volume;
    for (;;) {
        auto request = read_request_frame(socket);
        if (!request) return err(request.error());
        // Stop is the one way to a successful return; a broken channel, a failed write or a second
        // hello ends the session with an error.
        if (std::holds_alternative<StopRequest>(*request)) return {};
        if (std::holds_alternative<HelloRequest>(*request)) return err(i18n::tr("fastIndex.helperRequestInvalid"));
        const auto& e = std::get<EnumerateRequest>(*request);
        Response response = ErrorResponse{};
        // A bad locale here costs only this request: the error is sent as its answer and the loop
        // goes on, while in the handshake it ends the session.
        if (!valid_locale(e.locale)) {
            response = ErrorResponse{i18n::tr("options.invalid_locale")};
        } else {
            (void)i18n::set_locale(e.locale);
            response = answer_enumeration(e.root, cache, options);
        }
        if (auto s = answer(socket, response); !s) return s;
    }
}

}  // namespace

std::string fast_index_error_text(const FastIndexError& error) {
    if (error.key.empty()) return error.detail;
    return i18n::tr(error.key, {{"error", error.detail}});
}

Response answer_enumeration(const std::string& root, CatalogCache& cache, const EnumerateOptions& options) {
    std::vector<std::string> folders;
    auto found = enumerate_mft(root, cache, options, &folders);
    // Error text passes through utf8_lossy because it can contain bytes of a path, and a path need
    // not be UTF-8.
    if (!found) return ErrorResponse{utf8_lossy(fast_index_error_text(found.error()))};
    PathsResponse paths;
    // Paths and facts run in parallel: facts[i] belongs to paths[i]. A special file still gets an
    // empty entry, as skipping it would shift the facts of every file after it.
    paths.paths.reserve(found->size());
    paths.facts.emplace();
    paths.facts->reserve(found->size());
    for (auto& c : *found) {
        // Only UTF-8 travels; a root reached through a link to a name that is not cannot be served.
        if (!is_valid_utf8(c.path)) return ErrorResponse{utf8_lossy("not a UTF-8 path: " + c.path)};
        std::optional<scan::CandidateFacts> facts;
        if (!c.special)
            facts = scan::CandidateFacts{static_cast<std::int64_t>(c.size), c.modified.sec, c.modified.nsec};
        paths.paths.push_back(std::move(c.path));
        paths.facts->push_back(facts);
    }
    for (const auto& f : folders)
        if (!is_valid_utf8(f)) return ErrorResponse{utf8_lossy("not a UTF-8 path: " + f)};
    paths.folders = std::move(folders);
    return paths;
}

Status run_helper_session(const HelperArgs& args, std::string_view nonce, uid_t user, const HelperSideSeams& seams) {
    auto socket = connect_to_application(args, user, seams);
    if (!socket) return err(socket.error());
    // The listener is checked before any frame is read from it, and the handshake must succeed
    // before a request is served.
    if (auto s = check_server(socket->get(), args, user); !s) return s;
    if (auto s = handshake(socket->get(), nonce); !s) return s;
    return serve(socket->get(), seams);
}

std::optional<int> run_helper_mode(const std::vector<std::string>& args, const HelperSideSeams& seams) {
    if (args.empty() || args[0] != kHelperSwitch) return std::nullopt;
    // The switch and its three values make four arguments; the last parameter of the parser says
    // whether anything follows them.
    if (args.size() < 4) return kHelperExitFailed;
    auto parsed = parse_helper_args(args[1], args[2], args[3], args.size() > 4);
    if (!parsed) return kHelperExitFailed;
    // The tie to the parent comes before the wait for the nonce, so that it already holds during
    // that wait.
    if (!platform::end_with_parent(static_cast<pid_t>(parsed->parent_pid))) return kHelperExitFailed;
    auto nonce = read_nonce_line(seams.nonce_input, seams.nonce_limit);
    if (!nonce) return kHelperExitFailed;
    auto session = run_helper_session(*parsed, *nonce, platform::invoking_user(), seams);
    return session ? kHelperExitStopped : kHelperExitFailed;
}

}  // namespace kestil::fast_index
