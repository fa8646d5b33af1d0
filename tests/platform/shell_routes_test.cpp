// Routing of commands, window operations, events and protocols through the shell.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/shell/permissions.h"
#include "tests/platform/shell_harness.h"

namespace kestil::testing {
namespace {

// Sends requests to a running shell and checks which handler, window operation or hook they reach
// and what reply comes back. Commands under `/__invoke/` go to the harness's recording handler,
// and operations under `/__window/` act on virtual windows after a permission check for the window
// that the token names. Routes under `/__test/` queue folder answers and show the recorded calls.
// The closing and exit tests install hooks before `start()` and then follow the request through to
// the loop.
TEST(ShellRoutes, CommandsReachTheHandlerWithTheCallersWindow) {
    ShellHarness shell;
    shell.start();
    EXPECT_EQ(shell.post("/__invoke/whoami", "{}", kMainToken).body, "\"main\"");
    EXPECT_EQ(shell.post("/__invoke/whoami", "{}", kSplashToken).body, "\"splash\"");
    // Program commands are not gated by the permission set: the application checks the caller.
    EXPECT_EQ(shell.post("/__invoke/startup_ready", "{}", kSplashToken).status, 200);

    shell.post("/__invoke/set_star", R"({"ids":[1,2],"star":true})");
    auto seen = shell.seen();
    // Two `whoami` calls, `startup_ready` and `set_star` make four, so the last one is at index 3.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].window, "main");
    EXPECT_EQ(seen[3].name, "set_star");
    EXPECT_EQ(seen[3].args, R"({"ids":[1,2],"star":true})");
}

TEST(ShellRoutes, ReplyForms) {
    ShellHarness shell;
    shell.start();
    // `echo` has no case of its own in the harness, so it gets its arguments back; the non-ASCII
    // letter must survive the trip both ways.
    HttpReply json = shell.post("/__invoke/echo", R"({"a":"ü"})");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(json.body, R"({"a":"ü"})");

    HttpReply bytes = shell.post("/__invoke/bytes");
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.header("content-type"), "application/octet-stream");
    EXPECT_EQ(bytes.body, std::string("\x00\x01\xff", 3));

    // A command that reports an error is answered with 422 and its message as plain text, which
    // keeps it apart from the 400 of a malformed call.
    HttpReply error = shell.post("/__invoke/fail");
    EXPECT_EQ(error.status, 422);
    EXPECT_EQ(error.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(error.body, "it failed: \xc3\xbc");

    // The handler returned an empty JSON text, which is not valid JSON; the shell sends `null` so
    // that the client can still parse the body.
    HttpReply nothing = shell.post("/__invoke/nothing");
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.body, "null");

    // The handler echoes its arguments, so this shows that a missing body reaches it as an empty
    // object.
    HttpReply no_body = shell.call({"POST", "/__invoke/echo", {}, ""});
    EXPECT_EQ(no_body.body, "{}");
}

TEST(ShellRoutes, MalformedCallsAreRefusedBeforeTheHandler) {
    ShellHarness shell;
    shell.start();
    struct Case {
        HttpCall call;
        int status;
    };
    // Valid JSON is not enough: a list or a text is refused because arguments must be an object.
    // An encoded slash does not make a valid command name. A known path with the wrong method
    // gives 405, an unknown `/__` path 404.
    const std::vector<Case> cases = {
        {{"POST", "/__invoke/echo", {}, "[1,2]"}, 400},
        {{"POST", "/__invoke/echo", {}, "{not json"}, 400},
        {{"POST", "/__invoke/echo", {}, "\"text\""}, 400},
        {{"POST", "/__invoke/bad-name", {}, "{}"}, 400},
        {{"POST", "/__invoke/", {}, "{}"}, 400},
        {{"POST", "/__invoke/a%2Fb", {}, "{}"}, 400},
        {{"GET", "/__invoke/echo", {}, ""}, 405},
        {{"POST", "/__nothing/here", {}, "{}"}, 404},
        {{"DELETE", "/index.html", {}, ""}, 405},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell.call(c.call).status, c.status) << c.call.method << " " << c.call.target << " " << c.call.body;
    }
    EXPECT_TRUE(shell.seen().empty());
}

TEST(ShellRoutes, ShellOperationsFollowThePermissionSet) {
    ShellHarness shell;
    shell.start();
    struct Case {
        std::string op;
        std::string body;
        std::string token;
        int status;
        std::string reply;
    };
    // The rows share one shell and run in order: `is_maximized` is false, one toggle makes it
    // true, and the internal toggle flips it again. Moving a row changes what later ones should
    // see.
    const std::vector<Case> cases = {
        {"minimize", "{}", kMainToken, 200, "null"},
        {"minimize", "{}", kSplashToken, 403, "Command window.minimize not allowed by ACL"},
        {"is_maximized", "{}", kMainToken, 200, "false"},
        {"toggle_maximize", "{}", kMainToken, 200, "null"},
        {"is_maximized", "{}", kMainToken, 200, "true"},
        {"internal_toggle_maximize", "{}", kMainToken, 200, "null"},
        {"is_maximized", "{}", kSplashToken, 403, "Command window.is_maximized not allowed by ACL"},
        {"start_dragging", "{}", kMainToken, 200, "null"},
        {"start_dragging", "{}", kSplashToken, 403, "Command window.start_dragging not allowed by ACL"},
        // Showing or focusing a window is the back end's alone.
        {"show", "{}", kMainToken, 403, "Command window.show not allowed by ACL"},
        {"set_focus", "{}", kMainToken, 403, "Command window.set_focus not allowed by ACL"},
        {"pick_folder", "{}", kSplashToken, 403, "Command dialog.open not allowed by ACL"},
        {"open_url", R"({"url":"https://example.org/?q=a"})", kMainToken, 200, "\"browser\""},
        {"open_url", R"({"url":"https://example.org/"})", kSplashToken, 403, "Command opener.open_url not allowed by ACL"},
        {"open_url", R"({"url":"file:///etc/passwd"})", kMainToken, 403, "URL not allowed by the opener scope: file:///etc/passwd"},
        {"open_url", R"({"url":42})", kMainToken, 400, "url must be a text"},
        {"app_info", "{}", kMainToken, 200, R"({"name":"Kestil","version":"1.1.3","identifier":"dev.local.ormelavesk"})"},
    };
    for (const auto& c : cases) {
        HttpReply r = shell.post("/__window/" + c.op, c.body, c.token);
        EXPECT_EQ(r.status, c.status) << c.op << " " << r.body;
        EXPECT_EQ(r.body, c.reply) << c.op;
    }
    // The last recorded call is the first `open_url` row, although three more followed it. Refused
    // and malformed calls therefore leave no record, and neither does `app_info`.
    auto calls = shell.core->record().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, "open_url");
    EXPECT_EQ(calls.back().arg, "https://example.org/?q=a");
}

TEST(ShellRoutes, TheDesktopOpensAUrlItselfABrowserTabIsToldTo) {
    // With serve mode off the reply is `null`; in serve mode, as in the table above, it is
    // "browser", which leaves the opening to the page.
    ShellHarness desktop(true, false);
    desktop.start();
    HttpReply r = desktop.post("/__window/open_url", R"({"url":"https://example.org/"})", kMainToken);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "null");
}

TEST(ShellRoutes, OpenerScope) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://example.org", true},
        {"https://example.org/search?q=IMG_0001.JPG", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:someone@example.org", true},
        {"tel:+81312345678", true},
        {"file:///home/user/a.jpg", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"http:/example.org", false},
        {"https://", false},
        {"mailto:", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n", false},
        {"", false},
        {"smb://server/share", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(shell::opener_url_allowed(url), allowed) << url;
}

TEST(ShellRoutes, ClosingMainAsksTheApplicationFirst) {
    ShellHarness shell;
    // Atomic because the hooks run on another thread than the test, which changes and reads these
    // values between requests.
    std::atomic<bool> prevent{true};
    std::atomic<int> asked{0};
    shell.hooks.on_main_close_requested = [&] {
        ++asked;
        return prevent.load();
    };
    // False means "not prevented", so once the main window is gone the exit goes ahead.
    shell.hooks.on_exit_requested = [] { return false; };
    shell.start();
    // Asks the shell itself through its test route, so the answer is the window state after the
    // close request was handled.
    auto closed = [&] { return shell.get("/__test/windows").body.find(R"("main":{"exists":false)") != std::string::npos; };

    EXPECT_EQ(shell.post("/__window/close").status, 200);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_FALSE(closed());

    // The hook is asked again at each close request, so the earlier refusal does not stick: this
    // time the window goes.
    prevent = false;
    EXPECT_EQ(shell.post("/__window/close").status, 200);
    EXPECT_EQ(asked.load(), 2);
    // "main" gone: an exit request the application did not prevent ends the loop with 0.
    EXPECT_EQ(shell.exit_code.get_future().get(), 0);
}

TEST(ShellRoutes, AnExitRequestTheApplicationPreventsKeepsRunning) {
    ShellHarness shell;
    std::atomic<int> asked{0};
    shell.hooks.on_exit_requested = [&] {
        ++asked;
        return true;
    };
    shell.start();
    shell.core->windows().request_exit(0);
    // The request runs on the loop; a later call that also runs there sees its effect.
    EXPECT_TRUE(shell.core->windows().exists("main"));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(shell.post("/__invoke/whoami").status, 200);
}

TEST(ShellRoutes, FolderPickerAnswersComeFromTheTestQueue) {
    ShellHarness shell;
    shell.start();
    // Answers are used up in the order given: first the folder, then the null, which stands for a
    // cancelled picker.
    EXPECT_EQ(shell.post("/__test/folder-answers", R"({"answers":["/photos/2024",null]})").status, 200);
    EXPECT_EQ(shell.post("/__window/pick_folder", R"({"title":"Add folder"})").body, "\"/photos/2024\"");
    EXPECT_EQ(shell.post("/__window/pick_folder").body, "null");
    // Nothing queued: a cancelled picker rather than a dialog nobody answers.
    EXPECT_EQ(shell.post("/__window/pick_folder").body, "null");
    // An answer has to be a text or null; a number is refused.
    EXPECT_EQ(shell.post("/__test/folder-answers", R"({"answers":[1]})").status, 400);

    // The title from the request is recorded as the call's argument, which shows that it got as
    // far as the picker.
    HttpReply calls = shell.get("/__test/window-calls");
    EXPECT_NE(calls.body.find(R"({"window":"main","op":"pick_folder","arg":"Add folder"})"), std::string::npos) << calls.body;
}

TEST(ShellRoutes, TestRoutesExistOnlyInTestMode) {
    ShellHarness shell(/*test_mode=*/false);
    shell.start();
    EXPECT_EQ(shell.get("/__test/window-calls").status, 404);
    EXPECT_EQ(shell.post("/__test/folder-answers", R"({"answers":["/x"]})").status, 404);
    // Outside test mode a browser tab has no folder picker to offer.
    HttpReply r = shell.post("/__window/pick_folder");
    // 422 and not 404: the operation exists and the caller may use it, but it cannot be carried
    // out here.
    EXPECT_EQ(r.status, 422);
    EXPECT_NE(r.body.find("not available"), std::string::npos) << r.body;
}

TEST(ShellRoutes, ApplicationRevealThroughWindowControl) {
    ShellHarness shell;
    shell.start();
    // Goes through the interface that the application uses. The same showing and focusing are
    // refused to a page, even with the main window's token.
    shell::WindowControl* control = &shell.core->windows();
    EXPECT_FALSE(control->is_visible("main"));
    EXPECT_TRUE(control->is_visible("splash"));
    EXPECT_TRUE(control->try_show("main").ok());
    EXPECT_TRUE(control->try_set_focus("main").ok());
    EXPECT_TRUE(control->try_close("splash").ok());
    EXPECT_TRUE(control->is_visible("main"));
    EXPECT_FALSE(control->exists("splash"));
    // The splash window is already closed, so a second close must report an error that names it
    // and not pass silently.
    auto again = control->try_close("splash");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "window splash not found");
}

}  // namespace
}  // namespace kestil::testing
