// One thread that runs a member function of its owner: the one trampoline
// of the code, and the owner of the thread's handle. Threads start through
// the run-time library, so the C run-time's per-thread data is set up for
// them whatever the body calls.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>
#include <process.h>

#include <cstdint>

namespace kq {

class CWorkerThread {
public:
    CWorkerThread() = default;
    CWorkerThread(CWorkerThread&&) = default;
    CWorkerThread& operator=(CWorkerThread&&) = default;
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Runs (self->*Body)() on a new thread; false when none could be made.
    // A thread still held is left to run: its handle is closed, not waited for.
    template <class T, void (T::*Body)()>
    bool Start(T* self) {
        unsigned id = 0;
        uintptr_t h = _beginthreadex(nullptr, 0, &Entry<T, Body>, self, 0, &id);
        m_handle.Reset(reinterpret_cast<HANDLE>(h));
        m_id = h ? id : 0;
        return h != 0;
    }

    // The wait's result: WAIT_OBJECT_0 once the thread has ended.
    DWORD Wait(DWORD milliseconds) const { return WaitForSingleObject(m_handle.Get(), milliseconds); }
    // Waits for the end without limit; the handle is closed once it came.
    // The wait's result (a failed wait keeps the handle).
    DWORD Join() {
        DWORD r = Wait(INFINITE);
        if (r == WAIT_OBJECT_0) m_handle.Reset();
        return r;
    }
    bool Started() const { return m_handle.Valid(); }
    // Ended, or never made.
    bool Ended() const { return !Started() || Wait(0) != WAIT_TIMEOUT; }
    HANDLE Handle() const { return m_handle.Get(); }
    DWORD Id() const { return m_id; }

private:
    template <class T, void (T::*Body)()>
    static unsigned __stdcall Entry(void* self) {
        (static_cast<T*>(self)->*Body)();
        return 0;
    }

    UniqueKernelHandle m_handle;
    DWORD m_id = 0;
};

}  // namespace kq
