// The one export through which a service host drives a communication device.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// code: 1 start, 2 shutdown, 3 service name into text (size in *textSize),
// 4 release the pending requests of the module named by text.
// Results: KqsdResult.
typedef int(__stdcall* KQSD_ServiceControl)(unsigned code, char* text, unsigned* textSize);
// For hosts that link the device's import library instead of looking it up.
int __stdcall KQSDServiceControl(unsigned code, char* text, unsigned* textSize);

#define KQSD_ENTRY_NAME "KQSDServiceControl"

enum {
    KQSD_START = 1,
    KQSD_SHUTDOWN = 2,
    KQSD_GET_SERVICE_NAME = 3,
    KQSD_RELEASE = 4,
};

typedef enum KqsdResult {
    KQSD_OK = 0,
    KQSD_BUFFER_TOO_SMALL = -1,  // *textSize then holds the size asked for
    KQSD_UNKNOWN_CODE = -2,
    KQSD_NO_BUFFER = -3,
} KqsdResult;

#ifdef __cplusplus
}
#endif
