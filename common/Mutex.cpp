/*
 * Creates, opens and waits for a named mutex, keeping its handle and the status of the last Create
 * or Open. Wait is a thin form of Acquire. Windows ties a held mutex to a thread, so the thread
 * that acquired it must release it.
 */
#include "Mutex.h"

#include "CommonTexts.h"
#include "Trace.h"

ObjectResult CMutex::Create(LPSECURITY_ATTRIBUTES security, BOOL initiallyOwned, const char* name) {
    HANDLE h = CreateMutexA(security, initiallyOwned, name);
    // Read before Reset, which may close an earlier handle and so change the last error.
    const DWORD error = GetLastError();
    m_handle.Reset(h);
    if (!h) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kMutexCreateFailed, name ? name : "", error);
        // The trace may touch it; the caller reads it.
        SetLastError(error);
        m_status = OBJECT_NONE;
    } else {
        // Windows ignores initiallyOwned for a mutex that exists, so OBJECT_EXISTED gives the
        // caller no ownership.
        m_status = (error == ERROR_ALREADY_EXISTS) ? OBJECT_EXISTED : OBJECT_READY;
    }
    return m_status;
}

ObjectResult CMutex::Open(const char* name, DWORD access) {
    m_handle.Reset(OpenMutexA(access, FALSE, name));
    m_status = m_handle ? OBJECT_READY : OBJECT_NONE;
    return m_status;
}

LockOutcome CMutex::Acquire(DWORD timeoutMs, HANDLE stop) {
    if (!m_handle) return LockOutcome::Failed;
    // The mutex comes first because the lowest signalled index wins: with both signalled the lock
    // is taken and Stopped is not reported.
    HANDLE handles[2] = {m_handle.Get(), stop};
    const DWORD count = stop ? 2 : 1;
    DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r == WAIT_OBJECT_0) return LockOutcome::Acquired;
    if (r == WAIT_ABANDONED_0) return LockOutcome::Abandoned;
    if (r == WAIT_TIMEOUT) return LockOutcome::TimedOut;
    if (count == 2 && r == WAIT_OBJECT_0 + 1) return LockOutcome::Stopped;
    return LockOutcome::Failed;
}

bool CMutex::Wait(DWORD milliseconds, bool* abandoned) {
    LockOutcome o = Acquire(milliseconds);
    if (abandoned) *abandoned = o == LockOutcome::Abandoned;
    return IsHeld(o);
}
