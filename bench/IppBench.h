// kqbench ipp: a status round trip through the IPP provider to a real IPP
// printer beside one through the simulated provider, in interleaved rounds
// of one run, and the same printer asked directly from this process, which
// gives the share of the round trip spent in the printer.
// scripts/bench.sh --ipp starts the printer (ippeveprinter) and passes its URL.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunIppBenchmark(const IppOptions& options);

}  // namespace kqbench
