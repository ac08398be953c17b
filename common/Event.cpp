#include "Event.h"

ObjectResult CEvent::Create(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initiallySignalled, const char* name) {
    HANDLE h = CreateEventA(security, manualReset, initiallySignalled, name);
    // Read before the old handle's close can touch it.
    const DWORD error = GetLastError();
    m_handle.Reset(h);
    if (!h) {
        SetLastError(error);  // the caller tells a name of another account by it
        return m_status = OBJECT_NONE;
    }
    return m_status = (error == ERROR_ALREADY_EXISTS) ? OBJECT_EXISTED : OBJECT_READY;
}

ObjectResult CEvent::Open(BOOL inheritable, const char* name, DWORD access) {
    m_handle.Reset(OpenEventA(access, inheritable, name));
    m_status = m_handle ? OBJECT_READY : OBJECT_NONE;
    return m_status;
}
