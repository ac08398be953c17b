#include "Event.h"

int CEvent::Create(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initiallySignalled, const char* name) {
    m_handle = CreateEventA(security, manualReset, initiallySignalled, name);
    if (!m_handle)
        m_status = 2;
    else
        m_status = (GetLastError() == ERROR_ALREADY_EXISTS) ? 1 : 0;
    return m_status;
}

int CEvent::Open(BOOL inheritable, const char* name, DWORD access) {
    m_handle = OpenEventA(access, inheritable, name);
    m_status = m_handle ? 0 : 2;
    return m_status;
}
