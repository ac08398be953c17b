// One unit of work between the device's threads: a module's request or a
// provider's reply. Owned by one thread at a time; it travels only as the
// parameter of thread message 0x402.
#pragma once
#include "KqResult.h"

#include <cstdint>

// Channel description as sent to modules: three little-endian words.
struct ChannelEntry {
    uint32_t channel;
    uint32_t mode;
    uint32_t extra;
};
static_assert(sizeof(ChannelEntry) == 12, "wire layout");

// Channel entry as the provider writes it.
#pragma pack(push, 1)
struct ProviderChannel {
    uint32_t channel;
    uint16_t mode;
    uint16_t extra;
};
#pragma pack(pop)
static_assert(sizeof(ProviderChannel) == 8, "provider layout");

class CRequest {
public:
    CRequest() = default;
    ~CRequest();
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

    KqResult SetPrinterName(const char* text);
    const char* PrinterName() const { return printerName; }
    KqResult SetPAddress(const char* text, int size);
    const char* PAddress() const { return pAddress; }
    int PAddressSize() const { return pAddressSize; }
    void SetParameter(uint32_t value) { parameter = value; }
    uint32_t Parameter() const { return parameter; }
    KqResult SetChannelInfo(const ProviderChannel* entries, int count);
    const ChannelEntry* ChannelInfo() const { return channelInfo; }
    int ChannelCount() const { return channelCount; }
    int ChannelInfoBytes() const { return channelCount * static_cast<int>(sizeof(ChannelEntry)); }
    KqResult SetData(const void* bytes, int length);
    const unsigned char* Data() const { return data; }
    int DataLength() const { return dataLength; }

private:
    char* printerName = nullptr;
    char* pAddress = nullptr;
    int32_t pAddressSize = 0;
    uint32_t parameter = 0;
    ChannelEntry* channelInfo = nullptr;
    int32_t channelCount = 0;
    unsigned char* data = nullptr;
    int32_t dataLength = 0;

public:
    int32_t providerReturn = 0;
    uint32_t requestId = 0;
    uint32_t commandType = 0;
};

// Thread message that carries a CRequest* in wParam.
enum : unsigned { KQ_WM_REQUEST = 0x402 };
