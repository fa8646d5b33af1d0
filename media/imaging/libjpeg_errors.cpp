// libjpeg's error, warning and progress hooks.
#include "media/imaging/libjpeg_errors.h"

#include <cstdio>

namespace kestil::imaging {

namespace {

// The cast holds only while cinfo->err points at the pub member of a LibjpegErrors, as
// libjpeg_errors() arranges.
LibjpegErrors& errors_of(j_common_ptr cinfo) { return *reinterpret_cast<LibjpegErrors*>(cinfo->err); }

[[noreturn]] void stop(j_common_ptr cinfo) {
    LibjpegErrors& e = errors_of(cinfo);
    (*cinfo->err->format_message)(cinfo, e.message);
    // The text is formatted first because it lives in the LibjpegErrors, which outlasts the frames
    // dropped by the jump. The caller must have armed e.jump with setjmp in a frame that is still
    // active.
    std::longjmp(e.jump, 1);
}

// Level -1 is a warning; trace levels print nothing.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) stop(cinfo);
}

void quiet(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    // Scan 500 still passes and scan 501 ends the decode.
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
    LibjpegErrors& e = errors_of(cinfo);
    std::snprintf(e.message, sizeof e.message, "Progressive JPEG image has more than %d scans", kMaxJpegScans);
    std::longjmp(e.jump, 1);
}

}  // namespace

jpeg_error_mgr* libjpeg_errors(LibjpegErrors& errors) {
    // jpeg_std_error fills in every handler, so the replacements below must come after it.
    jpeg_error_mgr* mgr = jpeg_std_error(&errors.pub);
    mgr->error_exit = stop;
    mgr->emit_message = on_message;
    mgr->output_message = quiet;
    return mgr;
}

void limit_libjpeg_scans(j_decompress_ptr cinfo, LibjpegErrors& errors) {
    errors.progress = jpeg_progress_mgr{};
    errors.progress.progress_monitor = on_progress;
    cinfo->progress = &errors.progress;
}

}  // namespace kestil::imaging
