// The five command handlers and the two lookups that turn a printer name into
// a port address. All run on MAIN_THREAD, one request at a time.
#include "Request.h"
#include "RequestParse.h"
#include "DeviceTexts.h"
#include "Trace.h"
#include "eKQLPDEV.h"
#include "eKQModule.h"
#include "searchPrinter.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kNoData[] = "";
constexpr size_t kNameBuffer = ekq::kMaxPrinterName + 1;
// Generic failure code, for when this side cannot get memory for a request.
constexpr uint32_t kNoMemory = ekq::RC_PROVIDER_ERROR;
constexpr char kAskPrefix[] = "DODevi:";

size_t DataLength(const CRequest* record) {
    return record->DataLength() > 0 ? static_cast<size_t>(record->DataLength()) : 0;
}

void Answer(CLocalCom& com, const CRequest* record, uint32_t code) {
    com.ResponseToModule(0, record->requestId, static_cast<int32_t>(code), kNoData, 0);
}

// A lookup that failed without a provider error (a connection query that
// found no channel answers 0) must still reach the module as a failure.
uint32_t AddressFailureCode(const CRequest* record) {
    if (record->providerReturn >= 0) return ekq::RC_NO_CONNECT_INFO;
    return static_cast<uint32_t>(CCallKQPLPT::ConvertReturnCode(record->providerReturn));
}

uint32_t Converted(const CRequest* record) {
    return static_cast<uint32_t>(CCallKQPLPT::ConvertReturnCode(record->providerReturn));
}

void CopyName(const char* text, size_t length, char (&name)[kNameBuffer]) {
    std::memcpy(name, text, length);
    name[length] = '\0';
}

// What a command says of data it cannot read. Commands with a minimum
// length say "Data Not Enough" when it is not met; the others have none.
struct RefusalTexts {
    bool hasMinimum;
    kq::trace::RowText<> notEnough;
    kq::trace::RowText<const char*> invalid;
};
constexpr RefusalTexts kResolveRefusal{true, devtext::kResolveDataNotEnough, devtext::kResolveInvalidData};
constexpr RefusalTexts kDeviceIdRefusal{false, "", devtext::kDeviceIdInvalidData};
constexpr RefusalTexts kChannelInfoRefusal{false, "", devtext::kChannelInfoInvalidData};
constexpr RefusalTexts kStatusRefusal{true, devtext::kStatusDataNotEnough, devtext::kStatusInvalidData};
constexpr RefusalTexts kSendRefusal{true, devtext::kSendDataNotEnough, devtext::kSendInvalidData};

// Answers a request whose data could not be read; false when it could.
bool Refused(CLocalCom& com, const CRequest* record, kqparse::ParseResult r, const RefusalTexts& texts) {
    if (r == kqparse::ParseResult::Ok) return false;
    if (texts.hasMinimum && r == kqparse::ParseResult::TooShort) {
        KQTRACE_ROW(KQ_CAT_LIB, texts.notEnough);
        Answer(com, record, ekq::RC_DATA_TOO_SHORT);
        return true;
    }
    KQTRACE_ROW(KQ_CAT_LIB, texts.invalid, kqparse::ResultText(r));
    Answer(com, record, kqparse::ResultCode(r));
    return true;
}

// A provider that refused a request at once: traced, and answered with the
// refusal converted.
void AnswerRefusal(CLocalCom& com, const CRequest* record, const kq::trace::RowText<int32_t, uint32_t>& text) {
    KQTRACE_ROW(KQ_CAT_LIB, text, record->providerReturn, record->requestId);
    Answer(com, record, Converted(record));
}

}  // namespace

// What every command addressed to a printer does before the provider sees it:
// the name traced and kept on the record (with the data, for a send), then
// the printer's port address, from the cache or from the provider. False with
// the failure to answer when the request cannot go on.
bool CLocalDevice::Addressed(CRequest* record, const char* name, const kq::trace::RowText<const char*>& nameText,
                             const kq::trace::RowText<uint32_t>& noAddressText,
                             uint32_t* failure, const void* data, int dataLength) {
    KQTRACE_ROW(KQ_CAT_LIB, nameText, name);
    if (!record->SetPrinterName(name) || (data && !record->SetData(data, dataLength))) {
        *failure = kNoMemory;
        return false;
    }
    if (!doGetpAddress(record)) {
        KQTRACE_ROW(KQ_CAT_LIB, noAddressText, record->requestId);
        *failure = AddressFailureCode(record);
        return false;
    }
    return true;
}

KqResult CLocalDevice::ExtractPrinterName(const char* composite, char* result) {
    if (result) std::memset(result, 0, kNameBuffer);
    if (!composite || !result) return KQ_FAILED;
    size_t length = strnlen(composite, ekq::kMaxCompositeName + 1);
    kqparse::ParseResult r = kqparse::ExtractPrinterName(composite, length, result, kNameBuffer);
    if (r == kqparse::ParseResult::Ok) return KQ_DONE;
    char shown[ekq::kMaxCompositeName + 1];
    size_t n = length > ekq::kMaxCompositeName ? ekq::kMaxCompositeName : length;
    std::memcpy(shown, composite, n);
    shown[n] = '\0';
    KQTRACE(KQ_CAT_LIB, devtext::kExtractInvalid, shown);
    if (r != kqparse::ParseResult::NoPrefix)
        KQTRACE(KQ_CAT_LIB, devtext::kExtractWhy, kqparse::ResultText(r));
    return KQ_FAILED;
}

void CLocalDevice::OnResolve(CRequest* record) {
    kqparse::ResolveArgs args;
    kqparse::ParseResult r = kqparse::ParseResolve(record->Data(), DataLength(record), &args);
    if (Refused(localCom, record, r, kResolveRefusal)) return;
    char name[kNameBuffer];
    if (!ExtractPrinterName(args.composite, name)) {
        Answer(localCom, record, ekq::RC_INVALID_PRINTER);
        return;
    }
    if (!SearchPrinter(name)) {
        KQTRACE(KQ_CAT_LIB, devtext::kResolveNotFound, name);
        Answer(localCom, record, ekq::RC_INVALID_PRINTER);
        return;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kResolveFound, name);
    if (args.resolveMode != ekq::RESOLVE_NAME_ONLY) {
        // Fills the address cache; the channel list is not needed here.
        if (!record->SetPrinterName(name) || !doGetConnectInfo(record)) {
            Answer(localCom, record, ekq::RC_NO_CONNECT_INFO);
            return;
        }
    }
    localCom.ResponseToModule(0, record->requestId, ekq::RC_OK, name, static_cast<int>(std::strlen(name) + 1));
}

void CLocalDevice::OnDeviceId(CRequest* record) {
    kqparse::NameArgs args;
    kqparse::ParseResult r = kqparse::ParseNameRequest(record->Data(), DataLength(record), &args);
    if (Refused(localCom, record, r, kDeviceIdRefusal)) return;
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    uint32_t failure = 0;
    if (!Addressed(record, name, devtext::kDeviceIdName, devtext::kDeviceIdNoAddress, &failure)) {
        Answer(localCom, record, failure);
        return;
    }
    provider.DeviceIDRequest(record);
    if (record->providerReturn >= 0) return;  // RECEIVE_THREAD answers the reply
    AnswerRefusal(localCom, record, devtext::kDeviceIdRefused);
}

void CLocalDevice::OnChannelInfo(CRequest* record) {
    kqparse::NameArgs args;
    kqparse::ParseResult r = kqparse::ParseNameRequest(record->Data(), DataLength(record), &args);
    if (Refused(localCom, record, r, kChannelInfoRefusal)) return;
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    KQTRACE(KQ_CAT_LIB, devtext::kChannelInfoName, name);
    if (!record->SetPrinterName(name)) {
        Answer(localCom, record, kNoMemory);
        return;
    }
    // Always a fresh query: the channel list is not cached, only the address.
    if (!doGetConnectInfo(record)) {
        KQTRACE(KQ_CAT_LIB, devtext::kChannelInfoRefused, record->providerReturn, record->requestId);
        Answer(localCom, record, Converted(record));
        return;
    }
    const ChannelEntry* channels = record->ChannelInfo();
    for (int i = 0; channels && i < record->providerReturn && i < record->ChannelCount(); ++i)
        KQTRACE(KQ_CAT_LIB, devtext::kChannelInfoEntry, channels[i].channel, channels[i].mode);
    const void* data = channels ? static_cast<const void*>(channels) : kNoData;
    localCom.ResponseToModule(0, record->requestId, record->providerReturn, data,
                              channels ? record->ChannelInfoBytes() : 0);
}

void CLocalDevice::OnStatus(CRequest* record) {
    kqparse::StatusArgs args;
    kqparse::ParseResult r = kqparse::ParseStatus(record->Data(), DataLength(record), &args);
    if (Refused(localCom, record, r, kStatusRefusal)) return;
    record->SetParameter(args.argument);
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    uint32_t failure = 0;
    if (!Addressed(record, name, devtext::kStatusName, devtext::kStatusNoAddress, &failure)) {
        Answer(localCom, record, failure);
        return;
    }
    provider.StatusRequest(record);
    if (record->providerReturn >= 0) return;  // RECEIVE_THREAD answers the reply
    AnswerRefusal(localCom, record, devtext::kStatusRefused);
}

void CLocalDevice::OnSend(CRequest* record) {
    kqparse::SendArgs args;
    kqparse::ParseResult r = kqparse::ParseSend(record->Data(), DataLength(record), &args);
    if (Refused(localCom, record, r, kSendRefusal)) return;
    // Name and payload live in the request data, which SetData frees.
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    std::unique_ptr<unsigned char[]> payload(new (std::nothrow) unsigned char[args.payloadLength]);
    if (!payload) {
        Answer(localCom, record, kNoMemory);
        return;
    }
    std::memcpy(payload.get(), args.payload, args.payloadLength);

    // Registered before the provider sees the data, so that its reply, which
    // may come back before Send returns, goes out as a notification; and
    // that notification waits, from now until the first answer below is
    // queued, in the window that closes as this handler returns.
    m_sendOrder.Open(record->requestId);
    struct WindowCloser {
        CLocalDevice* device;
        ~WindowCloser() { device->CloseSendWindow(); }
    } closer{this};
    sendIds.Add(record->requestId, args.sendId);
    record->SetParameter(args.argument);
    uint32_t failure = 0;
    if (!Addressed(record, name, devtext::kSendName, devtext::kSendNoAddress, &failure, payload.get(),
                   static_cast<int>(args.payloadLength))) {
        // No provider reply can come for this request: drop its registration.
        sendIds.Remove(record->requestId);
        Answer(localCom, record, failure);
        return;
    }
    provider.Send(record);
    if (record->providerReturn >= 0) {
        KQTRACE(KQ_CAT_LIB, devtext::kSendAccepted, record->providerReturn, record->requestId);
        // Keeps the destination for the notification that follows.
        localCom.ResponseToModule(1, record->requestId, record->providerReturn, kNoData, 0);
        return;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kSendRefused, record->providerReturn, record->requestId);
    // Answered and unregistered before the window closes: a provider that
    // replies although it refused finds the registration gone and the
    // destination deleted, instead of slipping a notification in ahead of
    // this answer.
    sendIds.Remove(record->requestId);
    Answer(localCom, record, Converted(record));
}

KqResult CLocalDevice::doGetpAddress(CRequest* record) {
    int size = provider.AddressSize();
    const char* name = record->PrinterName();
    if (size <= 0 || !name) return KQ_FAILED;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!buffer) return KQ_FAILED;
    std::memset(buffer.get(), 0, static_cast<size_t>(size));
    if (addressCache.Lookup(name, buffer.get(), static_cast<size_t>(size))) {
        buffer[static_cast<size_t>(size) - 1] = '\0';
        KQTRACE(KQ_CAT_LIB, devtext::kAddressCached, buffer.get());
        return record->SetPAddress(buffer.get(), size);
    }
    if (doGetConnectInfo(record)) return KQ_DONE;
    KQTRACE(KQ_CAT_LIB, devtext::kAddressNoConnectInfo, record->providerReturn, record->requestId);
    return KQ_FAILED;
}

KqResult CLocalDevice::doGetConnectInfo(CRequest* record) {
    const char* current = record->PrinterName();
    if (!current) return KQ_FAILED;
    size_t n = strnlen(current, ekq::kMaxPrinterName + 1);
    if (n > ekq::kMaxPrinterName) return KQ_FAILED;
    char plain[kNameBuffer];
    CopyName(current, n, plain);
    // The provider is asked by the "DODevi:" form; later calls use pAddress.
    char asked[sizeof kAskPrefix + kNameBuffer];
    std::memcpy(asked, kAskPrefix, sizeof kAskPrefix - 1);
    std::memcpy(asked + sizeof kAskPrefix - 1, plain, n + 1);
    if (!record->SetPrinterName(asked)) return KQ_FAILED;

    provider.GetConnectInfo(record);
    // A success without an address (no memory for it) cannot be used either.
    if (record->providerReturn > 0 && record->PAddress()) {
        KQTRACE(KQ_CAT_LIB, devtext::kConnectInfoOk, record->providerReturn, record->requestId);
        addressCache.Store(record->PAddress(), plain);
        return KQ_DONE;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kConnectInfoRefused, record->providerReturn, record->requestId);
    return KQ_FAILED;
}
