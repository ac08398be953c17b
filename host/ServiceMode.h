// kqhost as a Windows service: what "kqhost service" runs once the service
// manager has started it.
#pragma once
#include <string>

namespace kqhost {

// Connects to the service manager and runs the service until it stops.
// Returns the process exit code: 0, or 1 when not started by the manager.
int RunService(const std::string& dll);

}  // namespace kqhost
