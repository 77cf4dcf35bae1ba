/*
 * Probes x86 vector support through compiler builtins, keeping each answer in a function-local
 * static.
 */
#include "gfx/simd/cpu_features.h"

namespace gfx {

#if defined(__x86_64__) || defined(__i386__)

bool HasAvx2() {
    // Initialised exactly once, even when threads race here.
    static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
    return kHasAvx2;
}

bool HasSsse3() {
    static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
    return kHasSsse3;
}

#else

bool HasAvx2() {
    return false;
}

bool HasSsse3() {
    return false;
}

#endif

}  // namespace gfx
