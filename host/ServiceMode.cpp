#include "ServiceMode.h"

#include "DeviceHost.h"
#include "HostArgs.h"
#include "ServiceNames.h"
#include "ServiceRunner.h"
#include "StartCheck.h"
#include "SystemError.h"

#include <windows.h>

#include <cstdio>

namespace {

class ScmSink : public StatusSink {
public:
    void SetHandle(SERVICE_STATUS_HANDLE handle) { m_handle = handle; }
    void Report(const SERVICE_STATUS& status) override {
        SERVICE_STATUS copy = status;
        if (m_handle) SetServiceStatus(m_handle, &copy);
    }

private:
    SERVICE_STATUS_HANDLE m_handle = nullptr;
};

class DeviceWork : public ServiceWork {
public:
    explicit DeviceWork(const std::string& dll) : m_dll(dll) {}

    ServiceExit Start() override {
        ServiceExit exit;
        exit.win32 = m_device.Load(m_dll);
        if (exit.win32 != NO_ERROR) return exit;
        StartOutcome o = StartDevice(m_device);
        if (o.verdict == StartVerdict::Started) return exit;
        // A service has no console: the reason goes to a debugger, and the
        // manager keeps the code (sc query shows it as SERVICE_EXIT_CODE).
        for (const std::string& line : ExplainStart(o.facts)) OutputDebugStringA(("kqhost: " + line + "\n").c_str());
        if (m_device.IsStarted()) m_device.Shutdown();
        m_device.Unload();
        exit.win32 = ERROR_SERVICE_SPECIFIC_ERROR;
        exit.specific = o.verdict == StartVerdict::AlreadyRunning ? HOST_EXIT_ALREADY_RUNNING : HOST_EXIT_NOT_STARTED;
        return exit;
    }

    void Stop() override {
        if (!m_device.Loaded()) return;
        if (m_device.IsStarted() && !m_device.IsShutDown()) m_device.Shutdown();
        m_device.Unload();
    }

private:
    std::string m_dll;
    DeviceHost m_device;
};

std::string g_dll;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    return static_cast<ServiceRunner*>(context)->Control(control);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    // The dispatcher may call the handler until the process ends, so these
    // live as long as the process.
    ScmSink* sink = new ScmSink();
    DeviceWork* work = new DeviceWork(g_dll);
    ServiceRunner* runner = new ServiceRunner(*sink, *work);
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(KQHOST_SERVICE_NAME, OnControl, runner);
    if (!handle) return;
    sink->SetHandle(handle);
    if (runner->Run() == ServiceEnd::Abandoned) {
        // A device thread is stuck: stopped has been reported, and unloading
        // or a normal exit could wait on that thread for ever.
        TerminateProcess(GetCurrentProcess(), ERROR_TIMEOUT);
    }
}

} // namespace

int RunService(const std::string& dll) {
    g_dll = dll;
    char name[] = KQHOST_SERVICE_NAME;
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            std::fprintf(stderr, "kqhost: \"service\" is started by the service manager: run \"kqhost install\", "
                                 "then \"sc start " KQHOST_SERVICE_NAME "\"\n");
        else
            std::fprintf(stderr, "kqhost: cannot connect to the service manager (%s)\n", SystemErrorText(error).c_str());
        return HOST_EXIT_FAILED;
    }
    return HOST_EXIT_OK;
}
