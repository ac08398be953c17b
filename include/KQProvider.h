// Interface between the LocalDevice library and a port provider library.
// The provider exports KQPGetProviderInfo, undecorated.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(__stdcall* KQP_GetConnectInfo)(const char* name, char* address, void* channels);
typedef int32_t(__stdcall* KQP_DeviceIDRequest)(uint32_t requestId, const char* address);
typedef int32_t(__stdcall* KQP_Send)(uint32_t requestId, const char* address, uint32_t parameter, const void* data,
                                     int32_t length);
typedef int32_t(__stdcall* KQP_StatusRequest)(uint32_t requestId, const char* address, uint32_t parameter);
typedef int32_t(__stdcall* KQP_Receive)(uint32_t* requestId, void* buffer, uint32_t* size);
typedef void(__stdcall* KQP_ReceiveCancel)(void);

// One channel as a connection query writes it: channelCapacity of these,
// the query's result telling how many are filled.
typedef struct ProviderChannel {
    uint32_t channel;
    uint16_t mode;
    uint16_t extra;
} ProviderChannel;

// Nine 32-bit slots; the record stays valid while the provider is loaded.
typedef struct ProviderInfo {
    int32_t addressSize;      // bytes of a port address buffer
    int32_t channelCapacity;  // most 8-byte channel entries one connection query writes
    uint32_t reserved;        // not used by the device
    KQP_GetConnectInfo GetConnectInfo;
    KQP_DeviceIDRequest DeviceIDRequest;
    KQP_Send Send;
    KQP_StatusRequest StatusRequest;
    KQP_Receive KQPReceive;
    KQP_ReceiveCancel ReceiveCancel;
} ProviderInfo;

// Returns 0 and stores the record's address on success.
typedef int32_t(__stdcall* KQP_GetProviderInfo)(ProviderInfo** info);
// What a provider defines (and exports undecorated, at ordinal 1).
int32_t __stdcall KQPGetProviderInfo(ProviderInfo** info);

#define KQP_ENTRY_NAME "KQPGetProviderInfo"

// A connection query names the printer in this form: the prefix (any
// letter case), then the printer's name as the spooler knows it. Later
// requests name the port address the query gave.
#define KQP_CONNECT_PREFIX "DODevi:"

// Provider results.
#define KQP_OK 0                     // KQPGetProviderInfo: the record is stored
#define KQP_E_BUFFER_TOO_SMALL (-5)  // KQPReceive: size holds the bytes needed
#define KQP_E_CANCELLED (-6)         // KQPReceive after ReceiveCancel

// Where the device finds the provider: HKLM key, value "Path" (REG_SZ).
#define KQP_LPT_REG_KEY "SOFTWARE\\ZARNO\\KQPrinter\\KQProvider\\LPT"
#define KQP_LPT_REG_VALUE "Path"

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ProviderInfo) == 36, "nine 32-bit slots");
static_assert(sizeof(ProviderChannel) == 8, "provider channel layout");
#endif
