// libFuzzer entry for the edit readers: any input, then the rules every input keeps.
#include <cstdio>
#include <cstdlib>

#include "tests/edit/support/edit_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken =
        kestil::edit::testing::check_edit_reader_input(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
