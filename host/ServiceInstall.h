// "kqhost install" and "kqhost uninstall": the service's entry in the
// service manager and its event source. Both are safe to repeat: installing
// an installed service updates its settings, uninstalling a missing one
// only says so. Both print what they did; the result is the exit code.
#pragma once
#include "HostArgs.h"

#include <string>

namespace kqhost {

// options.dll: the device library (made absolute; it must exist).
// password: the named account's, or empty.
int InstallService(const HostOptions& options, const std::string& password);
// Stops the service if it runs, then removes it and its event source.
int UninstallService();

}  // namespace kqhost
