// libjpeg compression into memory. libjpeg reports errors by calling error_exit, which must not
// return: it long-jumps back to the one function that set the jump, and that function keeps no
// C++ object of its own, so nothing is skipped that needed a destructor. The output grows in a
// vector owned by the caller's frame.
#include "media/imaging/jpeg_full_chroma.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

namespace kestil::media {

namespace {

constexpr std::size_t kFirstOutputBytes = 64 * 1024;
constexpr std::uint32_t kLargestJpegSide = 65500;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

struct Job {
    jpeg_compress_struct cinfo{};
    ErrorManager error{};
    VectorDestination dest{};
    std::vector<std::uint8_t> out;
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int quality = 0;
};

[[noreturn]] void raise_error(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

void keep_quiet(j_common_ptr) {}

// Grows the vector to `size`; false when memory ran out (the caller then raises the error
// outside any C++ handler).
bool grow(VectorDestination& dest, std::size_t size) {
    try {
        dest.out->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    if (!grow(*dest, kFirstOutputBytes)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = dest->out->size();
    if (!grow(*dest, used * 2)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

void configure(jpeg_compress_struct& cinfo, const Job& job) {
    cinfo.image_width = job.width;
    cinfo.image_height = job.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);  // TRUE: every table entry within 1..255
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.optimize_coding = FALSE;  // the standard Huffman tables
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
}

// The only frame that sets the jump; it holds nothing but the reference to the job.
bool compress(Job& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    cinfo.err = jpeg_std_error(&job.error.pub);
    job.error.pub.error_exit = raise_error;
    job.error.pub.output_message = keep_quiet;
    if (setjmp(job.error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    job.dest.out = &job.out;
    job.dest.pub.init_destination = init_destination;
    job.dest.pub.empty_output_buffer = empty_output_buffer;
    job.dest.pub.term_destination = term_destination;
    cinfo.dest = &job.dest.pub;
    configure(cinfo, job);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t{job.width} * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job.pixels + std::size_t{cinfo.next_scanline} * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_full_chroma(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                          std::uint32_t height, int quality) {
    if (width == 0 || height == 0 || width > kLargestJpegSide || height > kLargestJpegSide)
        return err("a JPEG cannot hold a picture of " + std::to_string(width) + "x" + std::to_string(height));
    if (rgb.size() / 3 / width < height) return err(std::string("pixel buffer is shorter than the picture size"));
    Job job;
    job.pixels = rgb.data();
    job.width = width;
    job.height = height;
    job.quality = quality;
    if (!compress(job)) return err(std::string(job.error.message));
    return std::move(job.out);
}

}  // namespace kestil::media
