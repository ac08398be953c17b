// The export and the one device object.
#include "KQSDServiceControl.h"
#include "Trace.h"
#include "eKQLPDEV.h"

#include <windows.h>

namespace {
CLocalDevice g_device;
}

extern "C" int __stdcall KQSDServiceControl(unsigned code, char* text, unsigned* textSize) {
    switch (code) {
    case KQSD_START: {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(IN)");
        if (g_device.Start())
            KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(OUT)");
        else
            KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start failed");
        return KQSD_OK;
    }
    case KQSD_SHUTDOWN:
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] shutdown(IN)");
        g_device.Shutdown();
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] shutdown(OUT)");
        return KQSD_OK;
    case KQSD_GET_SERVICE_NAME:
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] getServiceName ");
        return g_device.GetServiceName(text, textSize);
    case KQSD_RELEASE:
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] release [%s](IN)", text);
        g_device.Release(text);
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] release [%s](OUT)", text);
        return KQSD_OK;
    default:
        return KQSD_UNKNOWN_CODE;
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
