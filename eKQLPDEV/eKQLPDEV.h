// The one device object behind the export: endpoint, provider caller,
// address cache, send-id registry and the two worker threads.
#pragma once
#include "CallKQPLPT.h"
#include "CriticalSection.h"
#include "KQSDServiceControl.h"
#include "KqResult.h"
#include "Event.h"
#include "LocalCom.h"
#include "RegistSendId.h"
#include "UniqueHandle.h"
#include "WorkerThread.h"
#include "eKQModule.h"
#include "pAddressOfPrinterName.h"

#include <windows.h>

#include <cstdint>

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

    // Command handlers, run on MAIN_THREAD with the request record.
    void OnResolve(CRequest* record);
    void OnDeviceId(CRequest* record);
    void OnChannelInfo(CRequest* record);
    void OnStatus(CRequest* record);
    void OnSend(CRequest* record);
    KqResult doGetpAddress(CRequest* record);
    bool Addressed(CRequest* record, const char* name, const char* nameText, const char* noAddressText,
                   uint32_t* failure, const void* data = nullptr, int dataLength = 0);
    KqResult doGetConnectInfo(CRequest* record);
    // Composite name to printer name; result holds 256 bytes.
    KqResult ExtractPrinterName(const char* composite, char* result);

    bool Cancelled() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&cancelFlag), 0, 0) != 0; }

private:
    void RunMainLoop();
    void RunReceiveLoop();
    void Dispatch(CRequest* record);
    void AnswerReply(CRequest* record);
    // The next record posted to the calling worker; null for the device's
    // own quit message (or a broken queue).
    CRequest* NextRecord();
    void PostQuits();
    template <void (CLocalDevice::*Body)()>
    KqResult CreateWorker(kq::CWorkerThread* thread, DWORD* id, const CEvent& ready);
    void ShutdownAtProcessExit();

    volatile LONG cancelFlag = 0;
    CLocalCom localCom;
    CCallKQPLPT provider;
    CpAddressOfPrinterName addressCache;
    CRegistSendId sendIds;
    DWORD receiveThreadId = 0;
    DWORD mainThreadId = 0;
    kq::CWorkerThread receiveThread;
    kq::CWorkerThread mainThread;

    // Set while a started device holds a reference to its own module, so an
    // unload without shutdown cannot pull code from under running threads.
    kq::UniqueLibrary m_selfReference;
    // Held by MAIN_THREAD from a send's provider call to its immediate answer,
    // and by RECEIVE_THREAD around a notification, so that a fast provider
    // reply cannot overtake the answer and delete the destination it needs.
    CCriticalSection m_sendAnswerOrder;
    bool m_started = false;
    CEvent m_ready[2];  // each worker's queue exists
    // Carried by the device's own WM_QUIT: any process on the desktop can
    // post one, and a worker must end only on the device's.
    WPARAM m_quitToken = 0;
};
