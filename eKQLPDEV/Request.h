// One unit of work between the device's threads: a module's request or a
// provider's reply. Owned by one thread at a time; it travels only as the
// parameter of thread message 0x402.
#pragma once
#include "Buffer.h"
#include "KQProvider.h"
#include "KqResult.h"
#include "eKQModule.h"

#include <cstdint>
#include <memory>

class CRequest {
public:
    CRequest() = default;
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

    KqResult SetPrinterName(const char* text);
    const char* PrinterName() const { return Text(m_printerName); }
    KqResult SetPAddress(const char* text, int size);
    const char* PAddress() const { return Text(m_pAddress); }
    int PAddressSize() const { return static_cast<int>(m_pAddress.Size()); }
    void SetParameter(uint32_t value) { m_parameter = value; }
    uint32_t Parameter() const { return m_parameter; }
    // count entries as the provider writes them (ProviderChannel).
    KqResult SetChannelInfo(const void* providerEntries, int count);
    const ekq::ChannelEntry* ChannelInfo() const { return m_channelInfo.get(); }
    int ChannelCount() const { return m_channelCount; }
    int ChannelInfoBytes() const { return m_channelCount * static_cast<int>(sizeof(ekq::ChannelEntry)); }
    KqResult SetData(const void* bytes, int length);
    // Takes the bytes of block from offset on as the data, without a copy;
    // KQ_FAILED (and the data unchanged) when nothing lies past offset.
    KqResult AdoptData(kq::Buffer&& block, size_t offset);
    const unsigned char* Data() const { return m_dataLength ? m_data.Data() + m_dataOffset : nullptr; }
    int DataLength() const { return m_dataLength; }

private:
    static const char* Text(const kq::Buffer& b) { return b.Empty() ? nullptr : reinterpret_cast<const char*>(b.Data()); }

    kq::Buffer m_printerName;  // terminated
    kq::Buffer m_pAddress;     // the provider's address size, zero-padded
    uint32_t m_parameter = 0;
    std::unique_ptr<ekq::ChannelEntry[]> m_channelInfo;
    int32_t m_channelCount = 0;
    kq::Buffer m_data;
    size_t m_dataOffset = 0;
    int32_t m_dataLength = 0;

public:
    // Plain values that every stage reads and writes.
    int32_t providerReturn = 0;
    uint32_t requestId = 0;
    uint32_t commandType = 0;
};

// A new record, or null when there is no memory.
std::unique_ptr<CRequest> NewRequest();

// Thread message that carries a CRequest* in wParam.
enum : unsigned { KQ_WM_REQUEST = 0x402 };
