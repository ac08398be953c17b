#include "Mutex.h"

#include "Trace.h"

int CMutex::Create(LPSECURITY_ATTRIBUTES security, BOOL initiallyOwned, const char* name) {
    m_handle = CreateMutexA(security, initiallyOwned, name);
    if (!m_handle) {
        DWORD error = GetLastError();
        KQTRACE(KQ_CAT_COMM, "createMutex(%s) failed=%lu", name ? name : "", (unsigned long)error);
        SetLastError(error);
        m_status = 2;
    } else {
        m_status = (GetLastError() == ERROR_ALREADY_EXISTS) ? 1 : 0;
    }
    return m_status;
}

int CMutex::Open(const char* name, DWORD access) {
    m_handle = OpenMutexA(access, FALSE, name);
    m_status = m_handle ? 0 : 2;
    return m_status;
}

bool CMutex::Wait(DWORD milliseconds, bool* abandoned) {
    DWORD r = WaitForSingleObject(m_handle, milliseconds);
    if (abandoned) *abandoned = (r == WAIT_ABANDONED);
    return r != WAIT_TIMEOUT;
}
