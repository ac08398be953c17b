// The command handlers bound to the device's own endpoint, provider caller
// and send window.
#pragma once
#include "CallKQPLPT.h"
#include "CommandHandlers.h"
#include "LocalCom.h"
#include "searchPrinter.h"

#include <cstdint>

// Forwards the command handlers' calls on three interfaces to the device's own objects. A record
// given to CDeviceCommands::Dispatch goes to m_handlers, which is constructed with the adapters
// for the endpoint, the provider caller and the send window. The adapters hold only references, so
// the objects behind them must outlive CDeviceCommands.
class CLocalDevice;

namespace kqdev {

class CEndpointAnswers final : public IAnswers {
public:
    explicit CEndpointAnswers(CLocalCom& com) : m_com(com) {}
    // The result is dropped: when no destination is recorded for requestId, ResponseToModule
    // traces that and returns KQ_FAILED, and the caller of Respond is not told.
    void Respond(int keepDestination, uint32_t requestId, int32_t returnCode, const void* data,
                 int length) override {
        (void)m_com.ResponseToModule(keepDestination, requestId, returnCode, data, length);
    }

private:
    CLocalCom& m_com;
};

class CProviderCalls final : public IProvider {
public:
    explicit CProviderCalls(CCallKQPLPT& provider) : m_provider(provider) {}
    int AddressSize() const override { return m_provider.AddressSize(); }
    void GetConnectInfo(CRequest* record) override { m_provider.GetConnectInfo(record); }
    void DeviceIDRequest(CRequest* record) override { m_provider.DeviceIDRequest(record); }
    void StatusRequest(CRequest* record) override { m_provider.StatusRequest(record); }
    void Send(CRequest* record) override { m_provider.Send(record); }

private:
    CCallKQPLPT& m_provider;
};

class CDeviceSendWindow final : public ISendWindow {
public:
    explicit CDeviceSendWindow(CLocalDevice& device) : m_device(device) {}
    void Open(uint32_t requestId) override;  // WorkerThreads.cpp
    void Close() override;

private:
    CLocalDevice& m_device;
};

// What the device owns: nothing here is used before the device's endpoint,
// provider caller, cache and registry exist.
class CDeviceCommands {
public:
    CDeviceCommands(CLocalCom& com, CCallKQPLPT& provider, CpAddressOfPrinterName& addressCache,
                    CRegistSendId& sendIds, CLocalDevice& device)
        : m_answers(com), m_provider(provider), m_sendWindow(device),
          m_handlers(m_answers, m_provider, addressCache, sendIds, m_sendWindow, &SearchPrinter) {}

    void Dispatch(CRequest* record) { m_handlers.Dispatch(record); }

private:
    // Members are built in this order, whatever the initializer list says. m_handlers takes the
    // three adapters and so stays last: they exist before it and are destroyed after it.
    CEndpointAnswers m_answers;
    CProviderCalls m_provider;
    CDeviceSendWindow m_sendWindow;
    CCommandHandlers m_handlers;
};

}  // namespace kqdev
