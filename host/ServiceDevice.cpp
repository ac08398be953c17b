/*
 * Starts and stops the device for the service and turns the outcome into the exit codes given to
 * the service manager. Start leaves the device loaded only when the start check passes; otherwise
 * it reports why and undoes what was done. Stop may be called in either case.
 */
#include "ServiceDevice.h"

#include "HostArgs.h"
#include "ServiceNames.h"
#include "StartCheck.h"
#include "SystemError.h"

namespace kqhost {

void ServiceDevice::Report(const std::string& text) {
    // Also for a debugger, as the console host's standard error would be.
    OutputDebugStringA(("kqhost: " + text + "\n").c_str());
    m_events.Error(text);
}

ServiceExit ServiceDevice::Start() {
    ServiceExit exit;
    exit.win32 = m_device.Load(m_dll);
    if (exit.win32 != NO_ERROR) {
        Report("The service " KQHOST_SERVICE_NAME " did not start: cannot load the device library " + m_dll + ": " +
               SystemErrorText(exit.win32));
        return exit;
    }
    StartOutcome o = StartDevice(m_device);
    if (o.verdict == StartVerdict::Started) return exit;
    std::string text = "The service " KQHOST_SERVICE_NAME " did not start.";
    for (const std::string& line : ExplainStart(o.facts)) text += "\r\n" + line;
    Report(text);
    // Shutdown comes first, because a started device keeps itself loaded until then.
    if (m_device.IsStarted()) m_device.Shutdown();
    m_device.Unload();
    // The manager reads the specific code only together with this value.
    exit.win32 = ERROR_SERVICE_SPECIFIC_ERROR;
    exit.specific = o.verdict == StartVerdict::AlreadyRunning ? HOST_EXIT_ALREADY_RUNNING : HOST_EXIT_NOT_STARTED;
    return exit;
}

void ServiceDevice::Stop() {
    if (!m_device.Loaded()) return;
    if (m_device.IsStarted() && !m_device.IsShutDown()) m_device.Shutdown();
    m_device.Unload();
}

}  // namespace kqhost
