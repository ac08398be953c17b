// kqbench ipp: a status round trip through the IPP provider to a real IPP
// printer, with connections kept and with a connection per request, beside
// one through the simulated provider, in interleaved rounds of one run; the
// same printer asked directly from this process, on a kept connection and
// on one of its own, which gives the device's share of the round trip; and
// the kept round trip again while a printer that drips its answers has
// status requests in flight.
// scripts/bench.sh --ipp starts the printer (ippeveprinter) and passes its URL.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunIppBenchmark(const IppOptions& options);

}  // namespace kqbench
