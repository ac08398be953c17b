// Ctrl+C and Ctrl+Break while kqclient waits for an answer: the waits end
// and the run ends with exit code 130. Wine delivers no console control
// event to a program without a console, so a test names an event of its
// own in KQCLIENT_INTERRUPT_EVENT, and setting it counts as Ctrl+C too.
#pragma once
#include <windows.h>

#include <vector>

namespace kqclient {

// Installs the console handler; call once, early.
void WatchInterrupts();
// The handles whose signal is an interrupt (one or two).
const std::vector<HANDLE>& InterruptHandles();
bool Interrupted();

}  // namespace kqclient
