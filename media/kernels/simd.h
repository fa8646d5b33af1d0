// Which vector instructions the kernels may use. Every kernel with a vector path also
// keeps its scalar form, selectable here, and the tests hold each path to the scalar one.
#pragma once

#include <string_view>

namespace kestil::media {

enum class Isa { scalar, sse2, avx2 };

// The widest set this processor runs (SSE2 is part of every x86-64 processor).
Isa best_isa();
bool isa_supported(Isa isa);
std::string_view isa_name(Isa isa);

}  // namespace kestil::media
