/*
 * Fills a CRequest with its own copies of what callers pass in. Each setter builds the new block
 * first and then moves it in, so a bad argument leaves the old value alone, while running out of
 * memory gives the old value up. SetData hands its finished copy to AdoptData, the one place that
 * sets block, offset and length together.
 */
#include "Request.h"

#include <climits>
#include <cstring>
#include <new>

std::unique_ptr<CRequest> NewRequest() { return std::unique_ptr<CRequest>(new (std::nothrow) CRequest); }

KqResult CRequest::SetPrinterName(const char* text) {
    if (!text) return KQ_FAILED;
    const size_t n = std::strlen(text) + 1;
    // The text may live in the buffer being replaced.
    kq::Buffer copy;
    const bool got = copy.Allocate(n);
    if (got) std::memcpy(copy.Data(), text, n);
    m_printerName = std::move(copy);
    return KqResultOf(got);
}

KqResult CRequest::SetPAddress(const char* text, int size) {
    if (!text || size <= 0) return KQ_FAILED;
    kq::Buffer copy;
    const bool got = copy.Allocate(static_cast<size_t>(size));
    if (got) {
        // The caller's text fits in size bytes; never read or write past either.
        const size_t n = strnlen(text, static_cast<size_t>(size) - 1);
        // With size 4 and "ABCDEF", n is 3: ABC is copied and one zero follows. The limit of size
        // - 1 leaves room for at least one zero.
        std::memcpy(copy.Data(), text, n);
        std::memset(copy.Data() + n, 0, static_cast<size_t>(size) - n);
    }
    m_pAddress = std::move(copy);
    return KqResultOf(got);
}

KqResult CRequest::SetChannelInfo(const void* providerEntries, int count) {
    if (!providerEntries || count <= 0) return KQ_FAILED;
    std::unique_ptr<ekq::ChannelEntry[]> table(new (std::nothrow) ekq::ChannelEntry[static_cast<size_t>(count)]);
    if (table) {
        const unsigned char* from = static_cast<const unsigned char*>(providerEntries);
        for (int i = 0; i < count; ++i) {
            ProviderChannel e;
            // Copied out bytewise because the provider's table need not be aligned for
            // ProviderChannel.
            std::memcpy(&e, from + static_cast<size_t>(i) * sizeof e, sizeof e);
            table[i] = ekq::ChannelEntry{e.channel, e.mode, e.extra};
        }
    }
    // Set before the move, which leaves table null.
    m_channelCount = table ? count : 0;
    m_channelInfo = std::move(table);
    return KqResultOf(m_channelCount != 0);
}

KqResult CRequest::SetData(const void* bytes, int length) {
    if (!bytes || length <= 0) return KQ_FAILED;
    kq::Buffer copy;
    if (!copy.Allocate(static_cast<size_t>(length))) {
        // Clears the old data, so earlier bytes cannot pass for the ones that were not stored.
        m_data = kq::Buffer();
        m_dataOffset = 0;
        m_dataLength = 0;
        return KQ_FAILED;
    }
    std::memcpy(copy.Data(), bytes, static_cast<size_t>(length));
    return AdoptData(std::move(copy), 0);
}

KqResult CRequest::AdoptData(kq::Buffer&& block, size_t offset) {
    // The first test keeps the subtraction from wrapping. A block of 20 bytes with offset 12 gives
    // 8 bytes of data; offset 20 leaves none and fails.
    if (block.Size() <= offset || block.Size() - offset > INT_MAX) return KQ_FAILED;
    // The length is taken while block still holds its bytes, before the move below.
    m_dataLength = static_cast<int32_t>(block.Size() - offset);
    m_dataOffset = offset;
    m_data = std::move(block);
    return KQ_DONE;
}
