// Whether this build holds the tests to their timing bounds.
//
// The sanitizers run the product several times slower than it runs (and
// unevenly: a seek, a decoder's start), and an unoptimised build is slower
// still, so a bound met with room in the optimised build measures the
// instrumentation there. Such builds still run every timed case (so races
// and faults are looked for, and what a case waits for must still happen)
// and print what was not held to a bound; only the optimised build without
// sanitizers asserts the bounds.
#pragma once

#include <cstdio>

namespace qmtest {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
inline constexpr bool kTimingHolds = false;
#else
inline constexpr bool kTimingHolds = true;
#endif

}  // namespace qmtest

// Runs a GoogleTest timing assertion where this build holds timing bounds;
// elsewhere prints which bound was left unchecked.
#define QM_EXPECT_TIMING(assertion)                                            \
    do {                                                                       \
        if (::qmtest::kTimingHolds) {                                          \
            assertion;                                                         \
        } else {                                                               \
            std::printf("timing not checked in this build: %s\n", #assertion); \
        }                                                                      \
    } while (0)
