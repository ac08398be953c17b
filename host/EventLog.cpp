/*
 * Writes error events to the Windows Application log and adds or removes the registry entry that
 * lets the event viewer find their text. Each event opens its own source handle, which closes when
 * the call returns. The text travels as the single insertion string of one generic message, so the
 * registered message file must contain that message.
 */
#include "EventLog.h"

#include "RegistryOpen.h"
#include "ServiceNames.h"
#include "UniqueHandle.h"

#include <windows.h>

namespace kqhost {

const char* const kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" KQHOST_SERVICE_NAME;

namespace {

struct EventSourceTraits {
    using Type = HANDLE;
    // RegisterEventSourceA reports failure as null, not as INVALID_HANDLE_VALUE.
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return DeregisterEventSource(h) != FALSE; }
};
using EventSourceHandle = kq::UniqueHandle<EventSourceTraits>;

// The one message of kqhost.exe's message table (KqMessages.rc): "%1".
const DWORD kTextEvent = 1;
}  // namespace

bool EventLogReporter::Error(const std::string& text) {
    EventSourceHandle source(RegisterEventSourceA(nullptr, KQHOST_SERVICE_NAME));
    if (!source) return false;
    const char* strings[1] = {text.c_str()};
    return ReportEventA(source.Get(), EVENTLOG_ERROR_TYPE, 0, kTextEvent, nullptr, 1, 0, strings, nullptr) != FALSE;
}

long RegisterHostEventSource(const std::string& messageFile) {
    LONG rc = ERROR_SUCCESS;
    kq::UniqueRegistryKey key = kq::CreateRegistryKey(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_SET_VALUE, &rc);
    if (!key) return rc;
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size of a REG_EXPAND_SZ value includes its terminating null, hence size() + 1.
    rc = RegSetValueExA(key.Get(), "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(messageFile.c_str()),
                        static_cast<DWORD>(messageFile.size() + 1));
    // The first failure is the one returned; a key already created stays.
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExA(key.Get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    return rc;
}

long UnregisterHostEventSource() {
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kEventSourceKey);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace kqhost
