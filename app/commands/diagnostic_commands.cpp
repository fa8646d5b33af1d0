// The diagnostic and test-mode commands.
#include "app/commands/diagnostic_commands.h"

#include <unistd.h>

#include "app/commands/register.h"
#include "analysis/tags/setup/model_source.h"
#include "app/core/app_services.h"
#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "library/db.h"
#include "library/store/folders/folder_rows.h"

namespace kestil::app {

// Answers the page's diagnostic queries with JSON built through JsonWriter, and writes benchmark
// reports to a stream and a file. The configuration and the identity both get the roots through
// the state's load_roots callback but treat trouble differently: the configuration falls back to
// an empty list, the identity returns an error. Environment values arrive through an EnvLookup,
// and paths pass through utf8_lossy before they are written as JSON.
std::string sanitize_report_text(std::string_view text) {
    std::string clean = utf8_lossy(text);
    std::string out;
    out.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size();) {
        std::size_t next = i;
        next_code_point(clean, next);  // every sequence of clean is valid
        const std::size_t len = next - i;
        auto c = static_cast<unsigned char>(clean[i]);
        // Line feed and tab lie below 0x20 and are dropped without a substitute, so "a", line
        // feed, "b" becomes "ab".
        bool c0_or_del = len == 1 && (c < 0x20 || c == 0x7F);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F: C2 85 is dropped, while C2 A0, the
        // no-break space, stays. Testing len first keeps clean[i + 1] inside the sequence.
        bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(clean[i + 1]) < 0xA0;
        if (!c0_or_del && !c1) {
            // Only kept bytes count, and a character is taken whole or not at all: with 16383
            // bytes in out, a two-byte character would make 16385, over the limit of 16384, so the
            // loop ends there.
            if (out.size() + len > kMaxReportBytes) break;
            out.append(clean, i, len);
        }
        i += len;
    }
    return out;
}

namespace {

void write_model_source(JsonWriter& w, const EnvLookup& env) {
    const auto source = tags::model_source([&env](const char* name) { return env(name); });
    auto text_or_null = [](const std::string& text) {
        // An empty folder or host is handed over as nullopt, so the page can tell "none" from a
        // real text.
        return text.empty() ? std::nullopt : std::optional<std::string>(utf8_lossy(text));
    };
    w.key("auto_tag_model")
        .begin_object()
        .field("source", std::string_view(tags::model_source_name(source.kind)))
        .field("folder", text_or_null(source.folder))
        .field("host", text_or_null(source.host))
        .field("bytes", source.bytes)
        .end_object();
}

}  // namespace

std::string frontend_config_json(const AppState& state, const EnvLookup& env) {
    JsonWriter w;
    w.begin_object()
        .field("bench", state.bench)
        .field("interactive_throttle", state.interactive_throttle_enabled)
        .key("roots")
        .begin_array();
    // A missing callback and a failed load both leave the array empty, so the page still gets the
    // rest of its configuration.
    if (state.load_roots) {
        if (auto roots = state.load_roots(data_paths(state.data_dir)))
            for (const auto& r : *roots) w.string(utf8_lossy(r.path));
    }
    w.end_array();
    // The page disables what needs a command that this build answers with "not available".
    w.key("unavailable").begin_array();
    for (auto name : unavailable_commands()) w.string(name);
    w.end_array();
    write_model_source(w, env);
    w.end_object();
    return w.take();
}

void record_report(const AppState& state, std::string_view text, std::FILE* out) {
    if (!state.bench) return;
    // The line feed is added after the cleaning, which would otherwise remove it.
    std::string line = sanitize_report_text(text) + "\n";
    // The cleaning also drops NUL bytes, so fputs, which stops at the first NUL, prints the whole
    // line.
    std::fputs(("[report] " + line).c_str(), out);
    std::fflush(out);
    // Opening in append mode and closing for each report keeps earlier lines and leaves no handle
    // open between reports.
    if (std::FILE* f = std::fopen(state.report_file.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

namespace {

Result<std::vector<std::string>> folder_paths(const std::string& library_db) {
    auto conn = db::open_read_only(library_db);
    if (!conn) return err(conn.error().display());
    return store::folders::folder_paths(*conn);
}

// Unlike the paths, a value that is not valid UTF-8 is not repaired: it gives null, the same as an
// unset variable, so the reader never takes an altered value for the real one.
void env_text_or_null(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value && is_valid_utf8(*value))
        w.string(*value);
    else
        w.null();
}

}  // namespace

Result<std::string> test_library_identity_json(const AppState& state, const EnvLookup& env, std::uint32_t process_id) {
    // This test comes first because the test_root and media_root fields below dereference
    // test_paths.
    if (!state.test_paths) return err("test_library_identity is only available in test mode");
    const auto paths = data_paths(state.data_dir);
    if (!state.load_roots) return err("the roots cannot be read in this build");
    auto roots = state.load_roots(paths);
    if (!roots) return err(std::move(roots).error());
    // Roots and folders are both read before the writer starts, so a read failure returns an error
    // text and never a half-built object.
    auto folders = folder_paths(paths.library_db);
    if (!folders) return err(std::move(folders).error());

    JsonWriter w;
    w.begin_object()
        .field("process_id", static_cast<std::uint64_t>(process_id))
        .field("library_dir", utf8_lossy(state.data_dir))
        .key("registered_roots")
        .begin_array();
    for (const auto& r : *roots) w.string(utf8_lossy(r.path));
    w.end_array().key("folder_paths").begin_array();
    for (const auto& f : *folders) w.string(utf8_lossy(f));
    w.end_array()
        .field("test_root", utf8_lossy(state.test_paths->test_root))
        .field("media_root", utf8_lossy(state.test_paths->media_root));
    env_text_or_null(w, "webview2_user_data_folder", env("WEBVIEW2_USER_DATA_FOLDER"));
    env_text_or_null(w, "webview2_additional_browser_arguments", env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"));
    w.end_object();
    return w.take();
}

Status register_diagnostic_commands(CommandRegistry& registry) {
    // No lookup is passed, so the default process_env decides which model source the page is told
    // about.
    if (auto r = registry.add("config", [](CommandCall& call) { return json_reply(frontend_config_json(*call.state)); });
        !r)
        return r;
    if (auto r = registry.add("report",
                              [](CommandCall& call) {
                                  record_report(*call.state, call.args.text("text"), stdout);
                                  return null_reply();
                              });
        !r)
        return r;
    return registry.add("test_library_identity", [](CommandCall& call) {
        auto identity = test_library_identity_json(*call.state, process_env, static_cast<std::uint32_t>(::getpid()));
        return identity ? json_reply(std::move(identity).value()) : error_reply(std::move(identity).error());
    });
}

}  // namespace kestil::app
