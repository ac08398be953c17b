#include "ServiceInstall.h"

#include "ScHandle.h"
#include "ServiceNames.h"
#include "SystemError.h"

#include <windows.h>

#include <cstdio>

namespace {

const DWORD kStopWaitMs = 30000;

bool FullPath(const std::string& path, std::string* out) {
    char buffer[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (n == 0 || n >= sizeof buffer) return false;
    out->assign(buffer, n);
    return true;
}

bool ProgramPath(std::string* out) {
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return false;
    out->assign(buffer, n);
    return true;
}

bool IsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WaitStopped(SC_HANDLE service) {
    const ULONGLONG begin = GetTickCount64();
    SERVICE_STATUS status = {};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (GetTickCount64() - begin > kStopWaitMs) return false;
        Sleep(100);
    }
    return status.dwCurrentState == SERVICE_STOPPED;
}

} // namespace

int InstallService(const std::string& dll, ServiceAccount account) {
    std::string exe, device, commandLine;
    if (!ProgramPath(&exe) || !FullPath(dll, &device)) {
        std::fprintf(stderr, "kqhost: path too long\n");
        return HOST_EXIT_FAILED;
    }
    if (!IsFile(device)) {
        std::fprintf(stderr, "kqhost: no device library at %s\n", device.c_str());
        return HOST_EXIT_FAILED;
    }
    if (!ServiceCommandLine(exe, device, &commandLine)) {
        std::fprintf(stderr, "kqhost: cannot quote the path %s\n", device.c_str());
        return HOST_EXIT_FAILED;
    }
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        std::fprintf(stderr, "kqhost: cannot open the service manager (%s); installing needs an elevated prompt\n",
                     SystemErrorText(GetLastError()).c_str());
        return HOST_EXIT_FAILED;
    }
    // The least account that can run the device; the password of the
    // built-in accounts is empty.
    const char* user = account == ServiceAccount::LocalService ? "NT AUTHORITY\\LocalService" : nullptr;
    ScHandle service(CreateServiceA(manager.Get(), KQHOST_SERVICE_NAME, KQHOST_SERVICE_DISPLAY, SERVICE_CHANGE_CONFIG,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    commandLine.c_str(), nullptr, nullptr, nullptr, user, user ? "" : nullptr));
    if (!service) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS)
            std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " is already installed\n");
        else
            std::fprintf(stderr, "kqhost: cannot create service " KQHOST_SERVICE_NAME " (%s)\n",
                         SystemErrorText(error).c_str());
        return HOST_EXIT_FAILED;
    }
    char description[] = KQHOST_SERVICE_DESCRIPTION;
    SERVICE_DESCRIPTIONA text = {description};
    ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text);
    std::printf("kqhost: installed service " KQHOST_SERVICE_NAME " as %s: %s\n",
                user ? "LocalService" : "LocalSystem", commandLine.c_str());
    return HOST_EXIT_OK;
}

int UninstallService() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        std::fprintf(stderr, "kqhost: cannot open the service manager (%s)\n", SystemErrorText(GetLastError()).c_str());
        return HOST_EXIT_FAILED;
    }
    ScHandle service(OpenServiceA(manager.Get(), KQHOST_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::printf("kqhost: service " KQHOST_SERVICE_NAME " is not installed\n");
            return HOST_EXIT_OK;
        }
        std::fprintf(stderr, "kqhost: cannot open service " KQHOST_SERVICE_NAME " (%s); uninstalling needs an "
                             "elevated prompt\n",
                     SystemErrorText(error).c_str());
        return HOST_EXIT_FAILED;
    }
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
        if (!WaitStopped(service.Get()))
            std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " did not stop; it is removed once it does\n");
    }
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        std::fprintf(stderr, "kqhost: cannot remove service " KQHOST_SERVICE_NAME " (%s)\n",
                     SystemErrorText(GetLastError()).c_str());
        return HOST_EXIT_FAILED;
    }
    std::printf("kqhost: uninstalled service " KQHOST_SERVICE_NAME "\n");
    return HOST_EXIT_OK;
}
