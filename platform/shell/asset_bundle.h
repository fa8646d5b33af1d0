// The page's files embedded in the executable, each stored as a Brotli stream and
// decompressed when served. Looked up by exact path ("/index.html").
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::shell {

struct BundleFile {
    const char* path;
    std::size_t offset;    // of its Brotli stream in the blob
    std::size_t size;      // stored (compressed) size
    std::size_t raw_size;  // decoded size
};

struct BundleData {
    std::span<const BundleFile> files;
    const unsigned char* blob = nullptr;
    // "'sha256-<Base64>'" of every script file, ascending; ready for a content security policy.
    std::span<const char* const> script_digests;
};

// Defined by the generated source of the build.
BundleData embedded_bundle_data();

class AssetBundle {
public:
    explicit AssetBundle(BundleData data) : data_(data) {}
    static const AssetBundle& embedded();

    const BundleFile* find(std::string_view path) const;
    // The file's bytes; fails when the stream is damaged or decodes to another size.
    Result<std::string> read(const BundleFile& file) const;
    std::span<const BundleFile> files() const { return data_.files; }
    std::span<const char* const> script_digests() const { return data_.script_digests; }

private:
    BundleData data_;
};

std::string content_type_for(std::string_view path);

}  // namespace kestil::shell
