// Cross-thread window calls never hang once the event loop is gone.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/shell/shell_windows.h"
#include "platform/shell/virtual_windows.h"

namespace kestil::shell {
namespace {

TEST(ShellWindows, ACallQueuedBehindTheLoopsEndFailsInsteadOfWaiting) {
    PlainLoop loop;
    VirtualWindows backend;
    AppHooks hooks;
    CallRecord record;
    ShellWindows windows(loop, backend, hooks, record, {});

    std::promise<void> blocking_started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::thread loop_thread([&] { (void)loop.run(); });
    ASSERT_TRUE(loop.post([&, released] {
        blocking_started.set_value();
        released.wait();
    }));
    blocking_started.get_future().wait();

    // This call queues behind the blocking task; the loop then ends without running it.
    auto shown = std::async(std::launch::async, [&] { return windows.try_show("main"); });
    // Whether the call's task is queued yet or not, the loop ends first: quit is seen
    // as soon as the blocking task returns.
    loop.quit(0);
    release.set_value();
    loop_thread.join();
    Status s = shown.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "the event loop has ended");

    // After the end, calls fail at once.
    EXPECT_FALSE(windows.try_close("splash").ok());
    EXPECT_FALSE(windows.is_visible("splash"));
}

TEST(ShellWindows, ShutdownReleasesAWaitingFolderPicker) {
    PlainLoop loop;
    // A backend whose dialog never answers.
    struct SilentPicker : VirtualWindows {
        void pick_folder(const std::string&, const std::string&, std::function<void(FolderAnswer)> done) override {
            kept = std::move(done);
        }
        std::function<void(FolderAnswer)> kept;
    } backend;
    AppHooks hooks;
    CallRecord record;
    ShellWindows windows(loop, backend, hooks, record, {});
    std::thread loop_thread([&] { (void)loop.run(); });

    auto answer = std::async(std::launch::async, [&] { return windows.pick_folder("main", "t"); });
    // Wait until the dialog is up (the loop has run the request).
    auto dialog_up = [&] {
        std::promise<bool> up;
        if (!loop.post([&] { up.set_value(static_cast<bool>(backend.kept)); })) return false;
        return up.get_future().get();
    };
    while (!dialog_up()) std::this_thread::yield();
    windows.shutdown();
    FolderAnswer a = answer.get();
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "the event loop has ended");
    loop.quit(0);
    loop_thread.join();
}

}  // namespace
}  // namespace kestil::shell
