// Internal invariants: what this code keeps true itself, never what another
// process sends (that is checked, answered with a code and traced). Active
// where KQ_ASSERTIONS is 1, the builds that the tests and the fuzz targets
// run (Debug and RelWithDebInfo); there a broken one stops the process at the
// spot. The Release build shipped in the package compiles them away.
#pragma once

#if defined(KQ_ASSERTIONS) && KQ_ASSERTIONS
#include <cstdio>
#include <cstdlib>

namespace kq {
[[noreturn]] inline void InvariantBroken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace kq

#define KQ_ASSERT(condition) ((condition) ? (void)0 : ::kq::InvariantBroken(#condition, __FILE__, __LINE__))
#else
// Not evaluated, but still compiled, so an assertion cannot rot.
#define KQ_ASSERT(condition) ((void)sizeof(!(condition)))
#endif
