/*
 * Drives the device library through its single exported control function. Load finds that function
 * and the other calls pass it a control code, so they need a successful Load first. Two flags
 * remember whether a start was attempted and a shutdown requested; callers use them to decide what
 * is left to do before Unload.
 */
#include "DeviceHost.h"

#include "LibraryLoad.h"

namespace kqhost {

DWORD DeviceHost::Load(const std::string& path) {
    // A relative path means the current folder, as typed; the device's own
    // dependencies then come from its folder or System32 only, never from
    // the current folder or PATH.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return ERROR_FILENAME_EXCED_RANGE;
    m_module.Reset(kq::LoadLibraryBesideSystem(full));
    if (!m_module) {
        DWORD error = GetLastError();
        // A failure without an error code still returns nonzero, since 0 means loaded.
        return error ? error : ERROR_MOD_NOT_FOUND;
    }
    m_control = reinterpret_cast<KQSD_ServiceControl>(
        reinterpret_cast<void*>(GetProcAddress(m_module.Get(), KQSD_ENTRY_NAME)));
    if (!m_control) {
        m_module.Reset();
        return ERROR_PROC_NOT_FOUND;
    }
    m_started = false;
    m_shutDown = false;
    return ERROR_SUCCESS;
}

std::string DeviceHost::ServiceName(int* rc) {
    char name[64] = {};
    unsigned size = sizeof name;
    *rc = m_control(KQSD_GET_SERVICE_NAME, name, &size);
    name[sizeof name - 1] = '\0';
    return *rc == 0 ? std::string(name) : std::string();
}

int DeviceHost::Start() {
    // Set before the call and kept if it fails, so a failed start is still shut down.
    m_started = true;
    return m_control(KQSD_START, nullptr, nullptr);
}

int DeviceHost::Shutdown() {
    int rc = m_control(KQSD_SHUTDOWN, nullptr, nullptr);
    m_shutDown = true;
    return rc;
}

int DeviceHost::Release(const std::string& module) {
    return m_control(KQSD_RELEASE, const_cast<char*>(module.c_str()), nullptr);
}

bool DeviceHost::Unload() {
    char path[MAX_PATH];
    // The path must be read while the handle is still held.
    DWORD n = GetModuleFileNameA(m_module.Get(), path, sizeof path);
    m_module.Reset();
    m_control = nullptr;
    return n > 0 && n < sizeof path && GetModuleHandleA(std::string(path, n).c_str()) != nullptr;
}

}  // namespace kqhost
