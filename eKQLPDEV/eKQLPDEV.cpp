// Life of the device: start, shutdown, service name, release, destruction.
#include "eKQLPDEV.h"

#include "Backoff.h"
#include "RecordPost.h"
#include "Request.h"
#include "DeviceTexts.h"
#include "Trace.h"

#include <ntsecapi.h>
#include <process.h>

#include <cstring>

namespace {

const char kServiceName[] = "LocalDevice";
// A thread that cannot show its queue is ready within this time is not waited
// for any longer; posts to it may then fail and are handled as such.
const DWORD kQueueReadyWait = 30000;
// How long Shutdown offers a worker its WM_QUIT while the worker's queue
// refuses it (on Windows a queue holds 10,000 messages, and any process on
// the desktop can keep one full).
const DWORD kQuitPatienceMs = 2000;

void Anchor() {}

// Unguessable by other processes, which cannot read ours.
WPARAM NewQuitToken(const void* salt) {
    ULONG token = 0;
    if (!RtlGenRandom(&token, sizeof token))
        token = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ static_cast<ULONG>(reinterpret_cast<uintptr_t>(salt));
    return static_cast<WPARAM>(token | 1);
}

} // namespace

CLocalDevice::CLocalDevice() = default;

CLocalDevice::~CLocalDevice() {
    if (!Cancelled()) {
        // A started device holds a reference to its own module, so it is
        // destroyed without a shutdown only when the process ends: its
        // threads are gone already and nothing must wait for them.
        if (m_started)
            ShutdownAtProcessExit();
        else
            Shutdown();
    }
}

template <void (CLocalDevice::*Body)()>
KqResult CLocalDevice::CreateWorker(kq::CWorkerThread* thread, DWORD* id, const CEvent& ready) {
    if (!thread->Start<CLocalDevice, Body>(this)) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kCreateThreadFailed, GetLastError());
        return KQ_FAILED;
    }
    *id = thread->Id();
    // Posts to a thread fail until it has a message queue.
    HANDLE waits[2] = {ready.Handle(), thread->Handle()};
    WaitForMultipleObjects(2, waits, FALSE, kQueueReadyWait);
    return KQ_DONE;
}

KqResult CLocalDevice::Start() {
    if (m_started || Cancelled()) {
        // The threads, the provider and the communicator exist only once.
        KQTRACE(KQ_CAT_LIB, kqdev::text::kAlreadyStarted);
        return KQ_FAILED;
    }
    m_started = true;
    if (!m_selfReference) {
        HMODULE self = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Anchor), &self))
            m_selfReference.Reset(self);
    }
    for (CEvent& e : m_ready)
        if (!e.Handle()) e.Create(nullptr, TRUE, FALSE, nullptr);
    m_quitToken = NewQuitToken(this);

    if (!CreateWorker<&CLocalDevice::RunReceiveLoop>(&receiveThread, &receiveThreadId, m_ready[0])) return KQ_FAILED;
    if (!CreateWorker<&CLocalDevice::RunMainLoop>(&mainThread, &mainThreadId, m_ready[1])) return KQ_FAILED;

    provider.SetRequestCheck(&CLocalDevice::RequestWaiting, this);
    if (!provider.Initialize(receiveThreadId)) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kProviderInitFailed);
        return KQ_FAILED;
    }
    if (!localCom.Init(mainThreadId, kServiceName)) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kCreateCommunicatorFailed);
        return KQ_FAILED;
    }
    return KQ_DONE;
}

void CLocalDevice::PostQuits() {
    struct Worker {
        const kq::CWorkerThread& thread;
        DWORD id;
        std::atomic<bool>& leave;
        const char* name;
        bool done;
    } workers[2] = {{receiveThread, receiveThreadId, m_leave[0], "RECEIVE_THREAD", false},
                    {mainThread, mainThreadId, m_leave[1], "MAIN_THREAD", false}};
    // A full queue refuses the post until the worker has taken some of it.
    CBackoff pause(1, 50);
    const DWORD start = GetTickCount();
    for (;;) {
        bool all = true;
        for (Worker& w : workers) {
            if (w.done) continue;
            if (w.thread.Ended())
                w.done = true;  // never made, or ended already
            else
                w.done = PostToThread(w.id, WM_QUIT, m_quitToken, 0) != FALSE;
            if (!w.done && !w.leave && GetTickCount() - start >= kQuitPatienceMs) {
                // Kept full by someone: the worker takes messages all the
                // while, and ends at the next one.
                w.leave = true;
                KQTRACE(KQ_CAT_LIB, kqdev::text::kQuitRefused, kQuitPatienceMs, w.name);
            }
            // In case the queue has room after all, but not for a WM_QUIT.
            if (!w.done && w.leave) PostToThread(w.id, WM_NULL, 0, 0);
            all = all && w.done;
        }
        if (all) return;
        Sleep(pause.Next());
    }
}

bool CLocalDevice::RequestWaiting(uint32_t requestId, void* self) {
    char destination[32];
    uint32_t packetId = 0, commandType = 0;
    return static_cast<CLocalDevice*>(self)->localCom.Destinations().Find(requestId, destination, &packetId,
                                                                        &commandType) == KQ_DONE;
}

void CLocalDevice::Shutdown() {
    cancelFlag = 1;
    localCom.BeginShutdown();
    PostQuits();

    // RECEIVE_THREAD's first, as Start made them; without threads the wait
    // fails at once and is traced.
    HANDLE threadHandles[2] = {receiveThread.Handle(), mainThread.Handle()};
    DWORD result;
    if (mainThread.Started() || !receiveThread.Started())
        result = WaitForMultipleObjects(2, threadHandles, TRUE, INFINITE);
    else
        // MAIN_THREAD could not be made: wait for RECEIVE_THREAD alone.
        result = receiveThread.Wait(INFINITE);
    if (result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kShutdownWaitFailed, result, GetLastError());
    }
    provider.Shutdown();
    localCom.Close();

    // The host holds its own reference while it calls us.
    m_selfReference.Reset();
}

// Under the loader lock, with every other thread gone, perhaps while it held
// a lock: nothing here may wait, trace (the trace library has locks of its
// own) or free a library.
void CLocalDevice::ShutdownAtProcessExit() {
    cancelFlag = 1;
    // The loader is ending every library already.
    (void)m_selfReference.Release();
    localCom.AbandonAtProcessExit();
    provider.AbandonAtProcessExit();
}

KqsdResult CLocalDevice::GetServiceName(char* buffer, unsigned* size) {
    if (!buffer || !size) return KQSD_NO_BUFFER;
    if (*size < sizeof kServiceName) {
        *size = sizeof kServiceName + 1;
        return KQSD_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, kServiceName, sizeof kServiceName);
    return KQSD_OK;
}

KqsdResult CLocalDevice::Release(const char* name) {
    if (!name) return KQSD_NO_BUFFER;
    localCom.Release(name);
    return KQSD_OK;
}
