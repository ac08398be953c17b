// The library's end of the module protocol: requests in, responses and
// notifications out, through the "LocalDevice" communicator.
#pragma once
#include "CCommunicator.h"
#include "DestinationOfID.h"
#include "Event.h"
#include "KqResult.h"

#include <windows.h>

#include <cstdint>

struct ModuleAnswerPath;  // a response or a notification, in LocalCom.cpp

class CRequest;

class CLocalCom {
public:
    CLocalCom() = default;
    ~CLocalCom();
    CLocalCom(const CLocalCom&) = delete;
    CLocalCom& operator=(const CLocalCom&) = delete;

    KqResult Init(DWORD mainThreadId, const char* name);
    // From now on a request that MAIN_THREAD's queue refuses is dropped
    // instead of offered again.
    void BeginShutdown();
    void Close();
    // Process exit: the communicator's threads are gone; nothing waits for them.
    void AbandonAtProcessExit() { m_communicator.AbandonAtProcessExit(); }
    int Handler(int kind, void* record);
    // KQ_DONE when sent, or dropped for a released module; KQ_FAILED when no
    // destination is known (or no memory for the body).
    KqResult ResponseToModule(int keepDestination, uint32_t requestId, int32_t returnCode, const void* data,
                              int length);
    KqResult NotificationToModule(uint32_t requestId, uint32_t sendId, int32_t returnCode, const void* data,
                                  int length);
    void Release(const char* name);

    CDestinationOfID& Destinations() { return m_destinations; }

private:
    struct Route {
        char destination[32] = {};
        uint32_t packetId = 0;
        uint32_t commandType = 0;
    };
    template <class Fill>
    KqResult Deliver(const ModuleAnswerPath& kind, uint32_t requestId, const Route& route, unsigned size,
                     bool keepDestination, Fill fill);
    template <class Fill>
    bool SendBody(uint32_t message, uint32_t packetId, const char* destination, size_t size, Fill fill);
    void SendRefusal(uint32_t packetId, const char* destination);
    static int HandlerEntry(int kind, void* record, void* context);
    int OnRequest(ReceivedMessage* message);
    static bool TakeData(ReceivedMessage* message, CRequest* request);

    DWORD m_mainThreadId = 0;
    CEvent m_stopping;  // manual-reset, set by BeginShutdown
    CDestinationOfID m_destinations;
    CCommunicator m_communicator;
    char m_name[32] = {};
};
