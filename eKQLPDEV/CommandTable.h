// The device's commands, one row each: the command word, the lines MAIN_THREAD
// writes around it, what it says of data it cannot read, what the provider
// caller says when the call cannot be made, and the handler.
#pragma once
#include "CommandHandlers.h"
#include "DeviceTexts.h"
#include "RequestParse.h"
#include "Trace.h"
#include "eKQModule.h"

#include <cstddef>
#include <cstdint>

namespace kqdev {

// Results set on a record when no provider call could be made.
constexpr int32_t kNoConnectInfo = -2;
constexpr int32_t kNotHandedOver = -4;

// What a command says of data it cannot read. Commands with a minimum
// length say "Data Not Enough" when it is not met; the others have none.
struct RefusalTexts {
    bool hasMinimum;
    kq::trace::RowText<> notEnough;
    kq::trace::RowText<const char*> invalid;
};

// What a provider operation traces when it cannot be made, and the result a
// request is left with when no provider is loaded.
struct CallGuard {
    kq::trace::RowText<uint32_t> noRecord;
    kq::trace::RowText<uint32_t> notLoaded;
    int32_t notLoadedReturn;
};

// The printer name and any argument of a command addressed to a printer.
typedef kqdev::ParseResult (*ParseAddressed)(const unsigned char* data, size_t length, kqdev::StatusArgs* out);

inline kqdev::ParseResult ParseDeviceId(const unsigned char* data, size_t length, kqdev::StatusArgs* out) {
    kqdev::NameArgs args;
    kqdev::ParseResult r = kqdev::ParseNameRequest(data, length, &args);
    out->argument = 0;
    out->printerName = args.printerName;
    out->nameLength = args.nameLength;
    return r;
}

// The lines of a command that goes to a printer's address, and for device id
// and status, how its data is read and which provider call it makes.
struct AddressedRow {
    kq::trace::RowText<const char*> name;
    kq::trace::RowText<uint32_t> noAddress;
    kq::trace::RowText<int32_t, uint32_t> refused;
    ParseAddressed parse;
    void (IProvider::*call)(CRequest*);
};

struct CommandRow {
    uint32_t code;
    kq::trace::RowText<uint32_t> entryLine;
    kq::trace::RowText<> exitLine;
    RefusalTexts refusal;
    CallGuard guard;
    void (CCommandHandlers::*handler)(CRequest*, const CommandRow&);
    const AddressedRow* addressed;  // null for a command without a printer address
};

inline constexpr CallGuard kConnectInfoGuard{kqdev::text::kConnectInfoNoRecord, kqdev::text::kConnectInfoNotLoaded,
                                             kNoConnectInfo};

inline constexpr AddressedRow kDeviceIdAddressed{kqdev::text::kDeviceIdName, kqdev::text::kDeviceIdNoAddress,
                                                 kqdev::text::kDeviceIdRefused, &ParseDeviceId,
                                                 &IProvider::DeviceIDRequest};
inline constexpr AddressedRow kStatusAddressed{kqdev::text::kStatusName, kqdev::text::kStatusNoAddress,
                                               kqdev::text::kStatusRefused, &kqdev::ParseStatus,
                                               &IProvider::StatusRequest};
// A send reads its own data and calls the provider itself (OnSend).
inline constexpr AddressedRow kSendAddressed{kqdev::text::kSendName, kqdev::text::kSendNoAddress, kqdev::text::kSendRefused,
                                             nullptr, &IProvider::Send};

inline constexpr CommandRow kCommands[] = {
    {ekq::CMD_RSLVNAME, kqdev::text::kResolveIn, kqdev::text::kResolveOut,
     {true, kqdev::text::kResolveDataNotEnough, kqdev::text::kResolveInvalidData}, kConnectInfoGuard,
     &CCommandHandlers::OnResolve, nullptr},
    {ekq::CMD_DEVICEID, kqdev::text::kDeviceIdIn, kqdev::text::kDeviceIdOut,
     {false, "", kqdev::text::kDeviceIdInvalidData},
     {kqdev::text::kDeviceIdNoRecord, kqdev::text::kDeviceIdNotLoaded, kNotHandedOver},
     &CCommandHandlers::OnAddressed, &kDeviceIdAddressed},
    {ekq::CMD_CHANNELINFO, kqdev::text::kChannelInfoIn, kqdev::text::kChannelInfoOut,
     {false, "", kqdev::text::kChannelInfoInvalidData}, kConnectInfoGuard,
     &CCommandHandlers::OnChannelInfo, nullptr},
    {ekq::CMD_STATUS, kqdev::text::kStatusIn, kqdev::text::kStatusOut,
     {true, kqdev::text::kStatusDataNotEnough, kqdev::text::kStatusInvalidData},
     {kqdev::text::kStatusNoRecord, kqdev::text::kStatusNotLoaded, kNotHandedOver},
     &CCommandHandlers::OnAddressed, &kStatusAddressed},
    {ekq::CMD_SEND, kqdev::text::kSendIn, kqdev::text::kSendOut,
     {true, kqdev::text::kSendDataNotEnough, kqdev::text::kSendInvalidData},
     {kqdev::text::kSendNoRecord, kqdev::text::kSendNotLoaded, kNotHandedOver},
     &CCommandHandlers::OnSend, &kSendAddressed},
};

// The row of a command word; null for a word without one.
constexpr const CommandRow* FindCommand(uint32_t code) {
    for (const CommandRow& row : kCommands)
        if (row.code == code) return &row;
    return nullptr;
}

// The row of a command the code names by its word; no row does not compile.
template <uint32_t Code>
constexpr const CommandRow& Command() {
    static_assert(FindCommand(Code) != nullptr, "a command of the table");
    return *FindCommand(Code);
}

}  // namespace kqdev
