// A temporary home for tests that move files to the Trash: HOME and XDG_DATA_HOME point into a
// fresh folder (restored afterwards), so the home trash is a test folder, and a mount table that
// shows the test's file system as a plain local one, whatever /tmp is on the machine.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/trash/trash_mover.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) ::setenv(name_, value_->c_str(), 1);
        else ::unsetenv(name_);
    }
    SavedEnv(const SavedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

class TrashHome {
public:
    TrashHome() : home_(std::filesystem::canonical(dir_.path()).string() + "/home") {
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    }

    const std::string& home() const { return home_; }
    std::string trash() const { return home_ + "/.local/share/Trash"; }
    std::string trashed(const std::string& name) const { return trash() + "/files/" + name; }
    std::string info(const std::string& name) const { return trash() + "/info/" + name + ".trashinfo"; }
    // Names in the trash's "files" folder, sorted.
    std::vector<std::string> trashed_names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(trash() + "/files", ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // A mount table in which the file system of the temporary folders is `type`, mounted at "/".
    platform::TrashSeams seams(const std::string& type = "ext4") const {
        struct stat st {};
        ::stat(home_.c_str(), &st);
        const std::string line = "40 1 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                                 " / / rw,relatime - " + type + " /dev/test rw\n";
        platform::TrashSeams s;
        s.read_mountinfo = [line] { return line; };
        return s;
    }

private:
    SavedEnv saved_home_{"HOME"};
    SavedEnv saved_data_{"XDG_DATA_HOME"};
    TempDir dir_;
    std::string home_;
};

}  // namespace kestil::testing
