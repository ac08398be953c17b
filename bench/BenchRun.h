// The benchmark run: every figure side by side in one run, printed as
// medians, p99s, rates and the ratios between them.
//
//   kqbench.exe [--rounds R] [--block N] [--warmup W] [--clients 1,4,16]
//               [--pending 10,1000,10000] [--quick]
#pragma once

namespace kqbench {

int RunBenchmarks(int argc, char** argv);

}  // namespace kqbench
