// Whole-file reads of sidecars and their JSON parse.
#include "indexer/sidecar/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::sidecar {

namespace {

// Loads a file as checked UTF-8 text and parses such text as JSON, handing failures back as
// values. The two steps are separate calls, so text from elsewhere can be parsed as well. The
// parse step does not strip a byte-order mark itself; that happens during the read.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

SidecarError io_error(int errnum) {
    return SidecarError{platform::os_error_text(errnum), std::nullopt, errnum == ENOENT};
}

}  // namespace

SidecarResult<std::string> read_sidecar_text(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(io_error(errno));
    std::string bytes;
    struct stat st {};
    // The size is only a reservation hint: the loop reads until end of file, so a file that grows
    // meanwhile, or a failed fstat, does no harm.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(io_error(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    // Only one mark is dropped; a second one would stay in the text.
    if (std::string_view(bytes).starts_with(kBom)) bytes.erase(0, kBom.size());
    if (!is_valid_utf8(bytes)) return err(plain_error(kInvalidUtf8Text));
    return bytes;
}

Result<nlohmann::json> parse_sidecar_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // The parser reports bad input by throwing, and the exception ends here.
        return err(std::string(e.what()));
    }
}

}  // namespace kestil::sidecar
