// The media protocol: request parsing, classification and streamed replies.
#include "app/browse/media_protocol.h"

#include "app/browse/media_file.h"
#include "app/browse/media_range.h"
#include "common/path_key.h"

namespace kestil::browse {

namespace {

using shell::ProtocolResponse;

ProtocolResponse status_only(int status) {
    ProtocolResponse r;
    r.status = status;
    return r;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate as a negative number so INT64_MIN parses too.
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (v < (INT64_MIN + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        if (v == INT64_MIN) return std::nullopt;
        v = -v;
    }
    return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool printable(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

// A body that reads [offset, offset + length) of the file piece by piece.
shell::BodyStream stream_file(OpenFile file, std::uint64_t offset, std::uint64_t length) {
    return [file = std::move(file), offset, remaining = length](std::string& chunk) mutable {
        chunk.clear();
        if (remaining == 0) return false;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kMediaChunkBytes));
        auto piece = file.read_at(offset, n);
        // A file that shrank or failed mid-way ends the reply early; the length
        // announced can then not be met and the connection is closed.
        if (!piece || piece->empty()) return false;
        offset += piece->size();
        remaining -= piece->size();
        chunk = std::move(piece).value();
        return true;
    };
}

ProtocolResponse serve_file(OpenFile file, const std::string& mime, const std::optional<std::string>& range) {
    const std::uint64_t total = file.size();
    const RangeDecision d = decide_range(range ? std::optional<std::string_view>(*range) : std::nullopt, total);
    ProtocolResponse r;
    if (d.kind == RangeDecision::Kind::Unsatisfiable) {
        r.status = 416;
        r.headers = {{"Content-Range", "bytes */" + std::to_string(total)}};
        return r;
    }
    r.headers = {{"Cache-Control", "max-age=60"}, {"Content-Type", mime}, {"Accept-Ranges", "bytes"}};
    std::uint64_t offset = 0, length = total;
    if (d.kind == RangeDecision::Kind::Partial) {
        r.status = 206;
        r.headers.emplace_back("Content-Range", content_range(d.start, d.end, total));
        offset = d.start;
        length = d.end - d.start + 1;
    } else {
        r.status = 200;
    }
    r.content_length = length;
    r.stream = stream_file(std::move(file), offset, length);
    return r;
}

ProtocolResponse jpeg_reply(std::string jpeg) {
    ProtocolResponse r;
    r.status = 200;
    r.headers = {{"Cache-Control", "max-age=60"}, {"Content-Type", "image/jpeg"}};
    r.content_length = jpeg.size();
    r.body = std::move(jpeg);
    return r;
}

}  // namespace

MediaRequest parse_media_request(const shell::ProtocolRequest& request) {
    MediaRequest out;
    std::string_view path = request.path;
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    out.id = parse_i64(path).value_or(-1);

    std::string_view query = request.query;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (piece.substr(0, 4) == "max=") {
            out.max = parse_u32(piece.substr(4));
            break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }

    if (auto it = request.headers.find("range"); it != request.headers.end() && printable(it->second))
        out.range = it->second;
    return out;
}

ProtocolResponse serve_original_media(const DataPaths& paths, const MediaRequest& request,
                                      const MediaServices& services) {
    auto opened = open_managed_media(paths.library_db, request.id);
    if (!opened) return status_only(404);
    OpenFile file = std::move(opened).value();

    // The head comes from the descriptor just checked; the name, the extension and what
    // the probe and the converters open is the stored path, which that check resolved
    // without a link. ffmpeg runs as a child and cannot reach our descriptors, and the
    // converters choose their road by the extension.
    auto head = file.read_at(0, 64);
    const std::string name = file_name(file.path());
    const ServeClass cls =
        classify_media_for_serving(name, file.size(), head ? std::optional<std::string_view>(*head) : std::nullopt,
                                   file.path(), services);

    switch (cls.kind) {
        case ServeClass::Kind::Direct: {
            if (request.max && cls.mime == "image/jpeg" && file.size() <= kMaxDownscaleInputBytes &&
                services.downscale_jpeg) {
                auto bytes = file.read_at(0, static_cast<std::size_t>(file.size()));
                if (bytes) {
                    if (auto small = services.downscale_jpeg(*request.max, std::move(bytes).value()))
                        return jpeg_reply(std::move(*small));
                }
            }
            return serve_file(std::move(file), cls.mime, request.range);
        }
        case ServeClass::Kind::Convert: {
            if (!services.render_jpeg) return status_only(415);
            auto jpeg = services.render_jpeg(file.path());
            if (jpeg) return jpeg_reply(std::move(jpeg).value());
            // A file that vanished meanwhile is missing rather than unsupported.
            return status_only(open_regular_file(file.path()) ? 415 : 404);
        }
        case ServeClass::Kind::Proxy: {
            const std::string proxy = services.proxy_path ? services.proxy_path(paths, file.path()) : std::string();
            if (proxy.empty()) return status_only(409);
            auto copy = open_regular_file(proxy);
            // A missing or empty copy is not ready yet; the page makes it first.
            if (!copy || copy->size() == 0) return status_only(409);
            return serve_file(std::move(copy).value(), "video/mp4", request.range);
        }
        case ServeClass::Kind::Unsupported: break;
    }
    return status_only(415);
}

shell::ProtocolHandler make_media_protocol_handler(DataPaths paths, MediaServices services) {
    return [paths = std::move(paths), services = std::move(services)](const shell::ProtocolRequest& request) {
        return serve_original_media(paths, parse_media_request(request), services);
    };
}

}  // namespace kestil::browse
