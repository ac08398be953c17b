// The device running in its own host process with the simulated provider
// and the two default printers in the spooler, and a client module in this
// process that talks to it.
#pragma once
#include "Requests.h"
#include "StartedDevice.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kqtest {

inline const std::string kPrinterA = "LPT Printer A";
inline const std::string kPrinterB = "LPT Printer B";
inline const std::string kPrefix = "\\\\\\WITH_DODEVI\\";

// Hand-made request bytes, for data the protocol's builders would refuse.
inline Bytes Request(std::initializer_list<uint32_t> words, const std::string& text) {
    Bytes b = Words(words);
    AppendText(b, text);
    return b;
}

inline std::string Text(const ekq::Answer& a) {
    return a.result ? std::string(reinterpret_cast<const char*>(a.result), a.resultLength) : std::string();
}

class DeviceTest : public StartedDevice {
protected:
    long SimCount(const std::string& what) {
        std::string reply = Sim("count " + what);
        char* end = nullptr;
        long n = std::strtol(reply.c_str(), &end, 10);
        return (end && *end == '\0' && !reply.empty()) ? n : -1;
    }

    // Sends the request and waits for the response to it.
    ekq::Answer Ask(const Bytes& data, Message* raw = nullptr) {
        uint32_t packetId = m_module.NextPacketId();
        EXPECT_EQ(m_module.Send(packetId, data), 0);
        std::optional<Message> m = m_module.WaitAnswerFor(packetId);
        if (!m) {
            ADD_FAILURE() << "no answer to packet " << packetId;
            return ekq::Answer();
        }
        m_last = *m;
        if (raw) *raw = *m;
        return m_last.Decode();
    }

    // Request id of the n-th (from 0) request of this command, from the
    // MAIN_THREAD entry line, as the trace prints it (%d). Call it once the
    // request has been answered: the line is written before its handler runs.
    std::string RequestIdOf(const char* command, int n = 0) {
        std::string key = std::string("[MAIN_THREAD] ") + command + "(IN) [requestId:";
        std::vector<std::string> texts = m_trace->Texts();
        for (const std::string& text : texts) {
            size_t p = text.find(key);
            if (p == std::string::npos || n-- > 0) continue;
            p += key.size();
            return text.substr(p, text.find(']', p) - p);
        }
        return std::string();
    }

    Message m_last;
};

}  // namespace kqtest
