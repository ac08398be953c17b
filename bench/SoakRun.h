// The soak: mixed requests from several client processes against one started
// device, releases of modules with requests in flight among them, and the
// device's handle count and private bytes compared with their values after
// warm-up.
//
//   kqbench.exe soak [--requests N] [--clients C] [--batch B] [--window W]
// Exit code 0 when every request was answered exactly once (or dropped for a
// released module), no answer was wrong and neither figure grew by more than 5%.
#pragma once

namespace kqbench {

int RunSoak(int argc, char** argv);

}  // namespace kqbench
