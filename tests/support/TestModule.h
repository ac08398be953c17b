// A client module for tests: its own communicator (a fresh name per instance)
// sends request envelopes to "LocalDevice" and queues what comes back.
//
//   kqtest::TestModule module;                 // "TM<pid>_<n>", created at once
//   ASSERT_TRUE(module.Ok());
//   module.Send(7, kqtest::Words({ekq::CMD_STATUS}));
//   auto answer = module.WaitAnswer();         // std::optional<Message>
//   ASSERT_TRUE(answer);
//   EXPECT_EQ(answer->Word(4), ekq::RC_DATA_TOO_SHORT);
#pragma once
#include <windows.h>

#include "eKQModule.h"
#include "Lock.h"
#include "UniqueHandle.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCommunicator;

namespace kqtest {

using Bytes = std::vector<unsigned char>;

// Little-endian words, and appenders for building request data by hand.
Bytes Words(std::initializer_list<uint32_t> words);
void AppendWord(Bytes& bytes, uint32_t word);
void AppendText(Bytes& bytes, const std::string& text);  // with its terminator

// One message as a module receives it.
struct Message {
    uint32_t type = 0;
    std::string srcName;
    uint32_t packetId = 0;
    Bytes data;

    // Word at a byte offset of data; 0 when it does not lie wholly inside.
    uint32_t Word(size_t offset) const;
    // The answer as the module protocol reads it; points into data.
    ekq::Answer Decode() const { return ekq::DecodeAnswer(type, data.data(), data.size()); }
    // "type=3 src=LocalDevice packet=7 data=[02 00 00 f0]", for failure messages.
    std::string Describe() const;
};

class TestModule {
public:
    TestModule();                               // unique name "TM<pid>_<n>"
    explicit TestModule(const std::string& name);  // that name (may be refused)
    ~TestModule();
    TestModule(const TestModule&) = delete;
    TestModule& operator=(const TestModule&) = delete;

    // What CCommunicator::Create returned (0 when the module is usable).
    int CreateResult() const { return m_createResult; }
    bool Ok() const { return m_createResult == 0; }
    const std::string& Name() const { return m_name; }

    // A packet id no earlier call of this module handed out.
    uint32_t NextPacketId();

    // Queues one envelope; CCommunicator::Send's code (0 queued).
    int Send(uint32_t packetId, const Bytes& data, uint32_t type = ekq::MSG_REQUEST,
             const std::string& destination = ekq::kDeviceName);
    // Waits for the delivery outcome of the oldest unreported send: its
    // DeliveryStatus (0 delivered, 1 no such mailbox, ...), or -1 on time-out.
    int WaitDelivery(DWORD timeoutMs = 10000);

    // The oldest queued answer, waiting for one if none is queued yet.
    std::optional<Message> WaitAnswer(DWORD timeoutMs = 10000);
    // The oldest queued answer with this packet id; the others stay queued.
    std::optional<Message> WaitAnswerFor(uint32_t packetId, DWORD timeoutMs = 10000);
    // Sends data and waits for the answer to it.
    std::optional<Message> Request(const Bytes& data, DWORD timeoutMs = 10000);

    size_t Pending();
    std::vector<Message> TakeAll();
    // Manual-reset event, set while answers are queued.
    HANDLE AnswerEvent() const { return m_answerEvent.Get(); }

    // Writes one envelope with any srcName bytes (up to 32, unterminated when
    // 32) straight into the mailbox of destination, as a foreign process
    // could; returns the DeliveryStatus, or -1 when it could not be queued
    // or reported in time. No answer can reach this module through it.
    static int SendRaw(const std::string& srcName, uint32_t type, uint32_t packetId, const Bytes& data,
                       const std::string& destination = ekq::kDeviceName, DWORD timeoutMs = 10000);

private:
    static int HandlerEntry(int kind, void* record, void* context);
    int Handler(int kind, void* record);
    void Create(int size);

    std::string m_name;
    std::unique_ptr<CCommunicator> m_communicator;
    int m_createResult = -1;
    uint32_t m_nextPacketId = 1;

    kq::CLock m_lock;
    kq::CCondition m_changed;
    std::deque<Message> m_answers;
    std::deque<int32_t> m_deliveries;
    kq::UniqueKernelHandle m_answerEvent;
};

} // namespace kqtest
