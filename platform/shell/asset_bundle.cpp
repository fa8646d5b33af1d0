// Lookup and Brotli decoding of the embedded page files.
#include "platform/shell/asset_bundle.h"

#include <brotli/decode.h>

#include <cstdint>

namespace kestil::shell {

const AssetBundle& AssetBundle::embedded() {
    // Built on the first call and kept until the program ends, so pointers from find on this
    // bundle stay usable.
    static const AssetBundle bundle(embedded_bundle_data());
    return bundle;
}

// Compares the whole path, case included, and resolves nothing: "/" does not find "/index.html".
// An unknown path gives null.
const BundleFile* AssetBundle::find(std::string_view path) const {
    for (const auto& f : data_.files) {
        if (path == f.path) return &f;
    }
    return nullptr;
}

Result<std::string> AssetBundle::read(const BundleFile& file) const {
    std::string out(file.raw_size, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t decoded = file.raw_size;
    auto rc = BrotliDecoderDecompress(file.size, data_.blob + file.offset, &decoded,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream that needs more than raw_size bytes fails in the decoder; one that ends short is
    // caught by the size comparison.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.raw_size) {
        return err(std::string("embedded file ") + file.path + " cannot be decoded");
    }
    return out;
}

std::string content_type_for(std::string_view path) {
    struct Entry {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Entry table[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
    };
    // Each extension includes its dot, so the order does not matter: "/a.mjs" does not end with
    // ".js". Case counts, so "/A.PNG" falls through to the generic type.
    for (const auto& e : table) {
        if (path.ends_with(e.ext)) return std::string(e.type);
    }
    return "application/octet-stream";
}

}  // namespace kestil::shell
