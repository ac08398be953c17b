// The benchmark run (kqbench figures, or kqbench without a mode): every
// figure side by side in one run, printed as medians, p99s, rates and the
// ratios between them.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunBenchmarks(const FiguresOptions& options);

}  // namespace kqbench
