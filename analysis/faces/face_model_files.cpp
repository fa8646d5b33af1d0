// Finding and checking the face model files.
#include "analysis/faces/face_model_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/i18n.h"
#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::faces {
namespace {

namespace fs = std::filesystem;

// Picks the folder that holds the two models, checks that both files are there, and reads one
// together with its signature. The presence check looks only at the file type. Content is judged
// on reading, in the order size, emptiness, pointer text, ONNX structure, and any failure there is
// reported with the path and the reason.
constexpr std::string_view kLfsPointerStart = "version https://git-lfs.github.com/spec/";

bool is_regular_file(const std::string& path) {
    // The error_code overload does not throw; a path that cannot be examined counts as not being a
    // regular file.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

FaceError damaged(const std::string& path, const std::string& reason) {
    return FaceError::other(i18n::LocalText::of("face.model_damaged", {{"path", path}, {"reason", reason}}));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Counts the bytes as they arrive instead of asking for the size first, so a file that grows
// meanwhile still meets the limit. A file of exactly kMaxModelFileBytes passes.
Result<std::vector<std::uint8_t>> read_capped(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return err(platform::os_error_text(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n > 0) {
            if (bytes.size() + n > kMaxModelFileBytes)
                return err("larger than " + std::to_string(kMaxModelFileBytes) + " bytes");
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        // A short count means the end or an error, and ferror below tells which. A file of exactly
        // 65536 bytes takes a second read that returns 0.
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file.get())) return err(platform::os_error_text(errno ? errno : EIO));
    return bytes;
}

}  // namespace

FaceModelPaths face_model_paths(const std::string& assets_dir) {
    const std::string models = join_path(assets_dir, "models");
    std::error_code ec;
    // An error while looking for the directory gives false, and so the assets folder itself.
    const std::string dir = fs::is_directory(models, ec) ? models : assets_dir;
    return {dir, join_path(dir, kDetectorModelFile), join_path(dir, kRecognizerModelFile)};
}

Result<void, FaceError> check_face_model_files(const FaceModelPaths& paths) {
    for (const std::string* path : {&paths.detector, &paths.recognizer}) {
        if (!is_regular_file(*path))
            return face_err(FaceError::other(i18n::LocalText::of("face.runtime_file_missing", {{"path", *path}})));
    }
    return {};
}

FaceResult<CheckedModel> read_checked_model(const std::string& path) {
    auto bytes = read_capped(path);
    if (!bytes) return face_err(damaged(path, bytes.error()));
    if (bytes->empty()) return face_err(damaged(path, "the file is empty"));
    // The minimum keeps the view inside a file shorter than the pointer text; such a file compares
    // unequal and goes on to the signature check.
    const std::string_view head(reinterpret_cast<const char*>(bytes->data()),
                                std::min(bytes->size(), kLfsPointerStart.size()));
    if (head == kLfsPointerStart)
        return face_err(damaged(path, "a Git LFS pointer, not the model itself"));
    auto signature = read_onnx_signature(*bytes);
    if (!signature) return face_err(damaged(path, signature.error()));
    // The signature holds copies of its names, so it does not depend on the bytes moved out beside
    // it.
    return CheckedModel{path, std::move(bytes).value(), std::move(signature).value()};
}

}  // namespace kestil::faces
