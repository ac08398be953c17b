// Mode "flood": what a flood of requests from names without mailboxes costs
// a healthy module. Its round trips alone and while the device works off
// the flood, in interleaved rounds of one run.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunFlood(const FloodOptions& options);

}  // namespace kqbench
