// The four frame operations over a connected socket.
#include "indexer/fast_index/helper_frames.h"

#include <string>

#include "common/i18n.h"
#include "platform/os_error.h"
#include "platform/privileged/socket_io.h"

namespace kestil::fast_index {

namespace {

using platform::IoFailure;

// Lowest byte first, by shifts, so the result does not depend on the machine's byte order: 4096
// (0x1000) becomes 00 10 00 00.
std::string le32(std::uint32_t n) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

std::uint32_t from_le32(const char* b) {
    std::uint32_t n = 0;
    // Without the unsigned cast a byte from 0x80 up could be negative as a char and would set all
    // the higher bits of the sum.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(b[i]);
    return n;
}

// The application's reading of an I/O failure: a reason the user reads, in the process locale.
std::string application_text(const IoFailure& f) {
    if (f.kind == IoFailure::Kind::timed_out) return i18n::tr("fastIndex.helperResponseTimeout");
    return i18n::tr("fastIndex.pipeClosed", {{"error", platform::local_os_error_text(f.error)}});
}

// The helper's: it ends with it, and nobody reads it but its exit code.
std::string plain_text(const IoFailure& f) { return platform::os_error_text(f.error); }

template <class ToText>
Status write_frame(int socket, const std::string& body, std::optional<platform::Deadline> deadline, ToText to_text) {
    // Checked before the first byte goes out, so a refused body leaves the stream at a frame
    // boundary. It also keeps the length within the 32 bits of the prefix.
    if (body.size() > kMaxFrameBody) return err(i18n::tr("fastIndex.ipcResponseTooLarge"));
    if (auto s = platform::send_all(socket, le32(static_cast<std::uint32_t>(body.size())), deadline); !s)
        return err(to_text(s.error()));
    // A failure here comes after the length was sent, so the other end is left waiting inside a
    // frame and the socket cannot carry another one.
    if (auto s = platform::send_all(socket, body, deadline); !s) return err(to_text(s.error()));
    return {};
}

// The body of one frame; `to_text` turns I/O failures into the reader's error text.
template <class ToText>
Result<std::string> read_body(int socket, std::optional<platform::Deadline> deadline, std::size_t chunk,
                              ToText to_text) {
    char length[4];
    if (auto s = platform::recv_exact(socket, length, deadline, chunk); !s) return err(to_text(s.error()));
    const std::uint32_t n = from_le32(length);
    // Tested before the body is allocated, otherwise a bad prefix could demand almost 4 GiB. The
    // body is left unread, so the stream is not usable for a further frame.
    if (n < 1 || n > kMaxFrameBody) return err(i18n::tr("fastIndex.ipcFrameInvalid"));
    std::string body(n, '\0');
    if (auto s = platform::recv_exact(socket, body, deadline, chunk); !s) return err(to_text(s.error()));
    return body;
}

}  // namespace

// Applies no size limit, unlike write_frame, so it can also build frames that a reader must
// refuse.
std::string frame_bytes(std::string_view body) {
    std::string out = le32(static_cast<std::uint32_t>(body.size()));
    out.append(body);
    return out;
}

Status write_request_frame(int socket, const Request& request, std::chrono::milliseconds limit) {
    return write_frame(socket, encode_request(request), std::chrono::steady_clock::now() + limit, application_text);
}

Result<Response> read_response_frame(int socket, std::chrono::milliseconds limit) {
    // One fixed point in time covers both prefix and body: with a limit of 60 s, a prefix that
    // takes 50 s leaves 10 s for the rest.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto body = read_body(socket, deadline, 4096, application_text);
    if (!body) return err(body.error());
    return decode_response(*body);
}

// Without a deadline the helper waits here between requests for as long as the application stays
// connected and silent.
Result<Request> read_request_frame(int socket) {
    auto body = read_body(socket, std::nullopt, kMaxFrameBody, plain_text);
    if (!body) return err(body.error());
    return decode_request(*body);
}

// A response over the limit gives an error and sends nothing, so the application gets no frame
// from this call.
Status write_response_frame(int socket, const Response& response) {
    return write_frame(socket, encode_response(response), std::nullopt, plain_text);
}

}  // namespace kestil::fast_index
