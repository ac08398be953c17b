// "kqhost status", "kqhost start" and "kqhost stop": the installed service
// as sc shows and drives it. Start and stop wait for the outcome and are
// safe to repeat.
#pragma once

namespace kqhost {

// 0 running; 2 installed but not running; 5 not installed; 1 the manager failed.
int ServiceStatusCommand();
// 0 running (also when it already was); 2 it stopped again (its exit codes
// are shown); 5 not installed; 1 the manager failed or it did not answer in time.
int ServiceStartCommand();
// 0 stopped (also when it already was); 5 not installed; 1 otherwise.
int ServiceStopCommand();

}  // namespace kqhost
