// The desktop opener against stand-ins: a file manager on a private D-Bus bus, a default
// application declared through XDG_DATA_HOME and mimeapps.list, and fake xdg-open programs.
#include "platform/desktop/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/platform/desktop/fake_file_manager.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

namespace fs = std::filesystem;
using kestil::testing::eventually;
using kestil::testing::FakeFileManager;
using kestil::testing::PrivateBus;
using kestil::testing::TempDir;
using kestil::testing::write_script;

// GLib reads the XDG variables once per process, so the fake desktop is set up before any test.
class FakeDesktop : public ::testing::Environment {
public:
    // One directory for the whole test program, created on first use, since the XDG variables
    // pointing into it are set only once.
    static TempDir& dir() {
        static TempDir d;
        return d;
    }
    // The viewer appends to this log and no test clears it. A second test that opens a file in the
    // viewer would change the exact contents expected here.
    static std::string opened_log() { return dir().file("opened.txt"); }

    // Creates the files first and sets the variables last. Removing the session bus address keeps
    // the user's real desktop out of the tests.
    void SetUp() override {
        const auto& root = dir().path();
        fs::create_directories(root + "/data/applications");
        fs::create_directories(root + "/config");
        fs::create_directories(root + "/empty");
        // The viewer writes its first argument as one line, which is how a test learns which file
        // was opened.
        const auto viewer = write_script(root + "/viewer", "printf '%s\\n' \"$1\" >> '" + opened_log() + "'\n");
        // "%f" is replaced by a local path, so the log holds plain paths and not URIs.
        std::ofstream(root + "/data/applications/kestil-test-viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" << viewer
            << " %f\nMimeType=image/jpeg;\nNoDisplay=true\n";
        // Makes the viewer the default for image/jpeg. The system-wide configuration directory is
        // an empty one, so no other association takes part.
        std::ofstream(root + "/config/mimeapps.list")
            << "[Default Applications]\nimage/jpeg=kestil-test-viewer.desktop\n";
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root + "/empty").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", "/usr/share", 1);  // the shared MIME database
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

// Registered while globals are initialised, before the tests run. Google Test takes ownership and
// deletes the object, so nothing here frees it.
[[maybe_unused]] ::testing::Environment* const kFakeDesktop = ::testing::AddGlobalTestEnvironment(new FakeDesktop);

// A file that does not exist gives an empty list, so a test can poll a log before anything has
// been written.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Opener : public ::testing::Test {
protected:
    // The members depend on their declaration order: dir comes first because the bus and
    // folder_uri are built from its path. In reverse, the daemon is stopped before dir is
    // destroyed.
    Opener() : bus(dir.path()) {
        // The space and the two Japanese characters make escaping visible: a plain path and its
        // URI cannot be confused.
        folder = dir.file("My Photos \u5199\u771f");
        fs::create_directories(folder);
        photo = folder + "/IMG 1.jpg";
        // The first bytes are those of a JPEG file, so the content agrees with the ".jpg" name
        // when the type is looked up.
        std::ofstream(photo, std::ios::binary) << "\xFF\xD8\xFF\xE0" << std::string(64, '\0');
        // Writes each argument on its own line. A path with spaces that was split on the way would
        // show up as several lines.
        fake_xdg_open = write_script(dir.file("xdg-open"), "printf '%s\\n' \"$@\" >> '" + dir.file("xdg.txt") + "'\n");
        failing_xdg_open = write_script(dir.file("xdg-open-fails"), "exit 3\n");
    }
    // Each test chooses its xdg-open here. With the failing one, success can only have come from
    // another route.
    std::unique_ptr<DesktopOpener> opener(const std::string& xdg_open) {
        DesktopOpenerConfig config;
        config.bus_address = bus.address();
        config.xdg_open = xdg_open;
        return make_desktop_opener(config);
    }

    TempDir dir;
    PrivateBus bus;
    std::string folder, photo, fake_xdg_open, failing_xdg_open;
    // The two characters are E5 86 99 and E7 9C 9F in UTF-8, each byte escaped as "%XX"; the
    // slashes stay as they are.
    const std::string folder_uri = "file://" + dir.path() + "/My%20Photos%20%E5%86%99%E7%9C%9F";
};

TEST_F(Opener, FoldersAndPropertiesReachTheFileManagerAsFileUris) {
    FakeFileManager manager(bus.address());
    auto o = opener(failing_xdg_open);
    ASSERT_TRUE(o->show_folder(folder).ok());
    ASSERT_TRUE(o->show_item_properties(photo).ok());
    auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "ShowFolders");
    EXPECT_EQ(calls[0].uris, std::vector<std::string>{folder_uri});
    EXPECT_EQ(calls[0].startup_id, "");
    EXPECT_EQ(calls[1].method, "ShowItemProperties");
    EXPECT_EQ(calls[1].uris, std::vector<std::string>{folder_uri + "/IMG%201.jpg"});
    EXPECT_FALSE(fs::exists(dir.file("xdg.txt")));
}

// The two calls differ on purpose: a refused folder still opens through xdg-open, while refused
// properties return the file manager's own message.
TEST_F(Opener, ARefusingFileManagerIsAnErrorForPropertiesAndFallsBackForFolders) {
    FakeFileManager manager(bus.address(), {"ShowItemProperties", "ShowFolders"});
    auto o = opener(fake_xdg_open);
    auto shown = o->show_item_properties(photo);
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "no properties window here");
    ASSERT_TRUE(o->show_folder(folder).ok());
    // xdg-open gets the plain path, where the file manager gets a URI.
    EXPECT_EQ(lines_of(dir.file("xdg.txt")), std::vector<std::string>{folder});
}

TEST_F(Opener, AFileIsRevealedThroughShowItemsElseItsFolderIsShown) {
    {
        // Lives in a block of its own, so that its name is free again when the refusing one starts
        // on the same bus.
        FakeFileManager manager(bus.address());
        auto o = opener(failing_xdg_open);
        ASSERT_TRUE(o->reveal_item(photo).ok());
        auto calls = manager.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "ShowItems");
        EXPECT_EQ(calls[0].uris, std::vector<std::string>{folder_uri + "/IMG%201.jpg"});
    }
    FakeFileManager refusing(bus.address(), {"ShowItems"});
    auto o = opener(failing_xdg_open);
    ASSERT_TRUE(o->reveal_item(photo).ok());
    auto calls = refusing.calls();
    // The first of the two calls is the refused ShowItems, which is recorded too; the second shows
    // the parent folder. xdg-open would have failed, so the success belongs to ShowFolders.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, "ShowFolders");
    EXPECT_EQ(calls[1].uris, std::vector<std::string>{folder_uri});
}

TEST_F(Opener, WithoutAFileManagerARevealedFileOpensItsFolderWithXdgOpen) {
    // The bus is running but nobody owns the file manager's name, so the call fails and the
    // fallback gets the folder, not the file.
    auto o = opener(fake_xdg_open);
    ASSERT_TRUE(o->reveal_item(photo).ok());
    EXPECT_EQ(lines_of(dir.file("xdg.txt")), std::vector<std::string>{folder});
}

TEST_F(Opener, WithoutAFileManagerFoldersGoToXdgOpen) {
    auto o = opener(fake_xdg_open);
    ASSERT_TRUE(o->show_folder(folder).ok());
    EXPECT_EQ(lines_of(dir.file("xdg.txt")), std::vector<std::string>{folder});
    // There is no fallback for properties, so even a working xdg-open does not turn this into a
    // success.
    EXPECT_FALSE(o->show_item_properties(photo).ok());

    auto failing = opener(failing_xdg_open);
    auto r = failing->show_folder(folder);
    ASSERT_FALSE(r.ok());
    // The exit code 3 of the failing script has to reach the message.
    EXPECT_NE(r.error().find("status 3"), std::string::npos) << r.error();
    // A program that cannot be started must be reported as well as one that starts and fails.
    auto missing = opener(dir.file("no-such-program"));
    EXPECT_FALSE(missing->show_folder(folder).ok());
}

TEST_F(Opener, AFileOpensInItsDefaultApplication) {
    auto o = opener(failing_xdg_open);
    ASSERT_TRUE(o->open_file(photo).ok());
    // open_file may return before the viewer has written its line, so the log is polled.
    ASSERT_TRUE(eventually([&] { return !lines_of(FakeDesktop::opened_log()).empty(); }));
    EXPECT_EQ(lines_of(FakeDesktop::opened_log()), std::vector<std::string>{photo});
}

TEST_F(Opener, AFileWithoutADefaultApplicationFallsBackThenFails) {
    const auto unknown = dir.file("notes.kestil-unknown");
    // The length is given because the fourth byte is NUL, where a C string would end. Neither the
    // bytes nor the extension point to a type with a default application.
    std::ofstream(unknown, std::ios::binary) << std::string("\x01\x02\x03\x00\x04", 5);
    ASSERT_TRUE(opener(fake_xdg_open)->open_file(unknown).ok());
    EXPECT_EQ(lines_of(dir.file("xdg.txt")), std::vector<std::string>{unknown});
    // With no default application and a failing xdg-open there is no route left, so the error has
    // to reach the caller.
    EXPECT_FALSE(opener(failing_xdg_open)->open_file(unknown).ok());
}

}  // namespace
}  // namespace kestil::platform
