// The DC-only feed. These functions are called by libjpeg and may leave by its error jump, so they
// hold nothing with a destructor and allocate with calloc, reporting a failure as libjpeg's own
// out-of-memory error.
#include "media/imaging/jpeg_dc_feed.h"

#include <cstdlib>

#include <jerror.h>

namespace kestil::imaging {
namespace {

// Feeds libjpeg only chosen byte ranges of a file and keeps just the DC value of each block for
// the components the plan marks. Source callbacks walk the ranges in order. Memory-manager hooks
// replace libjpeg's full coefficient arrays with a compact store and a small band of real blocks,
// which is filled and saved back as libjpeg moves through the rows. Both sides share one DcFeed,
// reached through client_data or through the source pointer; the latter works only while source
// sits at the very start of DcFeed.
DcFeed& feed_of(j_common_ptr cinfo) { return *static_cast<DcFeed*>(cinfo->client_data); }
DcFeed& feed_of(j_decompress_ptr cinfo) { return *reinterpret_cast<DcFeed*>(cinfo->src); }

void no_op(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr cinfo) {
    static const JOCTET end_marker[2] = {0xFF, JPEG_EOI};
    DcFeed& feed = feed_of(cinfo);
    if (feed.next_range < feed.plan->ranges.size()) {
        // Points libjpeg straight into the file without copying, so the file bytes must outlive
        // the decompression.
        const JpegByteRange& r = feed.plan->ranges[feed.next_range++];
        feed.source.next_input_byte = feed.file.data() + r.offset;
        feed.source.bytes_in_buffer = r.size;
        return TRUE;
    }
    // As the memory source does at the end of its buffer: a warning, then an end marker.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    feed.source.next_input_byte = end_marker;
    feed.source.bytes_in_buffer = 2;
    return TRUE;
}

// Skips across range borders, counting only bytes inside the ranges. With 10 bytes left, a skip of
// 25 uses them up, loads the next range and moves 15 into it. The loop can rely on fill_input,
// which does not suspend.
void skip_input(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& src = *cinfo->src;
    if (count <= 0) return;
    while (static_cast<std::size_t>(count) > src.bytes_in_buffer) {
        count -= static_cast<long>(src.bytes_in_buffer);
        (void)fill_input(cinfo);
    }
    src.next_input_byte += count;
    src.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void* zeroed(j_common_ptr cinfo, std::size_t count, std::size_t size) {
    // A count of zero asks for one element, so that a null result can only mean failure.
    void* p = std::calloc(count == 0 ? 1 : count, size);
    if (!p) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    return p;
}

jvirt_barray_ptr request_array(j_common_ptr cinfo, int pool, boolean pre_zero, JDIMENSION blocks_per_row,
                               JDIMENSION rows, JDIMENSION max_rows) {
    DcFeed& feed = feed_of(cinfo);
    // The number of the request is taken as the component index, so requests that go to libjpeg's
    // own function must be counted as well.
    const int component = feed.requests++;
    const auto& dc_only = feed.plan->dc_only;
    if (component >= static_cast<int>(dc_only.size()) || !dc_only[component] || !pre_zero)
        return feed.request_array(cinfo, pool, pre_zero, blocks_per_row, rows, max_rows);
    DcCoefficients& s = feed.stores[component];
    s.blocks_per_row = blocks_per_row;
    s.rows = rows;
    s.max_rows = max_rows;
    // One value is kept for each block instead of 64: 80 rows of 100 blocks take 8000
    // coefficients, not 512000. Each pointer is stored at once, so the destructor frees it even if
    // a later allocation jumps out.
    s.dc = static_cast<JCOEF*>(zeroed(cinfo, std::size_t{rows} * blocks_per_row, sizeof(JCOEF)));
    s.band = static_cast<JBLOCK*>(zeroed(cinfo, std::size_t{max_rows} * blocks_per_row, sizeof(JBLOCK)));
    s.band_rows = static_cast<JBLOCKROW*>(zeroed(cinfo, max_rows, sizeof(JBLOCKROW)));
    for (JDIMENSION r = 0; r < max_rows; ++r) s.band_rows[r] = s.band + std::size_t{r} * blocks_per_row;
    // The address of the store serves as the handle. libjpeg must only pass it back, and
    // access_array recognises it by comparing addresses.
    return reinterpret_cast<jvirt_barray_ptr>(&s);
}

DcCoefficients* compact_store(DcFeed& feed, jvirt_barray_ptr array) {
    for (auto& s : feed.stores)
        if (reinterpret_cast<jvirt_barray_ptr>(&s) == array && s.dc) return &s;
    return nullptr;
}

// The band of rows [start, start + count): the band handed out before goes back to the DC values
// when it could have been written, and the new one is filled from them.
JBLOCKARRAY access_array(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                         boolean writable) {
    DcFeed& feed = feed_of(cinfo);
    DcCoefficients* s = compact_store(feed, array);
    if (!s) return feed.access_array(cinfo, array, start, count, writable);
    // start is tested against rows before the subtraction, which would otherwise wrap round, as
    // the types are unsigned.
    if (count > s->max_rows || start > s->rows || count > s->rows - start) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    const std::size_t wide = s->blocks_per_row;
    // Must run before the band is refilled, since both use the same blocks. After a writable
    // access to rows 0 and 1, asking for rows 2 and 3 first saves the DC values of 0 and 1.
    if (s->band_written)
        for (JDIMENSION r = 0; r < s->band_count; ++r)
            for (std::size_t b = 0; b < wide; ++b) s->dc[(s->band_start + r) * wide + b] = s->band[r * wide + b][0];
    for (JDIMENSION r = 0; r < count; ++r)
        for (std::size_t b = 0; b < wide; ++b) s->band[r * wide + b][0] = s->dc[(start + r) * wide + b];
    s->band_start = start;
    s->band_count = count;
    s->band_written = writable;
    // Entry 0 is row start, not row 0 of the picture, and the contents hold only until the next
    // access to this array.
    return s->band_rows;
}

}  // namespace

// This memory comes from calloc and not from libjpeg's pools, so the feed must outlive the
// decompression that uses it.
DcFeed::~DcFeed() {
    for (auto& s : stores) {
        std::free(s.dc);
        std::free(s.band);
        std::free(s.band_rows);
    }
}

// Needs a cinfo that has already been created, as it changes cinfo->mem, and must come before the
// header is read. The plan is kept by pointer and must outlive the decoding. The range position
// and request count are not reset here, so each decompression needs a fresh feed.
void install_dc_feed(j_decompress_ptr cinfo, DcFeed& feed, std::span<const std::uint8_t> file, const JpegDcPlan& plan) {
    feed.file = file;
    feed.plan = &plan;
    feed.source.init_source = no_op;
    feed.source.fill_input_buffer = fill_input;
    feed.source.skip_input_data = skip_input;
    feed.source.resync_to_restart = jpeg_resync_to_restart;
    feed.source.term_source = no_op;
    feed.source.next_input_byte = nullptr;
    // An empty buffer makes libjpeg's first read call fill_input, which loads the first range.
    feed.source.bytes_in_buffer = 0;
    cinfo->src = &feed.source;
    cinfo->client_data = &feed;
    // The original functions are saved before they are replaced; the other way round, the hooks
    // would call themselves when passing a request on.
    feed.request_array = cinfo->mem->request_virt_barray;
    feed.access_array = cinfo->mem->access_virt_barray;
    cinfo->mem->request_virt_barray = request_array;
    cinfo->mem->access_virt_barray = access_array;
}

}  // namespace kestil::imaging
