// Admission, polling and error texts of ffmpeg runs; the process itself is run by the
// platform layer, which kills the child's whole process group on every early end.
#include "media/video/ffmpeg_runner.h"

#include "platform/process/child_process.h"

namespace kestil::video {

bool MediaProcessRegistry::admit() {
    auto g = state_.lock();  // a poisoned registry is used as it is
    if (g->shutdown_requested) return false;
    ++g->running;
    return true;
}

void MediaProcessRegistry::finished() {
    auto g = state_.lock();
    if (g->running > 0) --g->running;
    if (g->running == 0) idle_.notify_all();
}

void MediaProcessRegistry::request_shutdown() {
    auto g = state_.lock();
    g->shutdown_requested = true;
    shutdown_flag_.store(true);
}

void MediaProcessRegistry::wait_idle() {
    auto g = state_.lock();
    idle_.wait(g.native(), [&] { return g->running == 0; });
}

std::uint64_t MediaProcessRegistry::running() {
    auto g = state_.lock();
    return g->running;
}

MediaProcessRegistry& media_process_registry() {
    static MediaProcessRegistry registry;
    return registry;
}

void request_media_process_shutdown() { media_process_registry().request_shutdown(); }
void wait_media_processes_idle() { media_process_registry().wait_idle(); }

namespace {

// Counts the run out on every way out, unwinding included.
class AdmittedRun {
public:
    explicit AdmittedRun(MediaProcessRegistry& r) : registry_(r) {}
    ~AdmittedRun() { registry_.finished(); }
    AdmittedRun(const AdmittedRun&) = delete;

private:
    MediaProcessRegistry& registry_;
};

}  // namespace

Result<FfmpegOutput> run_ffmpeg(const FfmpegCommand& cmd, std::optional<std::chrono::seconds> timeout,
                                const CancelFlag* cancel) {
    return run_ffmpeg_in(media_process_registry(), cmd, timeout, cancel);
}

Result<FfmpegOutput> run_ffmpeg_in(MediaProcessRegistry& registry, const FfmpegCommand& cmd,
                                   std::optional<std::chrono::seconds> timeout, const CancelFlag* cancel) {
    if (!registry.admit()) return err(kShutdownRequestedText);
    AdmittedRun admitted(registry);

    auto stop_asked = [&registry, cancel] {
        return registry.shutdown_requested() || cancelled(cancel);
    };
    if (stop_asked()) return err(kCancelledText);

    platform::ProcessSpec spec{cmd.program, cmd.args,
                               cmd.stdin_null ? platform::StdinMode::Null : platform::StdinMode::Inherit};
    platform::RunLimits limits;
    if (timeout) limits.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout);
    limits.should_stop = stop_asked;
    auto run = platform::run_process(spec, limits);
    if (!run) return err(std::move(run).error());

    switch (run->end) {
        case platform::RunEnd::Stopped:
            return err(kCancelledText);
        case platform::RunEnd::TimedOut:
            return err("ffmpeg timed out after " + std::to_string(timeout ? timeout->count() : 0) + " seconds");
        case platform::RunEnd::Exited:
            break;
    }
    return FfmpegOutput{std::move(run->out), std::move(run->err), run->exit_code};
}

namespace {

// The UTF-8 sequence at the start of `s`: its length when it is complete and valid; otherwise the
// length of the maximal invalid prefix that one U+FFFD replaces (the WHATWG rule).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

Utf8Sequence utf8_sequence(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, true};
    std::size_t want;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        want = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        want = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        want = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    for (; i < want && i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    return {i, i == want};
}

bool is_unicode_space(std::u32string_view::value_type c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

char32_t decode_one(std::string_view s, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (len == 1) return b0;
    char32_t c = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Sequence seq = utf8_sequence(bytes);
        out.append(seq.valid ? bytes.substr(0, seq.length) : std::string_view("\xEF\xBF\xBD"));
        bytes.remove_prefix(seq.length);
    }
    return out;
}

std::string ffmpeg_stderr_text(const std::vector<std::uint8_t>& bytes) {
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Walk characters: keep the first 4000, note where leading and trailing spaces lie.
    std::size_t pos = 0, chars = 0, first = std::string::npos, last_end = 0;
    while (pos < text.size() && chars < 4000) {
        const std::size_t n = utf8_sequence(std::string_view(text).substr(pos)).length;  // every sequence of text is valid by now
        const char32_t c = decode_one(std::string_view(text).substr(pos), n);
        if (!is_unicode_space(c)) {
            if (first == std::string::npos) first = pos;
            last_end = pos + n;
        }
        pos += n;
        ++chars;
    }
    if (first == std::string::npos) return {};
    return text.substr(first, last_end - first);
}

}  // namespace kestil::video
