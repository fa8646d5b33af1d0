// What a libjpeg decode of a DC-only plan is given: a source that reads the plan's ranges of the
// file (and ends as the memory source does, with its warning, when the file had no end marker),
// and a coefficient store that keeps each DC-only component as its DC coefficients alone: libjpeg
// asks for a whole-picture array of blocks per component and reads and writes it a band of block
// rows at a time, so the band it is handed is filled from the DC values and written back to them.
// The AC coefficients of those components are never written (their scans are left out), so the
// band's stay zero and nothing is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "media/imaging/jpeg_dc_scans.h"
#include "media/imaging/libjpeg_errors.h"

namespace kestil::imaging {

// The DC values of one component and the band libjpeg is working on; freed with the feed.
struct DcCoefficients {
    JDIMENSION blocks_per_row = 0;
    JDIMENSION rows = 0;
    JDIMENSION max_rows = 0;
    JCOEF* dc = nullptr;            // rows x blocks_per_row
    JBLOCK* band = nullptr;         // max_rows x blocks_per_row, AC zero
    JBLOCKROW* band_rows = nullptr;  // max_rows
    JDIMENSION band_start = 0;
    JDIMENSION band_count = 0;
    bool band_written = false;
};

struct DcFeed {
    jpeg_source_mgr source{};  // first: libjpeg hands back a pointer to it
    std::span<const std::uint8_t> file;
    const JpegDcPlan* plan = nullptr;
    std::size_t next_range = 0;
    DcCoefficients stores[4];
    int requests = 0;  // arrays asked for so far; libjpeg asks one per component, in frame order
    jvirt_barray_ptr (*request_array)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    JBLOCKARRAY (*access_array)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;

    DcFeed() = default;
    DcFeed(const DcFeed&) = delete;
    DcFeed& operator=(const DcFeed&) = delete;
    ~DcFeed();
};

// Sets `cinfo` (created, header not yet read) to read the plan's bytes of `file` through `feed`,
// and to keep the DC-only components compact. `feed`, `file` and `plan` outlive the decode.
void install_dc_feed(j_decompress_ptr cinfo, DcFeed& feed, std::span<const std::uint8_t> file, const JpegDcPlan& plan);

}  // namespace kestil::imaging
