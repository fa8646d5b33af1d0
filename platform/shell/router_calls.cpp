// The routes that carry calls: program commands, the page's shell operations and the
// test-mode helpers.
#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "platform/shell/app_context.h"
#include "platform/shell/json_depth.h"
#include "platform/shell/permissions.h"
#include "platform/shell/router.h"

namespace kestil::shell {

namespace {

// Carries out program commands, window operations and test helpers once authorize has demanded a
// header token. Bodies are read through body_object, so the code after it can rely on a JSON
// object of bounded depth. Success is answered with 200 as JSON or raw bytes, malformed input with
// 400, and an operation that ran and failed with 422 and its own error text. The hooks, windows
// and record pointers may be null, and each is tested before use.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The body as a JSON object; an empty body counts as {}. The nesting is checked before
// parsing, so no deeper value is ever built.
Result<nlohmann::json> body_object(const std::string& body) {
    // Lets operations without arguments be called with no body at all.
    if (body.empty()) return nlohmann::json::object();
    // The outer object is itself level one, so 63 further levels fit inside it and the 65th open
    // bracket is refused.
    if (!json_nesting_within(body, kMaxJsonDepth)) {
        return err("the request body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    // The last argument turns exceptions off: bad text gives a discarded value, which must be
    // tested before the result is used.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return err("the request body is not valid JSON");
    // Valid JSON such as [1,2] stops here, because the callers look up members by key.
    if (!parsed.is_object()) return err("the request body must be a JSON object");
    return parsed;
}

http::Response json_reply(std::string json) {
    http::Response r;
    // An empty text is not valid JSON, so it is sent as null and the page can parse every reply
    // built here.
    r.body = json.empty() ? "null" : std::move(json);
    r.set_header("Content-Type", "application/json; charset=utf-8");
    r.set_header("Cache-Control", "no-store");
    return r;
}

http::Response failure(int status, std::string text) {
    auto r = http::Response::text(status, std::move(text));
    r.set_header("Cache-Control", "no-store");
    return r;
}

// For operations that return no value: success is a JSON null, failure the operation's own text.
http::Response status_reply(const Status& s) { return s ? json_reply("null") : failure(422, s.error()); }

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

}  // namespace

http::Response Router::invoke(const http::Request& req, const Caller& caller, std::string_view name) {
    if (!valid_name(name)) return failure(400, "invalid command name");
    // The parsed value serves only as a check. The handler gets the body text as it was sent, or
    // "{}" when it was empty, and does its own reading.
    auto args = body_object(req.body);
    if (!args) return failure(400, args.error());
    if (!p_.hooks || !p_.hooks->commands) return failure(500, "no command handler is registered");
    CommandReply reply = p_.hooks->commands(caller.window.value_or(""), std::string(name), req.body.empty() ? "{}" : req.body);
    switch (reply.kind) {
        case CommandReply::Kind::Json:
            return json_reply(std::move(reply.body));
        case CommandReply::Kind::Bytes: {
            http::Response r;
            r.body = std::move(reply.body);
            r.set_header("Content-Type", "application/octet-stream");
            r.set_header("Cache-Control", "no-store");
            return r;
        }
        // Leaves the switch for the 422 below, which would also answer a kind not listed here.
        case CommandReply::Kind::Error:
            break;
    }
    return failure(422, std::move(reply.body));
}

http::Response Router::window_op(const http::Request& req, const Caller& caller, std::string_view segment) {
    if (!valid_name(segment)) return failure(400, "invalid operation name");
    // A valid segment has no dot, so it cannot spell out an operation such as "event.listen"; it
    // can only reach the three mapped names or something under "window.".
    const std::string op = window_route_operation(segment);
    const std::string w = caller.window.value_or("");
    // Comes before the body is parsed, so a window without the grant learns nothing about its
    // arguments. An unknown segment such as "foo" becomes "window.foo" and ends here with 403, not
    // 404.
    if (!acl_allows(op, w)) return failure(403, acl_refusal_text(op));
    auto args = body_object(req.body);
    if (!args) return failure(400, args.error());
    auto* windows = p_.windows;
    // Application information needs no window, so it is still answered when there are none.
    // Everything past the next block may use the pointer freely.
    if (!windows && op != "app.info") return failure(503, "windows are not available");

    if (op == "app.info") {
        const auto& id = app_identity();
        JsonWriter j;
        j.begin_object().field("name", id.product_name).field("version", id.version).field("identifier", id.identifier).end_object();
        return json_reply(j.take());
    }
    if (op == "window.minimize") return status_reply(windows->minimize(w));
    // Both names have the same effect but are granted separately in the table.
    if (op == "window.toggle_maximize" || op == "window.internal_toggle_maximize") return status_reply(windows->toggle_maximize(w));
    if (op == "window.start_dragging") return status_reply(windows->start_dragging(w));
    if (op == "window.close") return status_reply(windows->request_close(w));
    if (op == "window.is_maximized") {
        auto m = windows->is_maximized(w);
        if (!m) return failure(422, m.error());
        return json_reply(*m ? "true" : "false");
    }
    if (op == "dialog.open") {
        std::string title;
        // The title is optional. Looking it up with [] would insert a null when it is absent, and
        // the type test would then refuse a call that merely left it out.
        if (args->contains("title")) {
            if (!(*args)["title"].is_string()) return failure(400, "title must be a text");
            title = (*args)["title"].get<std::string>();
        }
        auto answer = windows->pick_folder(w, title);
        if (!answer) return failure(422, answer.error());
        // Two layers are unwrapped: the outer one says whether the picker worked, the inner one
        // whether it gave a folder. An empty inner value is a normal answer and is sent as null,
        // not as an error.
        return json_reply(*answer ? json_string(**answer) : "null");
    }
    if (op == "opener.open_url") {
        if (!args->contains("url") || !(*args)["url"].is_string()) return failure(400, "url must be a text");
        std::string url = (*args)["url"].get<std::string>();
        // Must precede open_url and the "browser" reply, since in that case the page opens the URL
        // itself on the strength of this check.
        if (!opener_url_allowed(url)) return failure(403, "URL not allowed by the opener scope: " + url);
        auto opened = windows->open_url(w, url);
        if (!opened) return failure(422, opened.error());
        // A browser tab is told to open the (allowed) URL itself: "browser"; the desktop did: null.
        return json_reply(windows->serving_browser() ? "\"browser\"" : "null");
    }
    // Granted but not offered by this shell.
    return failure(404, "unknown operation " + op);
}

// Reached only in test mode, which route checks first. Name and method are matched together, so a
// known name with the wrong method gets 404, not 405.
http::Response Router::test_route(const http::Request& req, std::string_view what) {
    if (what == "window-calls" && req.method == "GET") {
        return json_reply(p_.record ? p_.record->calls_json() : "[]");
    }
    if (what == "windows" && req.method == "GET") {
        JsonWriter j;
        j.begin_object();
        for (const auto& rec : window_records()) {
            // Every recorded window is listed, even one that does not exist now, which shows as
            // false for both fields. Visibility is asked only of a window that exists.
            bool exists = p_.windows && p_.windows->exists(rec.label);
            bool visible = exists && p_.windows->is_visible(rec.label);
            j.key(rec.label).begin_object().field("exists", exists).field("visible", visible).end_object();
        }
        j.end_object();
        return json_reply(j.take());
    }
    if (what == "folder-answers" && req.method == "POST") {
        auto args = body_object(req.body);
        if (!args) return failure(400, args.error());
        auto it = args->find("answers");
        if (it == args->end() || !it->is_array()) return failure(400, "answers must be a list of paths or nulls");
        // The answers are collected in full before they are queued, so one bad element refuses the
        // request and leaves the queue as it was. Order is kept and a null becomes an empty entry:
        // ["/a", null] queues "/a" and then no folder.
        std::vector<std::optional<std::string>> answers;
        for (const auto& a : *it) {
            if (a.is_null()) answers.emplace_back();
            else if (a.is_string()) answers.emplace_back(a.get<std::string>());
            else return failure(400, "answers must be a list of paths or nulls");
        }
        if (p_.record) p_.record->queue_folder_answers(std::move(answers));
        return json_reply("null");
    }
    if (what == "eval" && req.method == "POST") {
        auto args = body_object(req.body);
        if (!args) return failure(400, args.error());
        auto script = args->find("script");
        if (script == args->end() || !script->is_string()) return failure(400, "script must be a text");
        std::string window = kMainWindow;
        // A window that is absent or not a text leaves the main window as the target.
        if (auto w = args->find("window"); w != args->end() && w->is_string()) window = w->get<std::string>();
        if (!p_.windows) return failure(503, "windows are not available");
        auto value = p_.windows->evaluate_script(window, script->get<std::string>());
        if (!value) return failure(422, value.error());
        // The script's value is sent as it stands under a JSON content type, so evaluate_script
        // has to return JSON text.
        return json_reply(*value);
    }
    return failure(404, "not found");
}

}  // namespace kestil::shell
