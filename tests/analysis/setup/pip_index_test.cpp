// Whether pip may use a package index: only when the user names one.
#include <gtest/gtest.h>

#include <map>

#include "analysis/tags/setup/pip_index.h"
#include "analysis/tags/tag_files.h"
#include "tests/support/auto_tags/setup_rig.h"

using namespace kestil::tags;
using kestil::testing::TempDir;
using kestil::testing::write_file;

namespace {

// The returned function owns its map and answers nullopt for names not in it, so a case sees just
// the variables it lists and not those of the machine.
EnvLookup lookup(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// A missing PIP_NO_INDEX counts as false, and if there were several entries the first would
// decide.
bool no_index(const std::vector<kestil::platform::EnvChange>& env) {
    for (const auto& c : env)
        if (c.name == "PIP_NO_INDEX") return c.value == "1";
    return false;
}

}  // namespace

TEST(PipIndex, ConfigFilesInPipsOrder) {
    EXPECT_EQ(pip_config_files(lookup({{"HOME", "/home/u"}}), "/data/auto-tags/runtime"),
              (std::vector<std::string>{"/etc/xdg/pip/pip.conf", "/etc/pip.conf", "/home/u/.pip/pip.conf",
                                        "/home/u/.config/pip/pip.conf", "/data/auto-tags/runtime/pip.conf"}));
    // Each XDG_CONFIG_DIRS entry gives its own file, so "/a:/b" yields two, and XDG_CONFIG_HOME
    // replaces ~/.config. /etc/pip.conf and ~/.pip stay in place, and PIP_CONFIG_FILE is added
    // last, after the runtime's own file.
    EXPECT_EQ(pip_config_files(lookup({{"HOME", "/h"}, {"XDG_CONFIG_DIRS", "/a:/b"}, {"XDG_CONFIG_HOME", "/c"},
                                       {"PIP_CONFIG_FILE", "/d/pip.ini"}}),
                               "/r"),
              (std::vector<std::string>{"/a/pip/pip.conf", "/b/pip/pip.conf", "/etc/pip.conf", "/h/.pip/pip.conf",
                                        "/c/pip/pip.conf", "/r/pip.conf", "/d/pip.ini"}));
}

TEST(PipIndex, KeysThatNameAnIndex) {
    // Keys are compared in one spelling: "  Index_URL:" loses its indent, is lowered and gets a
    // hyphen, giving "index-url". Both "=" and ":" separate key and value. Commented lines do not
    // count, nor does find-links, which names no index.
    struct Case {
        const char* text;
        std::vector<std::string> keys;
    } cases[] = {
        {"[global]\ncert = /etc/ssl/certs/ca-certificates.crt\n", {}},
        {"[global]\nindex-url = https://mirror.example/simple\n", {"index-url"}},
        {"[install]\n  Index_URL: https://m/simple\r\n", {"index-url"}},
        {"[global]\nextra-index-url=https://x\nno-index = true\n", {"extra-index-url", "no-index"}},
        {"# index-url = https://x\n; no-index = 1\n", {}},
        {"[global]\nfind-links = /opt/wheels\ntimeout = 60\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pip_index_keys(c.text), c.keys) << c.text;
}

TEST(PipIndex, NoIndexUnlessTheUserNamesOne) {
    TempDir dir;
    const std::string cert_only = dir.file("cert.conf");
    write_file(cert_only, "[global]\ncert = /etc/ssl/certs/ca-certificates.crt\n");
    const std::string mirror = dir.file("mirror.conf");
    write_file(mirror, "[global]\nindex-url = https://mirror.example/simple\n");

    EXPECT_FALSE(user_configured_pip_index(lookup({}), {}));
    EXPECT_FALSE(user_configured_pip_index(lookup({{"PIP_FIND_LINKS", "/opt/wheels"}}), {cert_only}));
    // A missing file and a directory in the list are passed over as naming nothing; neither is an
    // error.
    EXPECT_FALSE(user_configured_pip_index(lookup({}), {dir.file("missing.conf"), dir.path()}));
    EXPECT_TRUE(user_configured_pip_index(lookup({}), {cert_only, mirror}));
    // PIP_NO_INDEX counts as the user's choice too, and the value "x" is enough for each of the
    // three.
    for (const char* var : {"PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_NO_INDEX"})
        EXPECT_TRUE(user_configured_pip_index(lookup({{var, "x"}}), {})) << var;

    // The one file no variable moves; a machine whose /etc/pip.conf names an index cannot show the default.
    if (auto global = kestil::tags::read_setup_text_or_none("/etc/pip.conf"); global && !pip_index_keys(*global).empty())
        GTEST_SKIP() << "/etc/pip.conf names a package index";
    // HOME and XDG_CONFIG_DIRS both point into the temporary directory, so the pip settings of
    // whoever runs the test cannot change the result.
    const auto plain = setup_step_environment(lookup({{"HOME", dir.path()}, {"XDG_CONFIG_DIRS", dir.path()}}),
                                              dir.file("runtime"));
    EXPECT_TRUE(no_index(plain));
    EXPECT_EQ(plain.front().name, "PYTHONUTF8");
    // With an index named in the runtime's own pip.conf the no-index entry goes away, and a single
    // change is left in the environment.
    write_file(dir.file("runtime/pip.conf"), "[global]\nindex-url = https://mirror.example/simple\n");
    const auto own = setup_step_environment(lookup({{"HOME", dir.path()}, {"XDG_CONFIG_DIRS", dir.path()}}),
                                            dir.file("runtime"));
    EXPECT_FALSE(no_index(own));
    EXPECT_EQ(own.size(), 1u);
    EXPECT_FALSE(no_index(setup_step_environment(lookup({{"PIP_INDEX_URL", "https://m"}}), dir.file("none"))));
}
