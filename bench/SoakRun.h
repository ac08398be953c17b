// The soak: mixed requests from several client processes against one started
// device, releases of modules with requests in flight among them, and the
// device's handle count and private bytes compared with their values after
// warm-up.
// Exit code 0 when every request was answered exactly once (or dropped for a
// released module), no answer was wrong and neither figure grew by more than 5%.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunSoak(const SoakOptions& options);

}  // namespace kqbench
