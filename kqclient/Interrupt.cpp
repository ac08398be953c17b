/*
 * Gathers the events that count as an interrupt into one list, which waits add to their own
 * handles and Interrupted polls. WatchInterrupts has to run before the first wait, or the list is
 * empty.
 */
#include "Interrupt.h"

#include "UniqueHandle.h"

namespace kqclient {

namespace {

const char kSeamVariable[] = "KQCLIENT_INTERRUPT_EVENT";

// Set by the console handler, which runs on a thread of its own.
kq::UniqueKernelHandle g_interrupt;
kq::UniqueKernelHandle g_seam;
// Borrowed from the two owners above.
std::vector<HANDLE> g_handles;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // FALSE leaves other events, such as closing the console, to the default handling.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(g_interrupt.Get());
    return TRUE;
}

}  // namespace

void WatchInterrupts() {
    // Manual reset: once set, it ends later waits too.
    g_interrupt.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (g_interrupt) g_handles.push_back(g_interrupt.Get());
    char name[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(kSeamVariable, name, sizeof name);
    if (n > 0 && n < sizeof name) {
        g_seam.Reset(OpenEventA(SYNCHRONIZE, FALSE, name));
        if (g_seam) g_handles.push_back(g_seam.Get());
    }
    // Installed last, since the handler needs the event.
    if (g_interrupt) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

const std::vector<HANDLE>& InterruptHandles() { return g_handles; }

bool Interrupted() {
    if (g_handles.empty()) return false;
    // A time-out of 0 only polls; WAIT_TIMEOUT and WAIT_FAILED lie above the range of handle
    // indexes.
    return WaitForMultipleObjects(static_cast<DWORD>(g_handles.size()), g_handles.data(), FALSE, 0) <
           WAIT_OBJECT_0 + g_handles.size();
}

}  // namespace kqclient
