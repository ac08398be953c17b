#include "Event.h"

int CEvent::Create(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initiallySignalled, const char* name) {
    HANDLE h = CreateEventA(security, manualReset, initiallySignalled, name);
    // Read before the old handle's close can touch it.
    const DWORD error = GetLastError();
    m_handle.Reset(h);
    if (!h)
        m_status = 2;
    else
        m_status = (error == ERROR_ALREADY_EXISTS) ? 1 : 0;
    return m_status;
}

int CEvent::Open(BOOL inheritable, const char* name, DWORD access) {
    m_handle.Reset(OpenEventA(access, inheritable, name));
    m_status = m_handle ? 0 : 2;
    return m_status;
}
