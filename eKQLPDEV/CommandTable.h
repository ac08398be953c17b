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
typedef kqparse::ParseResult (*ParseAddressed)(const unsigned char* data, size_t length, kqparse::StatusArgs* out);

inline kqparse::ParseResult ParseDeviceId(const unsigned char* data, size_t length, kqparse::StatusArgs* out) {
    kqparse::NameArgs args;
    kqparse::ParseResult r = kqparse::ParseNameRequest(data, length, &args);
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

inline constexpr CallGuard kConnectInfoGuard{devtext::kConnectInfoNoRecord, devtext::kConnectInfoNotLoaded,
                                             kNoConnectInfo};

inline constexpr AddressedRow kDeviceIdAddressed{devtext::kDeviceIdName, devtext::kDeviceIdNoAddress,
                                                 devtext::kDeviceIdRefused, &ParseDeviceId,
                                                 &IProvider::DeviceIDRequest};
inline constexpr AddressedRow kStatusAddressed{devtext::kStatusName, devtext::kStatusNoAddress,
                                               devtext::kStatusRefused, &kqparse::ParseStatus,
                                               &IProvider::StatusRequest};
// A send reads its own data and calls the provider itself (OnSend).
inline constexpr AddressedRow kSendAddressed{devtext::kSendName, devtext::kSendNoAddress, devtext::kSendRefused,
                                             nullptr, &IProvider::Send};

inline constexpr CommandRow kCommands[] = {
    {ekq::CMD_RSLVNAME, devtext::kResolveIn, devtext::kResolveOut,
     {true, devtext::kResolveDataNotEnough, devtext::kResolveInvalidData}, kConnectInfoGuard,
     &CCommandHandlers::OnResolve, nullptr},
    {ekq::CMD_DEVICEID, devtext::kDeviceIdIn, devtext::kDeviceIdOut,
     {false, "", devtext::kDeviceIdInvalidData},
     {devtext::kDeviceIdNoRecord, devtext::kDeviceIdNotLoaded, kNotHandedOver},
     &CCommandHandlers::OnAddressed, &kDeviceIdAddressed},
    {ekq::CMD_CHANNELINFO, devtext::kChannelInfoIn, devtext::kChannelInfoOut,
     {false, "", devtext::kChannelInfoInvalidData}, kConnectInfoGuard,
     &CCommandHandlers::OnChannelInfo, nullptr},
    {ekq::CMD_STATUS, devtext::kStatusIn, devtext::kStatusOut,
     {true, devtext::kStatusDataNotEnough, devtext::kStatusInvalidData},
     {devtext::kStatusNoRecord, devtext::kStatusNotLoaded, kNotHandedOver},
     &CCommandHandlers::OnAddressed, &kStatusAddressed},
    {ekq::CMD_SEND, devtext::kSendIn, devtext::kSendOut,
     {true, devtext::kSendDataNotEnough, devtext::kSendInvalidData},
     {devtext::kSendNoRecord, devtext::kSendNotLoaded, kNotHandedOver},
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
