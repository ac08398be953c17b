// The service's status reports and bounds, with a recording status sink and
// device work that can fail, dawdle or hang.
#include "Lock.h"
#include "ServiceRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kqhost;

namespace {

// Drives a ServiceRunner without the service control manager: Recorder keeps every status it
// reports, and Work stands for the device, with settings that make it fail, take long or hang. Run
// blocks until the service ends, so tests that send controls give it a thread of its own and use
// WaitFor to know when it is running. Afterwards the recorded list is checked as a whole, for the
// order of states and for its checkpoints.
class Recorder : public StatusSink {
public:
    // Reports may come from the thread in Run and from a thread calling Control, so the list is
    // changed under the lock. The wake lets WaitFor look again at once.
    void Report(const SERVICE_STATUS& status) override {
        auto held = m_lock.Lock();
        m_reports.push_back(status);
        m_reported.WakeAll();
    }
    // Returns a copy made under the lock, so a test can read it while the runner goes on
    // reporting.
    std::vector<SERVICE_STATUS> Reports() {
        auto held = m_lock.Lock();
        return m_reports;
    }
    // Only the newest report counts, so this suits a state that lasts until the test acts, such as
    // running. A state passed through quickly could be missed.
    bool WaitFor(DWORD state, DWORD timeoutMs = 10000) {
        auto held = m_lock.Lock();
        return m_reported.WaitUntil(held, timeoutMs,
                                    [&] { return !m_reports.empty() && m_reports.back().dwCurrentState == state; });
    }

private:
    kq::CLock m_lock;
    kq::CCondition m_reported;
    std::vector<SERVICE_STATUS> m_reports;
};

// The settings are plain members and must be set before Run starts. The counters and the stopped
// flag are atomic because the work may run on another thread than the test.
class Work : public ServiceWork {
public:
    // Manual reset and not yet signalled: one SetEvent lets go every wait on it, current or later.
    Work() : release(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Work() override { SetEvent(release.Get()); }
    ServiceExit Start() override {
        ++starts;
        if (startWaits) WaitForSingleObject(release.Get(), INFINITE);
        return startResult;
    }
    void Stop() override {
        ++stops;
        if (stopMs) Sleep(stopMs);
        if (stopWaits) WaitForSingleObject(release.Get(), INFINITE);
        // Set last, so it tells that Stop ran to its end, while the stops counter only tells that
        // it was entered.
        stopped = true;
    }

    ServiceExit startResult;
    bool startWaits = false;
    DWORD stopMs = 0;
    bool stopWaits = false;
    kq::UniqueKernelHandle release;
    std::atomic<int> starts{0}, stops{0};
    std::atomic<bool> stopped{false};
};

// Steps of 20 ms give several progress reports within a short test. The default bound of 10
// seconds stays out of the way; the hang test passes 300 ms to reach it.
ServiceTiming Fast(DWORD boundMs = 10000) {
    ServiceTiming t;
    t.stepMs = 20;
    t.startBoundMs = boundMs;
    t.stopBoundMs = boundMs;
    return t;
}

// Folds repeated reports of one state into one entry: start pending, start pending, running
// becomes start pending, running. The number of progress reports depends on timing, the order of
// states does not.
std::vector<DWORD> States(const std::vector<SERVICE_STATUS>& reports) {
    std::vector<DWORD> states;
    for (const SERVICE_STATUS& s : reports)
        if (states.empty() || states.back() != s.dwCurrentState) states.push_back(s.dwCurrentState);
    return states;
}

// Checkpoints grow within each pending state and are 0 outside them.
void ExpectProgress(const std::vector<SERVICE_STATUS>& reports) {
    for (size_t i = 0; i < reports.size(); ++i) {
        const SERVICE_STATUS& s = reports[i];
        bool pending = s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING;
        // Holds in both directions: a pending state needs a wait hint, and any other state must
        // have none.
        EXPECT_EQ(pending, s.dwWaitHint > 0) << i;
        if (!pending) {
            EXPECT_EQ(0u, s.dwCheckPoint) << i;
        } else if (i > 0 && reports[i - 1].dwCurrentState == s.dwCurrentState) {
            // Only neighbours in the same state are compared, so the first checkpoint of a pending
            // state is free. 1, 2, 3 passes; 1, 3 or a repeated 2 fails.
            EXPECT_EQ(reports[i - 1].dwCheckPoint + 1, s.dwCheckPoint) << i;
        }
        EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), s.dwServiceType);
    }
}

TEST(ServiceRunner, StopAndShutdownEndTheDeviceAndReportStopped) {
    for (DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN}) {
        SCOPED_TRACE(control);
        Recorder sink;
        Work work;
        work.stopMs = 150;  // several progress steps
        ServiceRunner runner(sink, work, Fast());
        // Starts as the value this test must not end with, so a result that was never assigned
        // cannot pass.
        ServiceEnd end = ServiceEnd::Abandoned;
        std::thread service([&] { end = runner.Run(); });
        ASSERT_TRUE(sink.WaitFor(SERVICE_RUNNING));
        EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN),
                  sink.Reports().back().dwControlsAccepted);
        // A control the service does not accept is answered with an error and leaves the state
        // alone, as the running state checked below shows.
        EXPECT_EQ(static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED), runner.Control(SERVICE_CONTROL_PAUSE));
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), runner.Control(SERVICE_CONTROL_INTERROGATE));
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sink.Reports().back().dwCurrentState);

        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), runner.Control(control));
        // Stop pending is reported before the handler returns.
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), sink.Reports().back().dwCurrentState);
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), runner.Control(SERVICE_CONTROL_STOP));  // a second one changes nothing
        // The join comes before end is read, since the service thread writes it without a lock.
        service.join();

        EXPECT_EQ(ServiceEnd::Stopped, end);
        EXPECT_TRUE(work.stopped);
        EXPECT_EQ(1, work.starts);
        EXPECT_EQ(1, work.stops);
        std::vector<SERVICE_STATUS> reports = sink.Reports();
        EXPECT_EQ((std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}),
                  States(reports));
        size_t stopPending = 0;
        for (const SERVICE_STATUS& s : reports) stopPending += s.dwCurrentState == SERVICE_STOP_PENDING;
        // 150 ms of stopping at 20 ms a step leaves room for about seven reports. Asking for three
        // allows for slow scheduling but still rules out a single report.
        EXPECT_GE(stopPending, 3u) << "progress while the device shuts down";
        ExpectProgress(reports);
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), reports.back().dwWin32ExitCode);
    }
}

TEST(ServiceRunner, FailedStartIsReportedWithItsExitCode) {
    struct Case {
        DWORD win32, specific;
    } cases[] = {{ERROR_MOD_NOT_FOUND, 0}, {ERROR_PROC_NOT_FOUND, 0}, {ERROR_SERVICE_SPECIFIC_ERROR, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.win32);
        Recorder sink;
        Work work;
        work.startResult.win32 = c.win32;
        work.startResult.specific = c.specific;
        ServiceRunner runner(sink, work, Fast());
        // Called directly, with no thread: a failed start ends Run by itself, without any control.
        EXPECT_EQ(ServiceEnd::Stopped, runner.Run());
        std::vector<SERVICE_STATUS> reports = sink.Reports();
        EXPECT_EQ((std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOPPED}), States(reports));
        EXPECT_EQ(c.win32, reports.back().dwWin32ExitCode);
        // The specific code is 7 only in the row with ERROR_SERVICE_SPECIFIC_ERROR. In the others
        // the Win32 code says it all and this stays 0.
        EXPECT_EQ(c.specific, reports.back().dwServiceSpecificExitCode);
        // A device that did not start is not stopped either.
        EXPECT_EQ(0, work.stops);
        ExpectProgress(reports);
    }
}

TEST(ServiceRunner, HungStartOrStopEndsWithinItsBound) {
    for (bool hangInStop : {false, true}) {
        SCOPED_TRACE(hangInStop ? "stop" : "start");
        Recorder sink;
        Work work;
        work.startWaits = !hangInStop;
        work.stopWaits = hangInStop;
        ServiceRunner runner(sink, work, Fast(300));
        ServiceEnd end = ServiceEnd::Stopped;
        // Manual reset, so once set it satisfies each of the waits below, not only the first.
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread service([&] {
            end = runner.Run();
            SetEvent(done);
        });
        // A hang in Start needs no control to show. A hang in Stop does, and only after the
        // service is running, so that the stop and not the start is what overruns.
        if (hangInStop) {
            EXPECT_TRUE(sink.WaitFor(SERVICE_RUNNING));
            runner.Control(SERVICE_CONTROL_STOP);
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000)) << "the bound did not hold";
        // A runner that missed its bound is let go all the same, its work
        // released and a stop asked for, so a failure here is never a hang.
        SetEvent(work.release.Get());
        // Up to 100 waits of 100 ms, about 10 seconds. If the runner has already ended, the first
        // wait succeeds at once and no control is sent.
        for (int i = 0; i < 100 && WaitForSingleObject(done, 100) == WAIT_TIMEOUT; ++i)
            runner.Control(SERVICE_CONTROL_STOP);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0)) << "the runner never ended";
        service.join();
        CloseHandle(done);
        EXPECT_EQ(ServiceEnd::Abandoned, end);
        std::vector<SERVICE_STATUS> reports = sink.Reports();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), reports.back().dwCurrentState);
        // Even when the work is abandoned the last report is stopped, and the timeout code sets it
        // apart from an orderly stop, which reports NO_ERROR.
        EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), reports.back().dwWin32ExitCode);
        ExpectProgress(reports);
    }
}

} // namespace
