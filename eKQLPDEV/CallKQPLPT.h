// Binds the LPT port provider: loads it from the registry path, runs the
// reply thread that posts provider replies to RECEIVE_THREAD, and converts
// provider results into module result codes.
#pragma once
#include "KQProvider.h"

#include <windows.h>

#include <cstdint>

class CRequest;

class CCallKQPLPT {
public:
    CCallKQPLPT() = default;
    ~CCallKQPLPT();
    CCallKQPLPT(const CCallKQPLPT&) = delete;
    CCallKQPLPT& operator=(const CCallKQPLPT&) = delete;

    int Initialize(DWORD postThreadId);  // 1 loaded and reply thread started, 0 not loaded
    void Shutdown();
    // At process exit: the reply thread is gone and the loader is ending every
    // library; keep the provider as it is.
    void AbandonAtProcessExit() { m_module = nullptr; }

    void GetConnectInfo(CRequest* record);
    void DeviceIDRequest(CRequest* record);
    void StatusRequest(CRequest* record);
    void Send(CRequest* record);

    int AddressSize() const { return m_addressSize; }
    int ChannelCapacity() const { return m_channelCapacity; }
    bool Loaded() const { return m_providerInfo != nullptr; }
    static int32_t ConvertReturnCode(int32_t providerResult);

private:
    bool ReadProviderPath(char* buffer, DWORD size);
    bool Load();
    bool Receive(CRequest* record);
    void ReceiveCancel();
    static unsigned __stdcall ReplyThread(void* self);

    ProviderInfo* m_providerInfo = nullptr;
    // The provider's operations as checked at load; the provider's own record
    // is not read again afterwards.
    ProviderInfo m_ops = {};
    HANDLE m_replyThread = nullptr;
    HMODULE m_module = nullptr;
    int32_t m_channelCapacity = 0;
    int32_t m_addressSize = 0;
    DWORD m_postThreadId = 0;
};
