// "kqhost install" and "kqhost uninstall": the service's entry in the
// service manager. Both print what they did; the result is the exit code.
#pragma once
#include "HostArgs.h"

#include <string>

// dll: the device library (made absolute; it must exist).
int InstallService(const std::string& dll, ServiceAccount account);
// Stops the service if it runs, then removes it; 0 also when not installed.
int UninstallService();
