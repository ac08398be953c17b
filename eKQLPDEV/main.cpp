// The export and the one device object.
#include "KQSDServiceControl.h"
#include "DeviceTexts.h"
#include "Trace.h"
#include "eKQLPDEV.h"

#include <windows.h>

namespace {
// A static object, so its constructor runs under the loader lock while the library loads.
CLocalDevice g_device;
}

extern "C" int __stdcall KQSDServiceControl(unsigned code, char* text, unsigned* textSize) {
    switch (code) {
    case KQSD_START: {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kStartIn);
        if (g_device.Start())
            KQTRACE(KQ_CAT_LIB, kqdev::text::kStartOut);
        else
            KQTRACE(KQ_CAT_LIB, kqdev::text::kStartFailed);
        // The caller gets KQSD_OK whether or not Start succeeded; only the trace tells the two
        // apart.
        return KQSD_OK;
    }
    case KQSD_SHUTDOWN:
        KQTRACE(KQ_CAT_LIB, kqdev::text::kShutdownIn);
        g_device.Shutdown();
        KQTRACE(KQ_CAT_LIB, kqdev::text::kShutdownOut);
        return KQSD_OK;
    case KQSD_GET_SERVICE_NAME:
        KQTRACE(KQ_CAT_LIB, kqdev::text::kGetServiceName);
        // The device's own result goes back to the caller here, unlike in the cases that return a
        // fixed KQSD_OK.
        return g_device.GetServiceName(text, textSize);
    case KQSD_RELEASE:
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReleaseIn, text);
        g_device.Release(text);
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReleaseOut, text);
        return KQSD_OK;
    default:
        return KQSD_UNKNOWN_CODE;
    }
}

// Nothing is set up or torn down here; TRUE lets the load go on.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
