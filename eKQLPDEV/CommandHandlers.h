// The five command handlers and the lookups that turn a printer name into a
// port address, over the few calls they make of their collaborators: the
// answers to the module, the provider, the send window. All run on
// MAIN_THREAD, one request at a time.
#pragma once
#include "KqResult.h"
#include "RequestParse.h"
#include "eKQModule.h"

#include <cstddef>
#include <cstdint>

class CRequest;
class CpAddressOfPrinterName;
class CRegistSendId;

namespace kqdev {

struct CommandRow;
struct AddressedRow;

// The answers a handler gives (the endpoint's ResponseToModule).
class IAnswers {
public:
    // keepDestination 1 keeps the destination for a notification to follow.
    virtual void Respond(int keepDestination, uint32_t requestId, int32_t returnCode, const void* data,
                         int length) = 0;

protected:
    ~IAnswers() = default;
};

// The provider calls; each leaves its result in the record's providerReturn.
class IProvider {
public:
    virtual int AddressSize() const = 0;
    virtual void GetConnectInfo(CRequest* record) = 0;
    virtual void DeviceIDRequest(CRequest* record) = 0;
    virtual void StatusRequest(CRequest* record) = 0;
    virtual void Send(CRequest* record) = 0;

protected:
    ~IProvider() = default;
};

// A send's window (see SendAnswerOrder.h): opened as the send registers,
// closed once its first answer is queued.
class ISendWindow {
public:
    virtual void Open(uint32_t requestId) = 0;
    virtual void Close() = 0;

protected:
    ~ISendWindow() = default;
};

// Is a local printer of this name installed?
typedef KqResult (*PrinterSearch)(const char* printerName);

class CCommandHandlers {
public:
    static constexpr size_t kNameBuffer = ekq::kMaxPrinterName + 1;

    CCommandHandlers(IAnswers& answers, IProvider& provider, CpAddressOfPrinterName& addressCache,
                     CRegistSendId& sendIds, ISendWindow& sendWindow, PrinterSearch search)
        : m_answers(answers), m_provider(provider), m_addressCache(addressCache), m_sendIds(sendIds),
          m_sendWindow(sendWindow), m_search(search) {}
    CCommandHandlers(const CCommandHandlers&) = delete;
    CCommandHandlers& operator=(const CCommandHandlers&) = delete;

    // Runs the command of the record through its row, between the row's
    // entry and exit lines; a command without a row is answered as not
    // supported.
    void Dispatch(CRequest* record);

    // The handlers, each with its row of the command table.
    void OnResolve(CRequest* record, const CommandRow& row);
    // Device id and status: a printer name (and an argument), its address,
    // then the row's provider call.
    void OnAddressed(CRequest* record, const CommandRow& row);
    void OnChannelInfo(CRequest* record, const CommandRow& row);
    void OnSend(CRequest* record, const CommandRow& row);

    // Composite name to printer name; result holds kNameBuffer bytes.
    KqResult ExtractPrinterName(const char* composite, char* result);
    // The record's printer's port address, from the cache or the provider.
    KqResult GetpAddress(CRequest* record);
    // Asks the provider for the record's printer and caches its address.
    KqResult GetConnectInfo(CRequest* record);

private:
    void Answer(const CRequest* record, uint32_t code);
    bool Refused(const CRequest* record, kqdev::ParseResult r, const CommandRow& row);
    bool Addressed(CRequest* record, const char* name, const AddressedRow& texts, uint32_t* failure,
                   const void* data = nullptr, int dataLength = 0);

    IAnswers& m_answers;
    IProvider& m_provider;
    CpAddressOfPrinterName& m_addressCache;
    CRegistSendId& m_sendIds;
    ISendWindow& m_sendWindow;
    PrinterSearch m_search;
};

}  // namespace kqdev
