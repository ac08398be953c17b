// The five command handlers and the two lookups that turn a printer name into
// a port address. All run on MAIN_THREAD, one request at a time.
#include "CommandHandlers.h"

#include "Buffer.h"
#include "CallKQPLPT.h"
#include "CommandTable.h"
#include "DeviceTexts.h"
#include "KQProvider.h"
#include "RegistSendId.h"
#include "Request.h"
#include "RequestParse.h"
#include "Trace.h"
#include "eKQModule.h"
#include "pAddressOfPrinterName.h"

#include <cstring>

namespace kqdev {

namespace {

constexpr char kNoData[] = "";
constexpr size_t kNameBuffer = CCommandHandlers::kNameBuffer;
// Generic failure code, for when this side cannot get memory for a request.
constexpr uint32_t kNoMemory = ekq::RC_PROVIDER_ERROR;
constexpr char kAskPrefix[] = KQP_CONNECT_PREFIX;

size_t DataLength(const CRequest* record) {
    return record->DataLength() > 0 ? static_cast<size_t>(record->DataLength()) : 0;
}

uint32_t Converted(const CRequest* record) {
    return static_cast<uint32_t>(CCallKQPLPT::ConvertReturnCode(record->providerReturn));
}

// A lookup that failed without a provider error (a connection query that
// found no channel answers 0) must still reach the module as a failure.
uint32_t AddressFailureCode(const CRequest* record) {
    if (record->providerReturn >= 0) return ekq::RC_NO_CONNECT_INFO;
    return Converted(record);
}

void CopyName(const char* text, size_t length, char (&name)[kNameBuffer]) {
    std::memcpy(name, text, length);
    name[length] = '\0';
}

}  // namespace

void CCommandHandlers::Dispatch(CRequest* record) {
    if (const CommandRow* row = FindCommand(record->commandType)) {
        KQTRACE_ROW(KQ_CAT_LIB, row->entryLine, record->requestId);
        (this->*row->handler)(record, *row);
        KQTRACE_ROW(KQ_CAT_LIB, row->exitLine);
        return;
    }
    KQTRACE(KQ_CAT_LIB, kqdev::text::kMainNotSupported, record->commandType);
    Answer(record, ekq::RC_NOT_SUPPORTED);
}

void CCommandHandlers::Answer(const CRequest* record, uint32_t code) {
    m_answers.Respond(0, record->requestId, static_cast<int32_t>(code), kNoData, 0);
}

// Answers a request whose data could not be read; false when it could.
bool CCommandHandlers::Refused(const CRequest* record, kqdev::ParseResult r, const CommandRow& row) {
    if (r == kqdev::ParseResult::Ok) return false;
    const RefusalTexts& texts = row.refusal;
    if (texts.hasMinimum && r == kqdev::ParseResult::TooShort) {
        KQTRACE_ROW(KQ_CAT_LIB, texts.notEnough);
        Answer(record, ekq::RC_DATA_TOO_SHORT);
        return true;
    }
    KQTRACE_ROW(KQ_CAT_LIB, texts.invalid, kqdev::ResultText(r));
    Answer(record, kqdev::ResultCode(r));
    return true;
}

// What every command addressed to a printer does before the provider sees it:
// the name traced and kept on the record (with the data, for a send), then
// the printer's port address, from the cache or from the provider. False with
// the failure to answer when the request cannot go on.
bool CCommandHandlers::Addressed(CRequest* record, const char* name, const AddressedRow& texts, uint32_t* failure,
                                 const void* data, int dataLength) {
    KQTRACE_ROW(KQ_CAT_LIB, texts.name, name);
    if (!record->SetPrinterName(name) || (data && !record->SetData(data, dataLength))) {
        *failure = kNoMemory;
        return false;
    }
    if (!GetpAddress(record)) {
        KQTRACE_ROW(KQ_CAT_LIB, texts.noAddress, record->requestId);
        *failure = AddressFailureCode(record);
        return false;
    }
    return true;
}

KqResult CCommandHandlers::ExtractPrinterName(const char* composite, char* result) {
    if (result) std::memset(result, 0, kNameBuffer);
    if (!composite || !result) return KQ_FAILED;
    size_t length = strnlen(composite, ekq::kMaxCompositeName + 1);
    kqdev::ParseResult r = kqdev::ExtractPrinterName(composite, length, result, kNameBuffer);
    if (r == kqdev::ParseResult::Ok) return KQ_DONE;
    char shown[ekq::kMaxCompositeName + 1];
    size_t n = length > ekq::kMaxCompositeName ? ekq::kMaxCompositeName : length;
    std::memcpy(shown, composite, n);
    shown[n] = '\0';
    KQTRACE(KQ_CAT_LIB, kqdev::text::kExtractInvalid, shown);
    if (r != kqdev::ParseResult::NoPrefix)
        KQTRACE(KQ_CAT_LIB, kqdev::text::kExtractWhy, kqdev::ResultText(r));
    return KQ_FAILED;
}

void CCommandHandlers::OnResolve(CRequest* record, const CommandRow& row) {
    kqdev::ResolveArgs args;
    kqdev::ParseResult r = kqdev::ParseResolve(record->Data(), DataLength(record), &args);
    if (Refused(record, r, row)) return;
    char name[kNameBuffer];
    if (!ExtractPrinterName(args.composite, name)) {
        Answer(record, ekq::RC_INVALID_PRINTER);
        return;
    }
    if (!m_search(name)) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kResolveNotFound, name);
        Answer(record, ekq::RC_INVALID_PRINTER);
        return;
    }
    KQTRACE(KQ_CAT_LIB, kqdev::text::kResolveFound, name);
    if (args.resolveMode != ekq::RESOLVE_NAME_ONLY) {
        // Fills the address cache; the channel list is not needed here.
        if (!record->SetPrinterName(name) || !GetConnectInfo(record)) {
            Answer(record, ekq::RC_NO_CONNECT_INFO);
            return;
        }
    }
    m_answers.Respond(0, record->requestId, ekq::RC_OK, name, static_cast<int>(std::strlen(name) + 1));
}

void CCommandHandlers::OnAddressed(CRequest* record, const CommandRow& row) {
    const AddressedRow& texts = *row.addressed;
    kqdev::StatusArgs args;
    kqdev::ParseResult r = texts.parse(record->Data(), DataLength(record), &args);
    if (Refused(record, r, row)) return;
    record->SetParameter(args.argument);
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    uint32_t failure = 0;
    if (!Addressed(record, name, texts, &failure)) {
        Answer(record, failure);
        return;
    }
    (m_provider.*texts.call)(record);
    if (record->providerReturn >= 0) return;  // RECEIVE_THREAD answers the reply
    // Refused at once: traced, and answered with the refusal converted.
    KQTRACE_ROW(KQ_CAT_LIB, texts.refused, record->providerReturn, record->requestId);
    Answer(record, Converted(record));
}

void CCommandHandlers::OnChannelInfo(CRequest* record, const CommandRow& row) {
    kqdev::NameArgs args;
    kqdev::ParseResult r = kqdev::ParseNameRequest(record->Data(), DataLength(record), &args);
    if (Refused(record, r, row)) return;
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    KQTRACE(KQ_CAT_LIB, kqdev::text::kChannelInfoName, name);
    if (!record->SetPrinterName(name)) {
        Answer(record, kNoMemory);
        return;
    }
    // Always a fresh query: the channel list is not cached, only the address.
    if (!GetConnectInfo(record)) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kChannelInfoRefused, record->providerReturn, record->requestId);
        Answer(record, Converted(record));
        return;
    }
    const ekq::ChannelEntry* channels = record->ChannelInfo();
    for (int i = 0; channels && i < record->providerReturn && i < record->ChannelCount(); ++i)
        KQTRACE(KQ_CAT_LIB, kqdev::text::kChannelInfoEntry, channels[i].channel, channels[i].mode);
    const void* data = channels ? static_cast<const void*>(channels) : kNoData;
    m_answers.Respond(0, record->requestId, record->providerReturn, data, channels ? record->ChannelInfoBytes() : 0);
}

void CCommandHandlers::OnSend(CRequest* record, const CommandRow& row) {
    const AddressedRow& texts = *row.addressed;
    kqdev::SendArgs args;
    kqdev::ParseResult r = kqdev::ParseSend(record->Data(), DataLength(record), &args);
    if (Refused(record, r, row)) return;
    // Name and payload live in the request data, which SetData frees.
    char name[kNameBuffer];
    CopyName(args.printerName, args.nameLength, name);
    kq::Buffer payload;
    if (!payload.Allocate(args.payloadLength)) {
        Answer(record, kNoMemory);
        return;
    }
    std::memcpy(payload.Data(), args.payload, args.payloadLength);

    // Registered before the provider sees the data, so that its reply, which
    // may come back before Send returns, goes out as a notification; and
    // that notification waits, from now until the first answer below is
    // queued, in the window that closes as this handler returns.
    m_sendWindow.Open(record->requestId);
    struct WindowCloser {
        ISendWindow& window;
        ~WindowCloser() { window.Close(); }
    } closer{m_sendWindow};
    m_sendIds.Add(record->requestId, args.sendId);
    record->SetParameter(args.argument);
    uint32_t failure = 0;
    if (!Addressed(record, name, texts, &failure, payload.Data(), static_cast<int>(payload.Size()))) {
        // No provider reply can come for this request: drop its registration.
        m_sendIds.Remove(record->requestId);
        Answer(record, failure);
        return;
    }
    (m_provider.*texts.call)(record);
    if (record->providerReturn >= 0) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kSendAccepted, record->providerReturn, record->requestId);
        // Keeps the destination for the notification that follows.
        m_answers.Respond(1, record->requestId, record->providerReturn, kNoData, 0);
        return;
    }
    KQTRACE_ROW(KQ_CAT_LIB, texts.refused, record->providerReturn, record->requestId);
    // Answered and unregistered before the window closes: a provider that
    // replies although it refused finds the registration gone and the
    // destination deleted, instead of slipping a notification in ahead of
    // this answer.
    m_sendIds.Remove(record->requestId);
    Answer(record, Converted(record));
}

KqResult CCommandHandlers::GetpAddress(CRequest* record) {
    int size = m_provider.AddressSize();
    const char* name = record->PrinterName();
    if (size <= 0 || !name) return KQ_FAILED;
    kq::Buffer buffer;
    if (!buffer.Allocate(static_cast<size_t>(size))) return KQ_FAILED;
    char* address = reinterpret_cast<char*>(buffer.Data());
    std::memset(address, 0, buffer.Size());
    if (m_addressCache.Lookup(name, address, buffer.Size())) {
        address[buffer.Size() - 1] = '\0';
        KQTRACE(KQ_CAT_LIB, kqdev::text::kAddressCached, address);
        return record->SetPAddress(address, size);
    }
    if (GetConnectInfo(record)) return KQ_DONE;
    KQTRACE(KQ_CAT_LIB, kqdev::text::kAddressNoConnectInfo, record->providerReturn, record->requestId);
    return KQ_FAILED;
}

KqResult CCommandHandlers::GetConnectInfo(CRequest* record) {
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

    m_provider.GetConnectInfo(record);
    // A success without an address (no memory for it) cannot be used either.
    if (record->providerReturn > 0 && record->PAddress()) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kConnectInfoOk, record->providerReturn, record->requestId);
        m_addressCache.Store(record->PAddress(), plain);
        return KQ_DONE;
    }
    KQTRACE(KQ_CAT_LIB, kqdev::text::kConnectInfoRefused, record->providerReturn, record->requestId);
    return KQ_FAILED;
}

}  // namespace kqdev
