// Worker threads that keep this library mapped while they run. Each start
// takes a reference to the module for its thread, which gives it back as its
// very last step (FreeLibraryAndExitThread): a worker that outlives the
// caller's FreeLibrary never returns into code that is gone.
#pragma once
#include <windows.h>

#include "UniqueHandle.h"
#include "WorkerThread.h"

namespace kqipp {

// A reference of its own to the module this code is in; empty when the
// system gave none.
kq::UniqueLibrary PinThisModule();

// Drops the reference the calling worker was started with, and ends it.
[[noreturn]] void LeavePinned();

// Starts (self->*Body)() on a thread with a reference to this library; Body
// ends with LeavePinned(), never by returning. No reference, no thread: its
// return could run into an unloaded library.
template <class T, void (T::*Body)()>
bool StartPinned(T* self) {
    kq::UniqueLibrary pin = PinThisModule();
    if (!pin) return false;
    kq::CWorkerThread thread;
    if (!thread.Start<T, Body>(self)) return false;
    // The thread runs on alone; only its reference to this library goes with it.
    (void)pin.Release();
    return true;
}

}  // namespace kqipp
