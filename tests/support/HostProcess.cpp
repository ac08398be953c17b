/*
 * Starts the host as a child process and waits for its ready line, after which Command pairs each
 * line sent with the next line read and returns an empty string on failure.
 */
#include "HostProcess.h"

#include "eKQUtil.h"

namespace kqtest {

bool HostProcess::Start(const std::string& args, const std::string& traceFile, DWORD timeoutMs) {
    std::vector<std::pair<std::string, std::string>> env;
    if (!traceFile.empty()) env.emplace_back(KQ_TRACE_ENV_FILE, traceFile);
    if (!m_child.Start("kqhost.exe", args, env)) return false;
    return !WaitLine("host: ready", timeoutMs).empty();
}

std::string HostProcess::Command(const std::string& line, DWORD timeoutMs) {
    std::string reply;
    if (!m_child.Send(line) || !m_child.ReadLine(reply, timeoutMs)) return std::string();
    return reply;
}

} // namespace kqtest
