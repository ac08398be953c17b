// The one device object behind the export: endpoint, provider caller,
// address cache, send-id registry and the two worker threads.
#pragma once
#include "CallKQPLPT.h"
#include "DeviceCommands.h"
#include "KQSDServiceControl.h"
#include "KqResult.h"
#include "Event.h"
#include "LocalCom.h"
#include "RegistSendId.h"
#include "SendAnswerOrder.h"
#include "Trace.h"
#include "UniqueHandle.h"
#include "WorkerThread.h"
#include "eKQModule.h"
#include "pAddressOfPrinterName.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CRequest;

class CLocalDevice {
public:
    CLocalDevice();
    ~CLocalDevice();
    CLocalDevice(const CLocalDevice&) = delete;
    CLocalDevice& operator=(const CLocalDevice&) = delete;

    KqResult Start();
    void Shutdown();
    KqsdResult GetServiceName(char* buffer, unsigned* size);
    KqsdResult Release(const char* name);

    // A send's window, opened and closed by its handler on MAIN_THREAD.
    void OpenSendWindow(uint32_t requestId) { m_sendOrder.Open(requestId); }
    // Ends a send's window: the notification kept meanwhile goes out now.
    void CloseSendWindow();

    bool Cancelled() const { return cancelFlag != 0; }

private:
    void RunMainLoop();
    void RunReceiveLoop();
    void Dispatch(CRequest* record);
    // A record kept for the send window of its request goes to the window,
    // whose close answers it.
    void AnswerReply(std::unique_ptr<CRequest> record);
    void Notify(CRequest* record, uint32_t sendId);
    // The next record posted to the calling worker; null for the device's
    // own quit message, once leave is set, or for a broken queue.
    std::unique_ptr<CRequest> NextRecord(const std::atomic<bool>& leave);
    void PostQuits();
    static bool RequestWaiting(uint32_t requestId, void* self);
    template <void (CLocalDevice::*Body)()>
    KqResult CreateWorker(kq::CWorkerThread* thread, DWORD* id, const CEvent& ready);
    void ShutdownAtProcessExit();

    std::atomic<LONG> cancelFlag{0};
    CLocalCom localCom;
    CCallKQPLPT provider;
    CpAddressOfPrinterName addressCache;
    CRegistSendId sendIds;
    // The command handlers over the four above; MAIN_THREAD's Dispatch runs them.
    kqdev::CDeviceCommands m_commands{localCom, provider, addressCache, sendIds, *this};
    DWORD receiveThreadId = 0;
    DWORD mainThreadId = 0;
    kq::CWorkerThread receiveThread;
    kq::CWorkerThread mainThread;

    // Set while a started device holds a reference to its own module, so an
    // unload without shutdown cannot pull code from under running threads.
    kq::UniqueLibrary m_selfReference;
    // Open from a send's registration to its immediate answer, so that a
    // fast provider reply cannot overtake that answer and delete the
    // destination it needs; replies to other requests pass meanwhile.
    CSendAnswerOrder m_sendOrder;
    bool m_started = false;
    CEvent m_ready[2];  // each worker's queue exists
    // Set by Shutdown for a worker whose queue kept refusing its WM_QUIT:
    // the worker ends at the next message it takes, whatever it is.
    std::atomic<bool> m_leave[2] = {{false}, {false}};
    // Carried by the device's own WM_QUIT: any process on the desktop can
    // post one, and a worker must end only on the device's.
    WPARAM m_quitToken = 0;
};
