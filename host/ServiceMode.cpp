#include "ServiceMode.h"

#include "HostArgs.h"
#include "ServiceDevice.h"
#include "ServiceNames.h"
#include "ServiceRunner.h"
#include "SystemError.h"

#include <windows.h>

#include <cstdio>

namespace kqhost {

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

std::string g_dll;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    return static_cast<ServiceRunner*>(context)->Control(control);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    // The dispatcher may call the handler until the process ends, so these
    // live as long as the process.
    ScmSink* sink = new ScmSink();
    EventLogReporter* events = new EventLogReporter();
    ServiceDevice* work = new ServiceDevice(g_dll, *events);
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

}  // namespace kqhost
