/*
 * Shows, starts and stops the installed service from the command line. Each command opens the
 * service with the rights it needs, acts, and prints the state it ended in; results go to standard
 * output, failures to standard error. Start and stop only send a request, so both then poll with
 * WaitForState until the wanted state, a stop or the time bound. A request the service already
 * satisfies is not a failure: it falls through to the same wait.
 */
#include "ServiceControl.h"

#include "Backoff.h"
#include "HostArgs.h"
#include "ScHandle.h"
#include "ServiceNames.h"
#include "ServiceSettings.h"
#include "ServiceWait.h"
#include "SystemError.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kqhost {

// Polls with a pause between queries. reached is set only for the wanted state; when the service
// stops instead or the bound passes, status holds the last answer, so callers can tell which it
// was.
ServiceWaited WaitForState(SC_HANDLE service, DWORD state, DWORD boundMs) {
    ServiceWaited w;
    const ULONGLONG begin = GetTickCount64();
    for (CBackoff backoff(20, 100);;) {
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&w.status),
                                  sizeof w.status, &needed))
            return w;
        // Tested before the STOPPED check, so a wait for STOPPED succeeds while a wait for RUNNING
        // gives up at once on a stopped service.
        if (w.status.dwCurrentState == state) {
            w.reached = true;
            return w;
        }
        // Checked after the query, so even a bound of 0 asks once, and the wait may overrun the
        // bound by a pause.
        if (w.status.dwCurrentState == SERVICE_STOPPED || GetTickCount64() - begin > boundMs) return w;
        Sleep(backoff.Next());
    }
}

namespace {

void Say(const std::string& line) { std::printf("kqhost: %s\n", line.c_str()); }

// The service, or a message and the exit code when it cannot be had.
ScHandle OpenHostService(DWORD access, int* failure) {
    // Closed on return; a service handle stays valid without its manager handle.
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        std::fprintf(stderr, "kqhost: cannot open the service manager (%s)\n", SystemErrorText(GetLastError()).c_str());
        *failure = HOST_EXIT_FAILED;
        return ScHandle();
    }
    ScHandle service(OpenServiceA(manager.Get(), KQHOST_SERVICE_NAME, access));
    if (!service) {
        // Read before any other call can overwrite it.
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " is not installed (kqhost install)\n");
            *failure = HOST_EXIT_NOT_INSTALLED;
        } else {
            std::fprintf(stderr, "kqhost: cannot open service " KQHOST_SERVICE_NAME " (%s)\n",
                         SystemErrorText(error).c_str());
            *failure = HOST_EXIT_FAILED;
        }
    }
    return service;
}

ServiceFacts Facts(SC_HANDLE service, const SERVICE_STATUS_PROCESS& s) {
    ServiceFacts f;
    f.state = s.dwCurrentState;
    f.processId = s.dwProcessId;
    f.win32Exit = s.dwWin32ExitCode;
    f.specificExit = s.dwServiceSpecificExitCode;
    // ERROR_SERVICE_SPECIFIC_ERROR only says that the reason is in specificExit, so its system
    // text would add nothing.
    if (f.win32Exit && f.win32Exit != ERROR_SERVICE_SPECIFIC_ERROR) f.win32ExitText = SystemErrorText(f.win32Exit);
    DWORD needed = 0;
    // The first call has no buffer and only yields the size to allocate; the strings config points
    // to lie in that same buffer.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (needed && QueryServiceConfigA(service, config, needed, &needed)) {
        f.startType = config->dwStartType;
        f.account = config->lpServiceStartName ? config->lpServiceStartName : "";
        f.commandLine = config->lpBinaryPathName ? config->lpBinaryPathName : "";
    }
    // When the manager does not answer this query, f.delayed keeps its default.
    SERVICE_DELAYED_AUTO_START_INFO delayed = {};
    if (QueryServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, reinterpret_cast<BYTE*>(&delayed),
                             sizeof delayed, &needed))
        f.delayed = delayed.fDelayedAutostart != FALSE;
    return f;
}

void Describe(SC_HANDLE service, const SERVICE_STATUS_PROCESS& s) {
    for (const std::string& line : DescribeService(Facts(service, s))) Say(line);
}

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS* s) {
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(s), sizeof *s, &needed))
        return true;
    std::fprintf(stderr, "kqhost: cannot query service " KQHOST_SERVICE_NAME " (%s)\n",
                 SystemErrorText(GetLastError()).c_str());
    return false;
}

}  // namespace

int ServiceStatusCommand() {
    int failure = 0;
    ScHandle service = OpenHostService(SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, &failure);
    if (!service) return failure;
    SERVICE_STATUS_PROCESS s = {};
    if (!Query(service.Get(), &s)) return HOST_EXIT_FAILED;
    Describe(service.Get(), s);
    // A service that is still starting or stopping also counts as not started.
    return s.dwCurrentState == SERVICE_RUNNING ? HOST_EXIT_OK : HOST_EXIT_NOT_STARTED;
}

int ServiceStartCommand() {
    int failure = 0;
    ScHandle service = OpenHostService(SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, &failure);
    if (!service) return failure;
    if (!StartServiceA(service.Get(), 0, nullptr)) {
        DWORD error = GetLastError();
        // An already running service goes on to the wait, whose first query finds RUNNING, so
        // repeating start returns 0.
        if (error != ERROR_SERVICE_ALREADY_RUNNING) {
            std::fprintf(stderr, "kqhost: cannot start service " KQHOST_SERVICE_NAME " (%s)\n",
                         SystemErrorText(error).c_str());
            return HOST_EXIT_FAILED;
        }
        Say("service " KQHOST_SERVICE_NAME " is already running; nothing to start");
    }
    // StartServiceA leaves the service in START_PENDING, so a STOPPED seen from here on means that
    // it ended again, not that it has yet to begin.
    ServiceWaited w = WaitForState(service.Get(), SERVICE_RUNNING, kStartWaitMs);
    Describe(service.Get(), w.status);
    if (w.reached) return HOST_EXIT_OK;
    if (w.status.dwCurrentState == SERVICE_STOPPED) {
        std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " did not start\n");
        return HOST_EXIT_NOT_STARTED;
    }
    std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " is not running after %lu s\n",
                 static_cast<unsigned long>(kStartWaitMs / 1000));
    return HOST_EXIT_FAILED;
}

int ServiceStopCommand() {
    int failure = 0;
    ScHandle service = OpenHostService(SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, &failure);
    if (!service) return failure;
    SERVICE_STATUS status = {};
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        // With nothing to stop, the wait below ends on its first query.
        if (error != ERROR_SERVICE_NOT_ACTIVE) {
            std::fprintf(stderr, "kqhost: cannot stop service " KQHOST_SERVICE_NAME " (%s)\n",
                         SystemErrorText(error).c_str());
            return HOST_EXIT_FAILED;
        }
        Say("service " KQHOST_SERVICE_NAME " is not running; nothing to stop");
    }
    // ControlService can return while the service is still in STOP_PENDING, so its success alone
    // does not prove the stop.
    ServiceWaited w = WaitForState(service.Get(), SERVICE_STOPPED, kStopWaitMs);
    Describe(service.Get(), w.status);
    if (w.reached) return HOST_EXIT_OK;
    std::fprintf(stderr, "kqhost: service " KQHOST_SERVICE_NAME " did not stop within %lu s\n",
                 static_cast<unsigned long>(kStopWaitMs / 1000));
    return HOST_EXIT_FAILED;
}

}  // namespace kqhost
