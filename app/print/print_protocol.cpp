// Reading print addresses and answering them.
#include "app/print/print_protocol.h"

#include <algorithm>
#include <exception>

#include "app/core/app_state.h"
#include "common/decimal_text.h"
#include "library/db.h"

namespace kestil::app {

namespace {

// Turns a print address into a render request, and the rendered JPEG or its failure into a shell
// response. For each request the handler fetches the print options, read_print_request fills the
// request from them and lets the query pieces overwrite it, and serve_print_image renders it.
// Parsing refuses nothing: unreadable parts fall back to a fixed number or to false, so a bad
// address can first fail in the renderer.
bool flag_value(std::string_view value) { return value == "1"; }

std::uint32_t target_value(std::string_view value) {
    const auto number = parse_decimal_u32(value);
    if (!number) return edit::kPrintDefaultTarget;
    return std::clamp<std::uint32_t>(*number, 1, edit::kPrintLargestSide);
}

void apply_query_piece(edit::PrintRequest& request, std::string_view piece) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (key == "l8") request.lanczos8 = flag_value(value);
    else if (key == "full") request.full = flag_value(value);
    else if (key == "target") request.target = target_value(value);
    else if (key == "preview") request.preview = flag_value(value);
}

shell::ProtocolResponse failure(std::string text) {
    shell::ProtocolResponse r;
    r.status = 422;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = std::move(text);
    return r;
}

}  // namespace

std::int64_t print_media_id(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return parse_decimal_i64(path).value_or(-1);
}

edit::PrintRequest read_print_request(std::string_view path, std::string_view query, const PrintOptions& options) {
    edit::PrintRequest request;
    // The options go in before the query is read, so a piece in the address wins over them. No
    // query key sets high_quality_preview, so it comes from the options alone.
    request.media_id = print_media_id(path);
    request.high_quality_preview = options.high_quality_preview;
    request.full = options.full_resolution;
    request.lanczos8 = options.lanczos8;
    // With "target=0&l8=1" the "&" is at 8: "target=0" is applied, nine characters are dropped and
    // "l8=1" remains. The last piece has no "&" and ends the loop after it is applied; an empty
    // query is one empty piece, which is skipped.
    while (true) {
        const auto amp = query.find('&');
        apply_query_piece(request, query.substr(0, amp));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return request;
}

PrintOptions current_print_options(const AppState* state) {
    if (!state) return PrintOptions{};
    auto live = state->options.live.lock();
    // Checked before the record is touched. The returned copy is made while the lock is still
    // held.
    if (live.poisoned()) return PrintOptions{};
    return live->printing;
}

shell::ProtocolResponse serve_print_image(const std::string& library_db, const edit::PrintRequest& request) {
    // Starts as an empty error only because the result is needed after the try block; rendering
    // replaces it or the catch returns first.
    Result<std::vector<std::uint8_t>> jpeg = err(std::string());
    try {
        jpeg = edit::render_print_image(library_db, request);
    } catch (const std::exception& e) {
        return failure(std::string("print image failed: ") + e.what());
    }
    if (!jpeg) return failure(std::move(jpeg).error());
    shell::ProtocolResponse r;
    // Not shared with other origins: the shell never grants cross-origin reads.
    r.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}};
    r.body.assign(jpeg->begin(), jpeg->end());
    return r;
}

shell::ProtocolHandler make_print_protocol_handler(std::string data_dir, std::function<PrintOptions()> options) {
    const std::string library_db = data_paths(data_dir).library_db;
    return [library_db, options = std::move(options)](const shell::ProtocolRequest& req) {
        // An empty function means default options, not a failure.
        const PrintOptions current = options ? options() : PrintOptions{};
        return serve_print_image(library_db, read_print_request(req.path, req.query, current));
    };
}

}  // namespace kestil::app
