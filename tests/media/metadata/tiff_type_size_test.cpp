// The element sizes of the TIFF field types.
#include "media/metadata/tiff_type_size.h"

#include <gtest/gtest.h>

namespace kestil::media {
namespace {

TEST(TiffTypeSize, OneTableForTypesOneToTwelve) {
    // index = type; 0 and 13 (IFD) and above are not field types the table knows
    const unsigned sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0};
    for (std::uint16_t type = 0; type < std::size(sizes); ++type) EXPECT_EQ(tiff_type_size(type), sizes[type]) << type;
    EXPECT_EQ(tiff_type_size(0xFFFF), 0u);
}

}  // namespace
}  // namespace kestil::media
