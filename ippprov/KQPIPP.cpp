// KQPIPP.dll: the port provider for IPP printers. Its exports: the provider
// table entry. No exception leaves an export: a failure to get memory is the
// result -7.
#include "KQPIPP.h"
#include "KQProvider.h"
#include "Provider.h"

namespace {

// One instance serves every export: the table's functions carry no context argument, so connect
// data, queue and replies all meet here.
kqipp::Provider g_provider;

int32_t __stdcall IppGetConnectInfo(const char* name, char* address, void* channels) {
    try {
        return g_provider.GetConnectInfo(name, address, channels);
    } catch (...) {
        return kqpipp::kNoResources;
    }
}

int32_t __stdcall IppDeviceIDRequest(uint32_t requestId, const char* address) {
    try {
        return g_provider.Submit(kqipp::Provider::Kind::DeviceId, requestId, address, nullptr, 0);
    } catch (...) {
        return kqpipp::kNoResources;
    }
}

// Submit copies the data before it returns, so the caller may reuse its buffer at once. The result
// only says whether the request was accepted; the printer's answer comes later through IppReceive
// under the same requestId.
int32_t __stdcall IppSend(uint32_t requestId, const char* address, uint32_t /*parameter*/, const void* data,
                          int32_t length) {
    try {
        return g_provider.Submit(kqipp::Provider::Kind::Send, requestId, address, data, length);
    } catch (...) {
        return kqpipp::kNoResources;
    }
}

int32_t __stdcall IppStatusRequest(uint32_t requestId, const char* address, uint32_t /*parameter*/) {
    try {
        return g_provider.Submit(kqipp::Provider::Kind::Status, requestId, address, nullptr, 0);
    } catch (...) {
        return kqpipp::kNoResources;
    }
}

// Blocks until a reply or a cancel is there. It needs no handler for lack of memory, because
// Receive only copies a stored reply into the caller's buffer.
int32_t __stdcall IppReceive(uint32_t* requestId, void* buffer, uint32_t* size) {
    return g_provider.Receive(requestId, buffer, size);
}

void __stdcall IppReceiveCancel() { g_provider.Cancel(); }

// The initializers are positional, so their order must stay that of ProviderInfo's members.
ProviderInfo g_info = {kqipp::Provider::kAddressSize,
                       kqipp::Provider::kChannelCapacity,
                       0,
                       IppGetConnectInfo,
                       IppDeviceIDRequest,
                       IppSend,
                       IppStatusRequest,
                       IppReceive,
                       IppReceiveCancel};

}  // namespace

// Settings and requester are loaded anew on each call, and *info is written only after that has
// succeeded.
extern "C" int32_t __stdcall KQPGetProviderInfo(ProviderInfo** info) {
    if (!info) return kqpipp::kBadArguments;
    try {
        g_provider.Bind();
    } catch (...) {
        return kqpipp::kNoResources;
    }
    *info = &g_info;
    return 0;
}
