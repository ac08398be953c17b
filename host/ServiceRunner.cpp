/*
 * Takes a service through one life: start pending, running, stop pending, stopped. Run holds the
 * service's thread throughout, while Control answers the manager's handler and, for a stop, only
 * reports it begun and sets the event Run waits on. Both publish through Report, which keeps their
 * shared status under a lock. RunBounded hands the start or stop work to a worker thread and
 * reports progress until it ends or overruns.
 */
#include "ServiceRunner.h"

namespace kqhost {

ServiceRunner::ServiceRunner(StatusSink& sink, ServiceWork& work, const ServiceTiming& timing)
    : m_sink(sink), m_work(work), m_timing(timing) {
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_stopRequested.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

ServiceRunner::~ServiceRunner() {
    if (m_thread.Started()) m_thread.Join();
}

void ServiceRunner::Report(DWORD state, const ServiceExit& exit) {
    auto held = m_lock.Lock();
    bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Counts up while one pending state repeats and starts over at 1 in a new one: two start
    // pending reports give 1 and 2, running gives 0, stop pending gives 1 again.
    m_status.dwCheckPoint = pending && m_status.dwCurrentState == state ? m_status.dwCheckPoint + 1 : (pending ? 1 : 0);
    m_status.dwCurrentState = state;
    m_status.dwWaitHint = pending ? 3 * m_timing.stepMs : 0;
    m_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    m_status.dwWin32ExitCode = exit.win32;
    m_status.dwServiceSpecificExitCode = exit.win32 == ERROR_SERVICE_SPECIFIC_ERROR ? exit.specific : 0;
    SERVICE_STATUS copy = m_status;
    // Reported under the lock, so the handler's report and the service
    // thread's cannot reach the manager out of order.
    m_sink.Report(copy);
}

void ServiceRunner::RunWork() {
    if (m_stopping)
        m_work.Stop();
    else
        m_threadResult = m_work.Start();
}

bool ServiceRunner::RunBounded(bool stopping, DWORD boundMs, ServiceExit* result) {
    const DWORD state = stopping ? SERVICE_STOP_PENDING : SERVICE_START_PENDING;
    m_stopping = stopping;
    m_threadResult = ServiceExit();
    if (!m_thread.Start<ServiceRunner, &ServiceRunner::RunWork>(this)) {
        // No thread to bound it with: the work runs here, unbounded.
        RunWork();
        *result = m_threadResult;
        return true;
    }
    const ULONGLONG begin = GetTickCount64();
    while (m_thread.Wait(m_timing.stepMs) == WAIT_TIMEOUT) {
        // On an overrun the result stays unread, since the thread may still be writing it. The
        // bound is looked at only after a full step without an end, so work that finishes during
        // the last step still counts as done.
        if (GetTickCount64() - begin >= boundMs) return false;
        Report(state);
    }
    m_thread.Join();
    *result = m_threadResult;
    return true;
}

ServiceEnd ServiceRunner::Run() {
    ServiceExit timedOut;
    timedOut.win32 = ERROR_TIMEOUT;
    if (!m_stopRequested) {
        ServiceExit failed;
        failed.win32 = ERROR_NOT_ENOUGH_MEMORY;
        Report(SERVICE_STOPPED, failed);
        return ServiceEnd::Stopped;
    }
    Report(SERVICE_START_PENDING);
    ServiceExit started;
    if (!RunBounded(false, m_timing.startBoundMs, &started)) {
        Report(SERVICE_STOPPED, timedOut);
        return ServiceEnd::Abandoned;
    }
    if (started.win32 != NO_ERROR) {
        Report(SERVICE_STOPPED, started);
        return ServiceEnd::Stopped;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(m_stopRequested.Get(), INFINITE);
    ServiceExit ignored;
    if (!RunBounded(true, m_timing.stopBoundMs, &ignored)) {
        Report(SERVICE_STOPPED, timedOut);
        return ServiceEnd::Abandoned;
    }
    Report(SERVICE_STOPPED);
    return ServiceEnd::Stopped;
}

DWORD ServiceRunner::Control(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
        bool running;
        {
            auto held = m_lock.Lock();
            // Only the first stop finds the service running; a repeated one changes nothing.
            // RunBounded then carries on from this report's checkpoint 1 with 2.
            running = m_status.dwCurrentState == SERVICE_RUNNING;
            // The manager wants to hear at once that the stop has begun.
            if (running) Report(SERVICE_STOP_PENDING);
        }
        if (running) SetEvent(m_stopRequested.Get());
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

}  // namespace kqhost
