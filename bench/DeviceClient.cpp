/*
 * Times round trips to a device through a communicator of its own. ServeLines passes each input
 * line to Client::Command on the main thread; a timed request goes out through Send, and Ask then
 * blocks on an event until Handler, called by the communicator with the answer, has stored its
 * packet number, code and length and set that event. The packet number ties an answer to its
 * request. Requests sent by "fill" are not waited for, so their answers may still come in during
 * later commands.
 */
#include "DeviceClient.h"

#include "BenchClock.h"
#include "BenchSetup.h"
#include "CCommunicator.h"
#include "TermServ.h"
#include "ChildProcess.h"
#include "UniqueHandle.h"
#include "eKQModule.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// Command code that the device does not know: MAIN_THREAD answers it at
// once, without the provider.
const uint32_t kUnknownCommand = 0x10039999u;
const DWORD kAnswerTimeoutMs = 10000;

class Client {
public:
    explicit Client(const std::string& destination) : m_destination(destination) {
        // Auto-reset, so one wait uses up one signal; made before the communicator, whose handler
        // sets it.
        m_answered.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        char name[32];
        std::snprintf(name, sizeof name, "KB%lu", GetCurrentProcessId());
        m_name = name;
        m_createResult = m_comm.Create(name, 8192, SCOPE_GLOBAL, &Client::Entry, this);
        m_status.resize(ekq::BuildStatus(nullptr, 0, 0, kPrinterA));
        ekq::BuildStatus(m_status.data(), m_status.size(), 0, kPrinterA);
        m_unknown.assign(8, 0);
        ekq::PutU32(m_unknown.data(), kUnknownCommand);
    }
    // Closed here, while the members still exist: m_answered is declared after m_comm and so would
    // be destroyed before it, yet Handler sets that event.
    ~Client() { m_comm.Close(false); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Ok() const { return m_createResult == COMM_OK && m_answered.Valid(); }
    const std::string& Name() const { return m_name; }

    std::string Command(const std::string& line) {
        char kind[32] = {}, mark[32] = {};
        unsigned long n = 0;
        // The mark is optional: "run 100 status" converts two fields and leaves mark empty, "run
        // 100 status mark a" converts three. The width 31 leaves room for the terminating null in
        // 32 bytes.
        if (std::sscanf(line.c_str(), "run %lu %31s mark %31s", &n, kind, mark) >= 2) return Run(n, kind, mark);
        if (std::sscanf(line.c_str(), "fill %lu", &n) == 1) {
            for (unsigned long i = 0; i < n; ++i) Send(m_status);
            return "filled " + std::to_string(n);
        }
        if (line.compare(0, 5, "dest ") == 0) {
            m_destination = line.substr(5);
            return "dest " + m_destination;
        }
        if (line.compare(0, 8, "printer ") == 0) {
            const std::string name = line.substr(8);
            std::vector<unsigned char> status(ekq::BuildStatus(nullptr, 0, 0, name.c_str()));
            // The first call gives the size, the second fills the buffer; m_status is replaced
            // only when both agree, so a refused name leaves the earlier request in use.
            if (status.empty() || ekq::BuildStatus(status.data(), status.size(), 0, name.c_str()) != status.size())
                return "error bad printer name";
            m_status = status;
            return "printer " + name;
        }
        if (line == "probe") {
            uint32_t length = 0;
            if (!Ask(m_status, nullptr, &length)) return "error no answer";
            return "size " + std::to_string(m_status.size() + ekq::kEnvelopeHeaderSize) + " " +
                   std::to_string(length + ekq::kEnvelopeHeaderSize);
        }
        return "error unknown command " + line;
    }

private:
    static int Entry(int kind, void* record, void* context) {
        return static_cast<Client*>(context)->Handler(kind, record);
    }

    int Handler(int kind, void* record) {
        if (kind != KIND_RECEIVED) return HANDLER_LEFT_IT;
        const ReceivedMessage* m = static_cast<const ReceivedMessage*>(record);
        ekq::Answer a = ekq::DecodeAnswer(m->type, m->data, m->dataLength);
        m_lastPacket = m->packetId;
        m_lastCode = a.returnCode;
        m_lastLength = m->dataLength;
        // Set last, so that the thread in Ask wakes with this answer's values already stored.
        SetEvent(m_answered.Get());
        return HANDLER_TOOK_IT;
    }

    uint32_t Send(const std::vector<unsigned char>& data) {
        // Counts from 1, so the initial m_lastPacket of 0 does not pass for an answer to the first
        // request.
        uint32_t packet = ++m_packet;
        m_comm.Send(ekq::MSG_REQUEST, packet, m_destination.c_str(), data.data(), static_cast<uint32_t>(data.size()));
        return packet;
    }

    // One request and its answer; the answer's code and data length.
    bool Ask(const std::vector<unsigned char>& data, uint32_t* code, uint32_t* length) {
        uint32_t packet = Send(data);
        for (;;) {
            // The time-out holds for each wait, not for the whole call: an answer to an older
            // packet starts another 10 seconds.
            if (WaitForSingleObject(m_answered.Get(), kAnswerTimeoutMs) != WAIT_OBJECT_0) return false;
            // Answers arrive one at a time; an older one (none is expected) is skipped.
            if (m_lastPacket == packet) break;
        }
        if (code) *code = m_lastCode;
        if (length) *length = m_lastLength;
        return true;
    }

    std::string Run(unsigned long n, const std::string& kind, const std::string& mark) {
        const bool status = kind == "status";
        if (!status && kind != "unsupported") return "error unknown kind " + kind;
        const std::vector<unsigned char>& data = status ? m_status : m_unknown;
        unsigned failures = 0;
        return TimedRun(
            n,
            [&](unsigned long i) -> std::string {
                uint32_t code = 0;
                // A missing answer ends this request with an error text, whereas an answer with
                // the wrong code is only counted. For "unsupported" the refusal RC_NOT_SUPPORTED
                // is the expected result.
                if (!Ask(data, &code, nullptr)) return "error no answer to request " + std::to_string(i);
                bool expected = status ? ekq::Succeeded(code) : code == ekq::RC_NOT_SUPPORTED;
                if (!expected) ++failures;
                return std::string();
            },
            &failures, mark);
    }

    std::string m_destination;
    std::string m_name;
    CCommunicator m_comm;
    int m_createResult = -1;
    kq::UniqueKernelHandle m_answered;
    uint32_t m_packet = 0;
    std::atomic<uint32_t> m_lastPacket{0};
    std::atomic<uint32_t> m_lastCode{0};
    std::atomic<uint32_t> m_lastLength{0};
    std::vector<unsigned char> m_status;
    std::vector<unsigned char> m_unknown;
};

}  // namespace

int RunDeviceClient(const std::string& destination) {
    Client client(destination);
    if (!client.Ok()) {
        Reply("error communicator not created");
        return 1;
    }
    Reply("ready " + client.Name());
    ServeLines([&](const std::string& line) { return client.Command(line); });
    return 0;
}

}  // namespace kqbench
