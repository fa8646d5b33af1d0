// Instruction-set detection, once per process.
#include "media/kernels/simd.h"

namespace kestil::media {

// Asks the processor which instruction sets it has and keeps the widest one for later calls.
bool isa_supported(Isa isa) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run before the library constructor that would do it
#endif
    switch (isa) {
        case Isa::scalar: return true;
#if defined(__x86_64__) || defined(__i386__)
        case Isa::sse2: return __builtin_cpu_supports("sse2");
        case Isa::avx2: return __builtin_cpu_supports("avx2");
#else
        case Isa::sse2:
        case Isa::avx2: return false;
#endif
    }
    // Reached only by a value outside the enumerators, which counts as unsupported.
    return false;
}

Isa best_isa() {
    // A function-local static is initialised once even when several threads call first, so the
    // detection is not repeated.
    static const Isa best = isa_supported(Isa::avx2) ? Isa::avx2 : isa_supported(Isa::sse2) ? Isa::sse2 : Isa::scalar;
    return best;
}

std::string_view isa_name(Isa isa) {
    switch (isa) {
        case Isa::scalar: return "scalar";
        case Isa::sse2: return "sse2";
        case Isa::avx2: return "avx2";
    }
    // A value outside the enumerators gets the scalar name, so the result is never empty.
    return "scalar";
}

}  // namespace kestil::media
