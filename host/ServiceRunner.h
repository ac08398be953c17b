// The service's life from start pending to stopped, apart from the service
// manager: status reports go to a StatusSink and the device work to a
// ServiceWork, so the order of the reports and the bounds on start and stop
// are tested without a service manager.
#pragma once
#include "Lock.h"
#include "UniqueHandle.h"
#include "WorkerThread.h"

#include <windows.h>

namespace kqhost {

class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void Report(const SERVICE_STATUS& status) = 0;
};

// How the service ended: a Win32 code, or ERROR_SERVICE_SPECIFIC_ERROR and
// a code of the service's own.
struct ServiceExit {
    DWORD win32 = NO_ERROR;
    DWORD specific = 0;
};

class ServiceWork {
public:
    virtual ~ServiceWork() = default;
    // Loads and starts the device; on failure leaves nothing running.
    virtual ServiceExit Start() = 0;
    // Shuts the device down and unloads it.
    virtual void Stop() = 0;
};

struct ServiceTiming {
    DWORD stepMs = 1000;  // a pending state reports progress at least this often
    DWORD startBoundMs = 60000;
    DWORD stopBoundMs = 20000;
};

enum class ServiceEnd {
    Stopped,    // everything finished; the process may end normally
    Abandoned,  // start or stop overran its bound and still runs: end the process at once
};

class ServiceRunner {
public:
    ServiceRunner(StatusSink& sink, ServiceWork& work, const ServiceTiming& timing = ServiceTiming());
    // Waits for abandoned work to end: after Abandoned, end the process
    // instead of destroying the runner.
    ~ServiceRunner();
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    // On the service's thread, until the service has stopped; the last
    // report is SERVICE_STOPPED.
    ServiceEnd Run();
    // The control handler's answer to one control.
    DWORD Control(DWORD control);

private:
    void Report(DWORD state, const ServiceExit& exit = ServiceExit());
    // Runs start or stop on a thread of its own and reports the pending state
    // until it ends; false when it overran the bound.
    bool RunBounded(bool stopping, DWORD boundMs, ServiceExit* result);
    void RunWork();

    StatusSink& m_sink;
    ServiceWork& m_work;
    ServiceTiming m_timing;
    kq::CLock m_lock;  // taken again by Report under Control
    SERVICE_STATUS m_status = {};
    kq::UniqueKernelHandle m_stopRequested;
    kq::CWorkerThread m_thread;
    bool m_stopping = false;     // which work the thread runs
    ServiceExit m_threadResult;  // what Start returned there
};

}  // namespace kqhost
