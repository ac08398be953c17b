// The Application event log, where an administrator looks when a service
// does not start: the event source "eKQLocalDevice" (registered at install,
// removed at uninstall) and the events the service writes through it.
#pragma once
#include <string>

namespace kqhost {

// Where the service reports what an administrator must know; the service
// writes through one, the tests give it another (Wine keeps no event log).
class EventReporter {
public:
    virtual ~EventReporter() = default;
    // An error event; true when it was written.
    virtual bool Error(const std::string& text) = 0;
};

// The real log, through the registered source.
class EventLogReporter : public EventReporter {
public:
    bool Error(const std::string& text) override;
};

// HKLM "SYSTEM\CurrentControlSet\Services\EventLog\Application\eKQLocalDevice":
// the messages are in messageFile (kqhost.exe). 0, or the system error code.
long RegisterHostEventSource(const std::string& messageFile);
// 0 also when it was not registered.
long UnregisterHostEventSource();
extern const char* const kEventSourceKey;

}  // namespace kqhost
