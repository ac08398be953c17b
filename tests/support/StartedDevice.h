// A test fixture: the device started in its own service host with the
// simulated provider and the two default printers in the spooler, and a
// client module in this process that talks to it.
#pragma once
#include "HostProcess.h"
#include "ProviderSetup.h"
#include "TestModule.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kqtest {

class StartedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        m_tracePath = TraceFile::NewPath("device");
        m_trace = std::make_unique<TraceFile>(m_tracePath);
        ASSERT_TRUE(m_host.Start("--dll eKQLPDEV.dll", m_tracePath)) << "service host did not start";
        ASSERT_TRUE(m_module.Ok()) << m_module.CreateResult();
    }

    void TearDown() override { m_host.Stop(); }

    // A KQSimControl command run inside the host; the reply text.
    std::string Sim(const std::string& command) {
        std::string line = m_host.Command("sim " + command);
        return line.compare(0, 5, "sim: ") == 0 ? line.substr(5) : "no reply: " + line;
    }

    std::string m_tracePath;
    std::unique_ptr<TraceFile> m_trace;
    ScopedPrinters m_printers{{"LPT Printer A", "LPT Printer B"}};
    ScopedProviderPath m_path{SimProviderPath()};
    HostProcess m_host;
    TestModule m_module;
};

} // namespace kqtest
