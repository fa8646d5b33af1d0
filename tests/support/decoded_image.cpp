// stb_image for the tests' picture checks, with static linkage so it cannot clash
// with any image code of the program.
#include "tests/support/decoded_image.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace kestil::testing {

DecodedImage decode_image(const std::vector<std::uint8_t>& bytes) {
    DecodedImage img;
    int channels = 0;
    unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &img.width, &img.height,
                                              &channels, 3);
    if (!px) return {};
    img.rgb.assign(px, px + static_cast<std::size_t>(img.width) * img.height * 3);
    stbi_image_free(px);
    return img;
}

}  // namespace kestil::testing
