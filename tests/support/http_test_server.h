// A local HTTP(S) server for tests (tests/support/http_test_server.py, run by Debian's
// python3) and a throw-away certificate authority made with the openssl program.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process/child_process.h"

// Creates a short-lived certificate authority with openssl and runs a Python HTTP(S) server as a
// child process. After the start, test and server talk through two files: set_routes replaces the
// routes, and requests() reads the log. The constructor returns once the child has printed its
// port, and the destructor kills the child. For https, make_test_ca has to run first, as its
// result is handed to the constructor.
extern char** environ;

namespace kestil::testing {

// The strings are file paths, not the PEM text itself.
struct TestCa {
    std::string ca_cert;      // PEM of the authority, for the client's trust store
    std::string server_cert;  // PEM of the server, issued by the authority
    std::string server_key;
};

// Throws with openssl's error output when it exits non-zero, or with the launch error when it did
// not run at all.
inline void run_openssl(const std::vector<std::string>& args) {
    auto run = platform::run_process({"/usr/bin/openssl", args}, {});
    if (!run || run->exit_code != 0)
        throw std::runtime_error("openssl failed: " +
                                 (run ? std::string(run->err.begin(), run->err.end()) : run.error()));
}

// A new authority and a server certificate for `hosts` (names, and 127.0.0.1), in `dir`.
inline TestCa make_test_ca(const std::string& dir, const std::vector<std::string>& hosts) {
    TestCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    const std::string ca_key = dir + "/ca.key";
    const std::string csr = dir + "/server.csr";
    const std::string ext = dir + "/server.ext";
    std::string san = "subjectAltName=IP:127.0.0.1";
    for (const auto& h : hosts) san += ",DNS:" + h;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // The three calls depend on their order: the last one signs the request with the authority's
    // certificate and key, which the first two must have written. -nodes leaves the keys without a
    // passphrase, so nothing prompts.
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 ca_key, "-out", ca.ca_cert, "-days", "2", "-subj", "/CN=Kestil Test CA"});
    // hosts must not be empty, because its first name becomes the subject.
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 ca.server_key, "-out", csr, "-subj", "/CN=" + hosts.front()});
    run_openssl({"x509", "-req", "-in", csr, "-CA", ca.ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
                 ca.server_cert, "-days", "2", "-extfile", ext});
    return ca;
}

class TestHttpServer {
public:
    // Plain http without `ca`, https with the authority's server certificate otherwise.
    // Its routes and request log live in `dir`, made when missing.
    TestHttpServer(const std::string& dir, const std::optional<TestCa>& ca)
        : routes_(dir + "/routes.json"), log_(dir + "/requests.log") {
        ::mkdir(dir.c_str(), 0700);
        // Comes before the spawn so that the routes file is there when the server starts; it needs
        // the directory made just above.
        set_routes(nlohmann::json::object());
        std::vector<std::string> args{"/usr/bin/python3", std::string(KESTIL_SOURCE_DIR) + "/tests/support/http_test_server.py",
                                      routes_, log_};
        if (ca) {
            args.push_back(ca->server_cert);
            args.push_back(ca->server_key);
        }
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, over which it reports its port.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        // Points into args, which must not grow or change from here until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start the test server");
        FILE* f = ::fdopen(out[0], "r");
        // Blocks until the child prints a line or ends. The parent's copy of the write end is
        // closed by now, so a child that dies early yields end of file instead of a hang. "PORT
        // 40123" sets port_ to 40123.
        char line[64] = {};
        if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %hu", &port_) != 1)
            throw std::runtime_error("the test server did not start");
        std::fclose(f);
    }
    // The wait after the kill reaps the child, so no zombie is left behind.
    ~TestHttpServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same process a second time.
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Writes a sibling file and renames it over the old one. The rename is atomic, so a reader
    // sees either the old routes or the new ones, never half a file.
    void set_routes(const nlohmann::json& routes) {
        const std::string tmp = routes_ + ".tmp";
        std::ofstream(tmp) << routes.dump();
        std::rename(tmp.c_str(), routes_.c_str());
    }

    // One entry per request received so far: {"path", "headers"}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        // Opened afresh on each call; a log that does not exist yet gives an empty list.
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    void clear_requests() { std::ofstream(log_, std::ios::trunc); }

private:
    std::string routes_;
    std::string log_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kestil::testing
