// The device library as a host drives it: load, service name, start,
// release, shutdown and unload through its one export. Shared by the
// console host and the service.
#pragma once
#include "KQSDServiceControl.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <string>

namespace kqhost {

class DeviceHost {
public:
    DeviceHost() = default;
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    // Loads the library by its full path and finds its export: 0, or the
    // system error code (ERROR_PROC_NOT_FOUND when the export is missing; the
    // library is then released again).
    DWORD Load(const std::string& path);
    // Control code 3; rc receives its result.
    std::string ServiceName(int* rc);
    int Start();
    int Shutdown();
    int Release(const std::string& module);
    // FreeLibrary of the device. True when it stays mapped: a started device
    // keeps itself loaded until it is shut down.
    bool Unload();

    bool Loaded() const { return m_module.Valid(); }
    bool IsStarted() const { return m_started; }
    bool IsShutDown() const { return m_shutDown; }

private:
    kq::UniqueLibrary m_module;
    KQSD_ServiceControl m_control = nullptr;
    bool m_started = false;
    bool m_shutDown = false;
};

}  // namespace kqhost
