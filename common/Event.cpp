/*
 * Creates or opens an event and turns the system's handle and last error into a three-way result,
 * kept as the status.
 */
#include "Event.h"

ObjectResult CEvent::Create(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initiallySignalled, const char* name) {
    HANDLE h = CreateEventA(security, manualReset, initiallySignalled, name);
    // Read before Reset, since closing an earlier handle could change it.
    const DWORD error = GetLastError();
    m_handle.Reset(h);  // the caller tells a name of another account by the last error
    if (!h) return m_status = OBJECT_NONE;
    return m_status = (error == ERROR_ALREADY_EXISTS) ? OBJECT_EXISTED : OBJECT_READY;
}

ObjectResult CEvent::Open(BOOL inheritable, const char* name, DWORD access) {
    m_handle.Reset(OpenEventA(access, inheritable, name));
    m_status = m_handle ? OBJECT_READY : OBJECT_NONE;
    return m_status;
}
