// NTFS images for the fast-index tests: mkntfs makes an empty volume in a file, and the fixture
// tool (tests/support/ntfs_fixture) fills it through libntfs-3g from a script, without mounting
// it, and reports the files it made. Also small helpers to find and patch records in an image.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kestil::testing {

struct FixtureFile {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    std::uint64_t record = 0;
};

struct NtfsImage {
    std::string path;
    std::vector<FixtureFile> files;  // sorted by path
};

// One script line: fields joined by tabs.
inline std::string script_line(std::initializer_list<std::string> fields) {
    std::string line;
    for (const auto& f : fields) {
        if (!line.empty()) line += '\t';
        line += f;
    }
    return line + "\n";
}

// Runs `args` with standard input from `in` and standard output to `out` ("" for /dev/null).
inline bool run_with_files(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // mkntfs talks about geometry it cannot find in a file; a failing tool's words reach the
    // test's log through the .err file named in the failure.
    const std::string err_path = out.empty() ? "/dev/null" : out + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The library is not built with the sanitizers; its own leaks are none of ours.
    std::vector<std::string> env_text{"ASAN_OPTIONS=detect_leaks=0", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool mkntfs_available() { return access("/usr/sbin/mkntfs", X_OK) == 0 || access("/sbin/mkntfs", X_OK) == 0; }

inline std::vector<FixtureFile> parse_fixture_list(const std::string& text) {
    std::vector<FixtureFile> files;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        FixtureFile ff;
        std::string size, time, record;
        std::getline(f, ff.path, '\t');
        std::getline(f, size, '\t');
        std::getline(f, time, '\t');
        std::getline(f, record, '\t');
        ff.size = std::stoull(size);
        const auto dot = time.find('.');
        ff.sec = std::stoll(time.substr(0, dot));
        ff.nsec = std::stoll(time.substr(dot + 1));
        ff.record = std::stoull(record);
        files.push_back(ff);
    }
    return files;
}

// Runs the fixture tool on an existing image; the files this script made, or none on failure.
inline std::optional<std::vector<FixtureFile>> fill_ntfs_image(const std::string& path, const std::string& script) {
    const std::string script_path = path + ".script", list_path = path + ".list";
    std::ofstream(script_path, std::ios::binary | std::ios::trunc) << script;
    if (!run_with_files({KESTIL_NTFS_FIXTURE, path}, script_path, list_path)) return std::nullopt;
    std::ifstream list(list_path, std::ios::binary);
    std::stringstream text;
    text << list.rdbuf();
    return parse_fixture_list(text.str());
}

// An empty volume of `megabytes` at `path` filled from `script`; none when a tool fails.
inline std::optional<NtfsImage> make_ntfs_image(const std::string& path, unsigned megabytes, const std::string& script,
                                                const std::vector<std::string>& mkntfs_options = {}) {
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        if (truncate(path.c_str(), static_cast<off_t>(megabytes) << 20) != 0) return std::nullopt;
    }
    std::vector<std::string> mk{"mkntfs", "-F", "-q", "-f"};
    mk.insert(mk.end(), mkntfs_options.begin(), mkntfs_options.end());
    mk.push_back(path);
    if (!run_with_files(mk, "", "")) return std::nullopt;
    auto files = fill_ntfs_image(path, script);
    if (!files) return std::nullopt;
    return NtfsImage{path, *files};
}

inline std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestil::testing
