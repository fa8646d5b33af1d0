// A running shell for tests: the real server, router and window controller over
// virtual windows, its loop on a thread of its own, and a fake application.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app_context.h"
#include "platform/shell/event_loop.h"
#include "platform/shell/shell_core.h"
#include "platform/shell/virtual_windows.h"
#include "tests/platform/http_test_client.h"

namespace kestil::testing {

// Sets up a complete shell in the test process and gives tests short ways to call it over HTTP. A
// test constructs the harness, changes `hooks` or `server_options` if it needs to, calls `start()`
// and then sends requests, which carry the main window's token unless told otherwise. The default
// command handler notes each command it gets and chooses its reply by the command's name. The loop
// runs on its own thread, so the notes are shared under a mutex, and the destructor stops and
// joins everything.
inline const std::string kMainToken = "main-token-0123456789abcdef";
inline const std::string kSplashToken = "splash-token-0123456789abcdef";

struct SeenCommand {
    std::string window, name, args;
};

class ShellHarness {
public:
    explicit ShellHarness(bool test_mode = true, bool serve_mode = true) : test_mode_(test_mode), serve_mode_(serve_mode) {
        server_options.max_body_bytes = 64 * 1024;
        hooks.commands = [this](const std::string& w, const std::string& n, const std::string& a) {
            {
                // Held only for the note, since the test thread may read the list through `seen()`
                // while commands arrive.
                std::lock_guard<std::mutex> l(mutex_);
                seen_.push_back({w, n, a});
            }
            if (n == "whoami") return shell::CommandReply::json("\"" + w + "\"");
            // The length is given because the first byte is zero; built from the bare literal, the
            // string would be empty.
            if (n == "bytes") return shell::CommandReply::bytes(std::string("\x00\x01\xff", 3));
            if (n == "fail") return shell::CommandReply::error("it failed: \xc3\xbc");
            if (n == "nothing") return shell::CommandReply::json("");
            // Any other name echoes its arguments, so a test can see exactly what text reached the
            // handler.
            return shell::CommandReply::json(a);
        };
    }

    // Call after filling `hooks` (and `server_options`).
    void start() {
        shell::CoreOptions options;
        options.test_mode = test_mode_;
        options.serve_mode = serve_mode_;
        options.tokens.add(shell::kMainWindow, kMainToken);
        options.tokens.add(shell::kSplashWindow, kSplashToken);
        options.server = server_options;
        auto made = shell::ShellCore::create(options, hooks, loop, backend);
        ASSERT_TRUE(made.ok()) << made.error();
        core = std::move(made).value();
        // The promise is fulfilled when `run()` returns, which lets a test wait for the loop to
        // end and check its exit code.
        loop_thread = std::thread([this] { exit_code.set_value(loop.run()); });
        // Posting a task and waiting for it proves that the loop is turning before the core is
        // started. The task refers to this local promise, which is safe to do because the wait
        // keeps it in scope.
        std::promise<void> running;
        ASSERT_TRUE(loop.post([&] { running.set_value(); }));
        running.get_future().wait();
        ASSERT_TRUE(core->start().ok());
    }

    // The core is stopped first, while the loop still runs, and then the loop is told to quit and
    // its thread joined. Destroying a joinable `std::thread` would end the program. The two tests
    // cover a `start()` that failed early or was never called.
    ~ShellHarness() {
        if (core) core->stop();
        loop.quit(0);
        if (loop_thread.joinable()) loop_thread.join();
    }

    std::uint16_t port() const { return core->port(); }

    // An empty token adds no header at all, which is different from sending an empty one.
    HttpReply call(HttpCall c, const std::string& token = kMainToken) {
        if (!token.empty()) c.headers.emplace_back("X-Kestil-Token", token);
        return http_call(port(), c);
    }
    HttpReply post(const std::string& target, const std::string& body = "{}", const std::string& token = kMainToken) {
        return call({"POST", target, {}, body}, token);
    }
    HttpReply get(const std::string& target, const std::string& token = kMainToken) {
        return call({"GET", target, {}, ""}, token);
    }

    std::vector<SeenCommand> seen() {
        std::lock_guard<std::mutex> l(mutex_);
        return seen_;
    }

    shell::AppHooks hooks;
    shell::http::ServerOptions server_options;
    shell::PlainLoop loop;
    shell::VirtualWindows backend;
    // Declared after the loop and the back end it was created with, so it is destroyed before
    // them.
    std::unique_ptr<shell::ShellCore> core;
    std::thread loop_thread;
    std::promise<int> exit_code;

private:
    bool test_mode_;
    bool serve_mode_;
    std::mutex mutex_;
    std::vector<SeenCommand> seen_;
};

}  // namespace kestil::testing
