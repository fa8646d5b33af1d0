// Build-time tool: packs the built page (ui/build) into the executable's asset bundle.
// Writes one blob of Brotli streams and a C++ source with the path table, the script
// digests ('sha256-…' of every .js file, sorted) and an .incbin of the blob.
//   kestil_asset_pack <page dir> <out.cpp> <out.bin>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
    std::string path;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t raw_size = 0;
};

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string brotli(const std::string& raw, const std::string& path) {
    BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
    if (path.ends_with(".woff2")) mode = BROTLI_MODE_FONT;
    else if (path.ends_with(".html") || path.ends_with(".js") || path.ends_with(".css") || path.ends_with(".json") ||
             path.ends_with(".txt") || path.ends_with(".svg"))
        mode = BROTLI_MODE_TEXT;
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string script_digest(const std::string& raw) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string asm_path(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += "\\\\\\";
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestil_asset_pack <page dir> <out.cpp> <out.bin>\n");
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "kestil_asset_pack: libsodium failed to initialise\n");
        return 1;
    }
    const fs::path root = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path out_bin = fs::absolute(argv[3]);

    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file(ec)) files.push_back(it->path());
        }
        if (ec) {
            std::fprintf(stderr, "kestil_asset_pack: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "kestil_asset_pack: warning: %s does not exist; the page is not built, the bundle is empty\n",
                     root.c_str());
    }
    std::sort(files.begin(), files.end());

    std::string blob;
    std::vector<Packed> packed;
    std::vector<std::string> digests;
    for (const auto& f : files) {
        std::string raw;
        if (!read_file(f, raw)) {
            std::fprintf(stderr, "kestil_asset_pack: cannot read %s\n", f.c_str());
            return 1;
        }
        Packed p;
        p.path = "/" + fs::relative(f, root).generic_string();
        std::string stream = brotli(raw, p.path);
        if (stream.empty() && !raw.empty()) {
            std::fprintf(stderr, "kestil_asset_pack: Brotli failed for %s\n", f.c_str());
            return 1;
        }
        p.offset = blob.size();
        p.size = stream.size();
        p.raw_size = raw.size();
        blob += stream;
        packed.push_back(p);
        if (p.path.ends_with(".js")) digests.push_back(script_digest(raw));
    }
    std::sort(digests.begin(), digests.end());

    unsigned char blob_hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(blob_hash, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    char blob_hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(blob_hex, sizeof blob_hex, blob_hash, sizeof blob_hash);

    std::ostringstream cpp;
    cpp << "// Generated by kestil_asset_pack from the built page; do not edit.\n"
        << "#include \"platform/shell/asset_bundle.h\"\n\n"
        << "// The blob's digest is part of this text so a cached object never outlives a changed blob.\n"
        << "extern \"C\" const char kestil_bundle_blob_digest[] = \"" << blob_hex << "\";\n"
        << "__asm__(\".section .rodata.kestil_bundle,\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".globl kestil_bundle_blob\\n\"\n"
        << "        \".hidden kestil_bundle_blob\\n\"\n"
        << "        \"kestil_bundle_blob:\\n\"\n"
        << "        \".incbin \\\"" << asm_path(out_bin.string()) << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n"
        << "extern \"C\" const unsigned char kestil_bundle_blob[];\n\n"
        << "namespace kestil::shell {\n\n"
        << "BundleData embedded_bundle_data() {\n";
    if (packed.empty()) {
        cpp << "    return BundleData{{}, kestil_bundle_blob, {}};\n";
    } else {
        cpp << "    static const BundleFile files[] = {\n";
        for (const auto& p : packed) {
            cpp << "        {" << cpp_string(p.path) << ", " << p.offset << "u, " << p.size << "u, " << p.raw_size << "u},\n";
        }
        cpp << "    };\n";
        if (digests.empty()) {
            cpp << "    return BundleData{files, kestil_bundle_blob, {}};\n";
        } else {
            cpp << "    static const char* const digests[] = {\n";
            for (const auto& d : digests) cpp << "        " << cpp_string(d) << ",\n";
            cpp << "    };\n"
                << "    return BundleData{files, kestil_bundle_blob, digests};\n";
        }
    }
    cpp << "}\n\n}  // namespace kestil::shell\n";

    if (!write_file(out_bin, blob) || !write_file(out_cpp, cpp.str())) {
        std::fprintf(stderr, "kestil_asset_pack: cannot write the outputs\n");
        return 1;
    }
    std::printf("kestil_asset_pack: %zu files, %zu bytes packed\n", packed.size(), blob.size());
    return 0;
}
