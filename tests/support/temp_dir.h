// A fresh directory under /tmp for one test, removed afterwards by the process that made it. A
// child forked by a death test that ends with exit() runs the destructors of its copies too:
// those must leave the folder alone, or the fixtures that every later test of the binary shares
// would be gone.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestil::testing {

class TempDir {
public:
    TempDir() : owner_(::getpid()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestil-test-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    pid_t owner_;
    std::string path_;
};

}  // namespace kestil::testing
