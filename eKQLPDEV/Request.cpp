#include "Request.h"

#include <cstdlib>
#include <cstring>

CRequest::~CRequest() {
    std::free(printerName);
    std::free(pAddress);
    std::free(channelInfo);
    std::free(data);
}

KqResult CRequest::SetPrinterName(const char* text) {
    if (!text) return KQ_FAILED;
    size_t n = std::strlen(text) + 1;
    // The text may live in the buffer being replaced.
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    std::free(printerName);
    printerName = copy;
    return KqResultOf(copy != nullptr);
}

KqResult CRequest::SetPAddress(const char* text, int size) {
    if (!text || size <= 0) return KQ_FAILED;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (copy) {
        // The caller's text fits in size bytes; never read or write past either.
        size_t n = strnlen(text, static_cast<size_t>(size) - 1);
        std::memcpy(copy, text, n);
        std::memset(copy + n, 0, static_cast<size_t>(size) - n);
    }
    std::free(pAddress);
    pAddress = copy;
    pAddressSize = copy ? size : 0;
    return KqResultOf(copy != nullptr);
}

KqResult CRequest::SetChannelInfo(const ProviderChannel* entries, int count) {
    if (!entries || count <= 0) return KQ_FAILED;
    ChannelEntry* table = static_cast<ChannelEntry*>(std::calloc(static_cast<size_t>(count), sizeof(ChannelEntry)));
    if (table) {
        for (int i = 0; i < count; ++i) {
            table[i].channel = entries[i].channel;
            table[i].mode = entries[i].mode;
            table[i].extra = entries[i].extra;
        }
    }
    std::free(channelInfo);
    channelInfo = table;
    channelCount = table ? count : 0;
    return KqResultOf(table != nullptr);
}

KqResult CRequest::SetData(const void* bytes, int length) {
    if (!bytes || length <= 0) return KQ_FAILED;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
    if (copy) std::memcpy(copy, bytes, static_cast<size_t>(length));
    std::free(data);
    data = copy;
    dataLength = copy ? length : 0;
    return KqResultOf(copy != nullptr);
}
