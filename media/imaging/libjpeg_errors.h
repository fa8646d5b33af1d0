// The error handling of the plain libjpeg API as TurboJPEG sets it up for our decodes: an error
// ends the call, and so does the first warning (a premature end, corrupt data) and a progressive
// picture of more than 500 scans, each with the library's message text. libjpeg reports through
// error_exit, which must not return: it long-jumps to the one guarded frame of the call, so the
// frames between hold no C++ object with a destructor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs size_t and FILE first

#include <jpeglib.h>

namespace kestil::imaging {

// The most scans a progressive picture may have, as TurboJPEG's scan limit allows.
inline constexpr int kMaxJpegScans = 500;

struct LibjpegErrors {
    jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    jpeg_progress_mgr progress;
};

// The handlers, for cinfo->err before jpeg_create_*.
jpeg_error_mgr* libjpeg_errors(LibjpegErrors& errors);

// Refuses a decode past 500 scans, as TurboJPEG's scan limit does (after jpeg_create_decompress,
// which clears the progress pointer).
void limit_libjpeg_scans(j_decompress_ptr cinfo, LibjpegErrors& errors);

}  // namespace kestil::imaging
