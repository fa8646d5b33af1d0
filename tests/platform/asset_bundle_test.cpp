// The embedded page: every built file is in the bundle and decodes to the same bytes;
// the script digests match the scripts; the server serves what the bundle holds.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/shell/asset_bundle.h"
#include "tests/platform/shell_harness.h"

namespace kestil::testing {
namespace {

namespace fs = std::filesystem;

// Holds the embedded page against the build output on disk, which is the reference for every
// comparison except the damaged-stream test. built_files maps each request path to its file and
// read_file supplies the expected bytes; the tests then compare these with what the bundle
// decodes, with the script digests, and finally with what a running server sends. The page has to
// be built before the tests run, and the bundle must come from that same build, or contents and
// counts will differ.
const fs::path kPageDir = fs::path(KESTIL_SOURCE_DIR) / "ui" / "build";

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, not an
// error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keys have the form the bundle and the server use: ui/build/_app/version.json becomes
// "/_app/version.json". The directory iterator throws if the build directory does not exist.
std::map<std::string, fs::path> built_files() {
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(kPageDir)) {
        if (!e.is_regular_file()) continue;
        std::string key(1, '/');
        key += fs::relative(e.path(), kPageDir).generic_string();
        files[key] = e.path();
    }
    return files;
}

TEST(AssetBundle, EveryBuiltFileDecodesToItsBytes) {
    ASSERT_TRUE(fs::exists(kPageDir / "index.html")) << "the page is not built: run scripts/build.sh";
    const auto& bundle = shell::AssetBundle::embedded();
    const auto files = built_files();
    // Equal counts catch files that are only in the bundle; the loop below catches files that are
    // only on disk.
    EXPECT_EQ(bundle.files().size(), files.size());
    for (const auto& [path, on_disk] : files) {
        const shell::BundleFile* f = bundle.find(path);
        ASSERT_NE(f, nullptr) << path;
        auto bytes = bundle.read(*f);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, read_file(on_disk)) << path;
    }
    // These paths are named outright because the loop above would also pass if the build itself
    // had stopped producing them.
    for (const char* fixed : {"/index.html", "/splash.html", "/favicon.png", "/_app/version.json", "/ui/kestil-logo-blue.png"}) {
        EXPECT_NE(bundle.find(fixed), nullptr) << fixed;
    }
}

TEST(AssetBundle, ScriptDigestsNameEachScriptOnceInOrder) {
    // sodium_init returns 0 the first time and 1 when the library is already initialised; only a
    // negative value is a failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    // A multiset keeps repeats, so two scripts with the same content must give two digests.
    std::multiset<std::string> expected;
    for (const auto& [path, on_disk] : built_files()) {
        if (!path.ends_with(".js")) continue;
        std::string raw = read_file(on_disk);
        unsigned char hash[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
        // The length macro includes the closing NUL, which is why the buffer can be turned into a
        // std::string directly.
        char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
        expected.insert("'sha256-" + std::string(b64) + "'");
    }
    const auto digests = shell::AssetBundle::embedded().script_digests();
    // Without this, a build with no scripts would match an empty digest list and the test would
    // pass without checking anything.
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> got(digests.begin(), digests.end());
    // The order is checked on the list as delivered, because the multiset comparison below sorts
    // both sides and would hide a wrong order.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), expected);
    // A 32-byte hash is 44 characters in base64; the opening quote with "sha256-" adds 8 and the
    // closing quote 1, giving 53.
    for (const auto& d : got) EXPECT_EQ(d.size(), 53u) << d;
}

TEST(AssetBundle, DamagedStreamIsAnErrorNotGarbage) {
    static const unsigned char blob[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
    static const shell::BundleFile files[] = {{"/x.js", 0, sizeof blob, 10}};
    shell::AssetBundle bundle(shell::BundleData{files, blob, {}});
    auto r = bundle.read(files[0]);
    ASSERT_FALSE(r.ok());
    // The message names the embedded path, so a failure can be traced to one file.
    EXPECT_EQ(r.error(), "embedded file /x.js cannot be decoded");
    EXPECT_EQ(bundle.find("/y.js"), nullptr);
}

TEST(AssetBundle, ServedOverTheTransport) {
    ASSERT_TRUE(fs::exists(kPageDir / "index.html"));
    ShellHarness shell;
    shell.start();
    HttpReply root = shell.get("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(root.body, read_file(kPageDir / "index.html"));
    // The root and the explicit name have to give the same page.
    EXPECT_EQ(shell.get("/index.html").body, root.body);

    HttpReply splash = shell.get("/splash.html");
    EXPECT_EQ(splash.body, read_file(kPageDir / "splash.html"));
    HttpReply logo = shell.get("/ui/kestil-logo-blue.png");
    EXPECT_EQ(logo.header("content-type"), "image/png");
    EXPECT_EQ(logo.body, read_file(kPageDir / "ui" / "kestil-logo-blue.png"));
    // The version file keeps its name from build to build, so a browser must ask again before it
    // reuses a stored copy.
    EXPECT_EQ(shell.get("/_app/version.json").header("cache-control"), "no-cache");

    for (const auto& [path, on_disk] : built_files()) {
        if (!path.starts_with("/_app/immutable/")) continue;
        HttpReply r = shell.get(path);
        EXPECT_EQ(r.body, read_file(on_disk)) << path;
        // 31536000 seconds is 365 days. Only paths below /_app/immutable/ are held to this header.
        EXPECT_EQ(r.header("cache-control"), "public, max-age=31536000, immutable") << path;
    }

    // Near misses, a directory and an encoded ".." all have to give 404; falling back to the index
    // page would fail here.
    for (const char* unknown : {"/nope.html", "/index.htm", "/fonts/none.woff2", "/ui/", "/%2e%2e/etc/passwd"}) {
        EXPECT_EQ(shell.get(unknown).status, 404) << unknown;
    }

    // HEAD is written out by hand, with the Host and token headers spelled out. "Connection:
    // close" asks the server to end the connection after its answer, so there is an end to read up
    // to.
    RawConnection c(shell.port());
    ASSERT_TRUE(c.send("HEAD /splash.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell.port()) +
                       "\r\nX-Kestil-Token: " + kMainToken + "\r\nConnection: close\r\n\r\n"));
    HttpReply head = parse_reply(c.read_all());
    EXPECT_EQ(head.status, 200);
    // The reply to HEAD announces the length that GET would send, while the body itself stays
    // empty.
    EXPECT_EQ(head.header("content-length"), std::to_string(splash.body.size()));
    EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace kestil::testing
