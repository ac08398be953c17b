// The device as the service runs it: loaded and started under the same
// check as the console host's, and a start that fails is told in the
// Application event log (through the reporter) besides the trace.
#pragma once
#include "DeviceHost.h"
#include "EventLog.h"
#include "ServiceRunner.h"

#include <string>

namespace kqhost {

class ServiceDevice : public ServiceWork {
public:
    ServiceDevice(const std::string& dll, EventReporter& events) : m_dll(dll), m_events(events) {}

    ServiceExit Start() override;
    void Stop() override;

private:
    void Report(const std::string& text);

    std::string m_dll;
    EventReporter& m_events;
    DeviceHost m_device;
};

}  // namespace kqhost
