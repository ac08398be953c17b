/*
 * Installs or updates the Windows service and removes it again. InstallService settles the paths
 * and the quoted command line before it opens the service manager, so a bad path changes nothing;
 * then it creates the service, or reconfigures an existing one, and adds the optional settings and
 * the event source. UninstallService stops the service, deletes it and drops the event source.
 * Optional steps of an install that fail print a note and leave the exit code alone, and both
 * commands can be repeated.
 */
#include "ServiceInstall.h"

#include "EventLog.h"
#include "ScHandle.h"
#include "ServiceNames.h"
#include "ServiceWait.h"
#include "SystemError.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace kqhost {

namespace {

// The service manager starts services in the system folder, where a relative path would mean
// another file; the stored path must therefore be absolute.
bool FullPath(const std::string& path, std::string* out) {
    char buffer[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (n == 0 || n >= sizeof buffer) return false;
    out->assign(buffer, n);
    return true;
}

// A truncated path makes GetModuleFileNameA return the buffer size, which the n >= sizeof buffer
// test catches.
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

void Note(const std::string& text) { std::fprintf(stderr, "kqhost: note: %s\n", text.c_str()); }

// Delayed is an automatic start too; ConfigureExtras adds the delay as a separate setting.
DWORD StartType(StartKind kind) { return kind == StartKind::Demand ? SERVICE_DEMAND_START : SERVICE_AUTO_START; }

// What the tables of the manager take beyond CreateService; a manager that
// refuses one (Wine's takes neither the delay nor the failure flag) is told
// of, and the service still works without it.
void ConfigureExtras(SC_HANDLE service, const HostOptions& o) {
    // A writable array, as SERVICE_DESCRIPTIONA takes a non-const pointer.
    char description[] = KQHOST_SERVICE_DESCRIPTION;
    SERVICE_DESCRIPTIONA text = {description};
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &text))
        Note("the description was not taken (" + SystemErrorText(GetLastError()) + ")");

    // Sent even when no delay is wanted, so that reinstalling clears an earlier one; a refusal is
    // noted only if the delay was asked for.
    SERVICE_DELAYED_AUTO_START_INFO delayed = {o.start == StartKind::Delayed};
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed) &&
        o.start == StartKind::Delayed)
        Note("the service manager did not take the delayed start (" + SystemErrorText(GetLastError()) +
             "): the service starts with the system");

    const Recovery recovery = DefaultRecovery();
    // failure.lpsaActions points into this vector, which must stay alive and unchanged until the
    // call below.
    std::vector<SC_ACTION> actions;
    for (const RecoveryStep& s : recovery.steps)
        actions.push_back(SC_ACTION{s.restart ? SC_ACTION_RESTART : SC_ACTION_NONE, s.delayMs});
    SERVICE_FAILURE_ACTIONSA failure = {};
    // The units differ: the reset period is in seconds, each action's delay in milliseconds.
    failure.dwResetPeriod = recovery.resetSeconds;
    failure.cActions = static_cast<DWORD>(actions.size());
    failure.lpsaActions = actions.data();
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        Note("the service manager did not take the recovery actions (" + SystemErrorText(GetLastError()) + ")");
    // The host stops with an exit code when the device does not start: that
    // is a failure to recover from as much as a crash is.
    SERVICE_FAILURE_ACTIONS_FLAG flag = {recovery.onNonCrashFailures};
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
        Note("the service manager counts only crashes as failures here (" + SystemErrorText(GetLastError()) + ")");
}

}  // namespace

int InstallService(const HostOptions& o, const std::string& password) {
    std::string exe, device, commandLine;
    if (!ProgramPath(&exe) || !FullPath(o.dll, &device)) {
        std::fprintf(stderr, "kqhost: path too long\n");
        return HOST_EXIT_FAILED;
    }
    // The manager stores the command line without looking at the library, so a wrong path would
    // otherwise show only at the first start.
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
    // The built-in and virtual accounts have no password: the manager wants "".
    const char* user = o.account.kind == ServiceAccount::LocalSystem ? "LocalSystem" : o.account.startName.c_str();
    const char* secret = o.account.needsPassword ? password.c_str() : "";
    // SERVICE_CHANGE_CONFIG serves the settings in ConfigureExtras, and a restart among the
    // recovery actions also requires SERVICE_START; SERVICE_QUERY_STATUS is for the running check
    // at the end.
    const DWORD access = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS;
    bool existed = false;
    ScHandle service(CreateServiceA(manager.Get(), KQHOST_SERVICE_NAME, KQHOST_SERVICE_DISPLAY, access,
                                    SERVICE_WIN32_OWN_PROCESS, StartType(o.start), SERVICE_ERROR_NORMAL,
                                    commandLine.c_str(), nullptr, nullptr, nullptr, user, secret));
    // An existing service is updated in place, so a repeated install does not fail; existed also
    // picks the wording of the messages below.
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        existed = true;
        service = ScHandle(OpenServiceA(manager.Get(), KQHOST_SERVICE_NAME, access));
        // Here a null argument leaves that setting as it is. When the change fails the handle is
        // dropped, so the one check below covers create, open and change alike.
        if (service &&
            !ChangeServiceConfigA(service.Get(), SERVICE_WIN32_OWN_PROCESS, StartType(o.start), SERVICE_ERROR_NORMAL,
                                  commandLine.c_str(), nullptr, nullptr, nullptr, user, secret, KQHOST_SERVICE_DISPLAY))
            service = ScHandle();
    }
    if (!service) {
        std::fprintf(stderr, "kqhost: cannot %s service " KQHOST_SERVICE_NAME " (%s)\n",
                     existed ? "update the installed" : "create", SystemErrorText(GetLastError()).c_str());
        return HOST_EXIT_FAILED;
    }
    ConfigureExtras(service.Get(), o);
    // The message table is in this program's own file, hence exe and not the device library.
    LONG rc = RegisterHostEventSource(exe);
    if (rc != ERROR_SUCCESS)
        Note("the event source was not registered (" + SystemErrorText(static_cast<DWORD>(rc)) +
             "): a failed start is told in the trace only");

    if (existed) {
        std::printf("kqhost: service " KQHOST_SERVICE_NAME " was already installed; its settings are updated\n");
        SERVICE_STATUS status = {};
        // A running process keeps the command line and account it was started with.
        if (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED)
            Note("it is running: the new settings apply from its next start (kqhost stop, then kqhost start)");
    }
    std::printf("kqhost: installed service " KQHOST_SERVICE_NAME " as %s, start %s: %s\n", o.account.startName.c_str(),
                StartKindWord(o.start), commandLine.c_str());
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
            // The event source may have outlived the service, for example after an uninstall that
            // could not remove it, so it is cleaned up here too.
            LONG rc = UnregisterHostEventSource();
            std::printf("kqhost: service " KQHOST_SERVICE_NAME " is not installed; nothing to remove\n");
            return rc == ERROR_SUCCESS ? HOST_EXIT_OK : HOST_EXIT_FAILED;
        }
        std::fprintf(stderr, "kqhost: cannot open service " KQHOST_SERVICE_NAME " (%s); uninstalling needs an "
                             "elevated prompt\n",
                     SystemErrorText(error).c_str());
        return HOST_EXIT_FAILED;
    }
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        // The wait that follows shows whether the service stopped, whatever this call returns.
        ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
        // Running out of time does not end the uninstall: the manager can mark a running service
        // for deletion and removes it once it has stopped and its handles are closed.
        if (!WaitForState(service.Get(), SERVICE_STOPPED, kStopWaitMs).reached)
            std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " did not stop; it is removed once it does\n");
    }
    // Already marked for deletion counts as success, so a second uninstall passes while the first
    // is still pending.
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        std::fprintf(stderr, "kqhost: cannot remove service " KQHOST_SERVICE_NAME " (%s)\n",
                     SystemErrorText(GetLastError()).c_str());
        return HOST_EXIT_FAILED;
    }
    LONG rc = UnregisterHostEventSource();
    if (rc != ERROR_SUCCESS)
        Note("its event source is left registered (" + SystemErrorText(static_cast<DWORD>(rc)) + ")");
    std::printf("kqhost: uninstalled service " KQHOST_SERVICE_NAME "\n");
    return HOST_EXIT_OK;
}

}  // namespace kqhost
