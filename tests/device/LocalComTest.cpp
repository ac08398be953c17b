// The endpoint inside one process: a thread with a message queue stands in
// for MAIN_THREAD, a TestModule for the client, and the endpoint gets a name
// of its own so that these tests need not hold "LocalDevice".
#include "LocalCom.h"
#include "Lock.h"
#include "RecordPost.h"
#include "Request.h"
#include "TestModule.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>

namespace {

using kqtest::Bytes;
using kqtest::Message;
using kqtest::TestModule;
using kqtest::Words;

const std::string& TracePath() {
    static const std::string path = [] {
        std::string p = kqtest::TraceFile::NewPath("localcom");
        SetEnvironmentVariableA("EKQ_TRACE_FILE", p.c_str());
        return p;
    }();
    return path;
}
const std::string& g_tracePath = TracePath();

const uint32_t kUnknownCommand = 0x12345678;

std::string EndpointName() {
    static unsigned n = 0;
    char name[32];
    std::snprintf(name, sizeof name, "LD%lu_%u", static_cast<unsigned long>(GetCurrentProcessId()), ++n);
    return name;
}

// Collects the records the endpoint posts, as MAIN_THREAD would receive them.
class RecordThread {
public:
    RecordThread() {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, ready] {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            m_id = GetCurrentThreadId();
            SetEvent(ready);
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                if (msg.message != KQ_WM_REQUEST) continue;
                auto held = m_lock.Lock();
                m_records.emplace_back(AdoptPostedRecord(msg.wParam));
                m_changed.WakeAll();
            }
        });
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
    }
    ~RecordThread() {
        PostThreadMessageA(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD Id() const { return m_id; }
    std::unique_ptr<CRequest> Take(DWORD timeoutMs = 10000) {
        auto held = m_lock.Lock();
        if (!m_changed.WaitUntil(held, timeoutMs, [this] { return !m_records.empty(); })) return nullptr;
        std::unique_ptr<CRequest> r = std::move(m_records.front());
        m_records.pop_front();
        return r;
    }
    size_t Count() {
        auto held = m_lock.Lock();
        return m_records.size();
    }

private:
    std::thread m_thread;
    DWORD m_id = 0;
    kq::CLock m_lock;
    kq::CCondition m_changed;
    std::deque<std::unique_ptr<CRequest>> m_records;
};

class LocalCom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0u, main.Id());
        ASSERT_EQ(1, com.Init(main.Id(), name.c_str()));
        ASSERT_TRUE(module.Ok()) << module.CreateResult();
    }
    void TearDown() override { com.Close(); }

    // Sends data from module and returns the record the endpoint posted.
    std::unique_ptr<CRequest> Post(TestModule& from, uint32_t packetId, const Bytes& data) {
        EXPECT_EQ(0, from.Send(packetId, data, 0, name));
        std::unique_ptr<CRequest> r = main.Take();
        EXPECT_TRUE(r) << "nothing posted for packet " << packetId;
        return r;
    }
    std::unique_ptr<CRequest> Post(uint32_t packetId, const Bytes& data) { return Post(module, packetId, data); }

    // Proves that nothing reached the module before now: the endpoint's
    // answers to one module leave in order, so an answer sent now arrives
    // after anything sent to it earlier.
    void ExpectNothingBefore(TestModule& to, uint32_t marker) {
        ASSERT_EQ(0, to.Send(marker, Words({1}), 0, name));  // refused at once
        std::optional<Message> first = to.WaitAnswer();
        ASSERT_TRUE(first);
        EXPECT_EQ(marker, first->packetId) << "unexpected " << first->Describe();
    }

    kqtest::TraceFile trace{g_tracePath};
    std::string name = EndpointName();
    RecordThread main;
    CLocalCom com;
    TestModule module;
};

TEST_F(LocalCom, ShortDataIsRefusedFiveBytesArePosted) {
    for (size_t length = 1; length <= 4; ++length) {
        Bytes data = Words({kUnknownCommand});
        data.resize(length);
        uint32_t packetId = 100 + static_cast<uint32_t>(length);
        ASSERT_EQ(0, module.Send(packetId, data, 0, name));
        std::optional<Message> a = module.WaitAnswer();
        ASSERT_TRUE(a) << length;
        EXPECT_EQ(3u, a->type);
        EXPECT_EQ(packetId, a->packetId);
        EXPECT_EQ(name, a->srcName);
        EXPECT_EQ(Words({0xF0000002}), a->data) << a->Describe();
        EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [HANDLER] NO DATA " + module.Name() + ", " +
                                   std::to_string(packetId)));
    }
    EXPECT_EQ(0u, main.Count());
    EXPECT_EQ(0u, com.Destinations().Count());

    Bytes five = Words({kUnknownCommand});
    five.push_back(0xAB);
    std::unique_ptr<CRequest> r = Post(200, five);
    ASSERT_TRUE(r);
    EXPECT_EQ(kUnknownCommand, r->commandType);
    ASSERT_EQ(5, r->DataLength());
    EXPECT_EQ(0, memcmp(r->Data(), five.data(), 5));
    char dest[32];
    uint32_t packet, command;
    ASSERT_EQ(1, com.Destinations().Find(r->requestId, dest, &packet, &command));
    EXPECT_EQ(module.Name(), dest);
    EXPECT_EQ(200u, packet);
    EXPECT_EQ(kUnknownCommand, command);
    // Written after the post, so the record can be here first.
    EXPECT_TRUE(trace.WaitFor("[eKQAPI:eKQLPDEV] [HANDLER] Received [destName:" + module.Name() + ", packetId:200]",
                              10000));
    EXPECT_EQ(0u, module.Pending());
}

// The response body byte for byte, its traces, and the entry going away.
TEST_F(LocalCom, ResponseBodies) {
    struct Case {
        int32_t code;
        Bytes result;
        Bytes body;  // after the command word
        const char* lengthTrace;
    } cases[] = {
        {static_cast<int32_t>(0xF0000001), {}, Words({0xF0000001}), nullptr},
        {0, {}, Words({0}), "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [length:8 ]"},
        {3, {9, 8, 7}, {3, 0, 0, 0, 9, 8, 7}, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [length:11 ]"},
        {static_cast<int32_t>(0xFF010002), {1, 2, 3, 4}, Words({0xFF010002}), nullptr},
    };
    uint32_t packetId = 300;
    for (const Case& c : cases) {
        std::unique_ptr<CRequest> r = Post(++packetId, Words({0x10030003, 0}));
        ASSERT_TRUE(r);
        size_t lengthTraces = c.lengthTrace ? trace.Count(c.lengthTrace) : 0;
        size_t errorTraces = trace.Count("[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send error ");
        EXPECT_EQ(1, com.ResponseToModule(0, r->requestId, c.code, c.result.data(), static_cast<int>(c.result.size())));
        std::optional<Message> a = module.WaitAnswer();
        ASSERT_TRUE(a);
        EXPECT_EQ(3u, a->type);
        EXPECT_EQ(packetId, a->packetId);
        Bytes expected = Words({0x10030003});
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(expected, a->data) << a->Describe();
        if (c.lengthTrace)
            EXPECT_EQ(lengthTraces + 1, trace.Count(c.lengthTrace));
        else
            EXPECT_EQ(errorTraces + 1, trace.Count("[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send error "));
        // The last answer took the entry with it.
        EXPECT_EQ(0, com.ResponseToModule(0, r->requestId, 0, nullptr, 0));
        EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] can't find destination [ requestId:" +
                                   std::to_string(static_cast<int>(r->requestId)) + " ]"));
    }
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [ returnCode:f0000001, commandType:10030003 ]"));
    EXPECT_EQ(0u, com.Destinations().Count());
    EXPECT_TRUE(trace.WaitFor("[eKQAPI:eKQLPDEV] [HANDLER] Send success [destName:" + module.Name() + ", packetId:304]",
                              10000));
}

// An accepted send answers once with the entry kept, then notifies.
TEST_F(LocalCom, KeptDestinationCarriesTheNotification) {
    Bytes send = Words({0x10030004, 0xCAFE, 0, 1});
    send.push_back('x');
    std::unique_ptr<CRequest> r = Post(400, send);
    ASSERT_TRUE(r);
    EXPECT_EQ(1, com.ResponseToModule(1, r->requestId, 1, nullptr, 0));
    std::optional<Message> first = module.WaitAnswer();
    ASSERT_TRUE(first);
    EXPECT_EQ(Words({0x10030004, 1}), first->data);
    EXPECT_EQ(1u, com.Destinations().Count());

    EXPECT_EQ(1, com.NotificationToModule(r->requestId, 0xCAFE, 0, nullptr, 0));
    std::optional<Message> note = module.WaitAnswer();
    ASSERT_TRUE(note);
    EXPECT_EQ(1u, note->type);
    EXPECT_EQ(400u, note->packetId);
    EXPECT_EQ(Words({0x20030001, 0, 0xCAFE}), note->data) << note->Describe();
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send error [code:0]"));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send [ sendId:51966, commandType:10030004 ]"));
    EXPECT_EQ(0u, com.Destinations().Count());
    EXPECT_EQ(0, com.NotificationToModule(r->requestId, 0xCAFE, 0, nullptr, 0));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] can't find destination [ sendId:51966, requestId:" +
                               std::to_string(static_cast<int>(r->requestId)) + " ]"));

    // Result bytes follow the three words; the body's sign does not matter.
    r = Post(401, send);
    ASSERT_TRUE(r);
    const unsigned char bytes[] = {0x10, 0x20};
    EXPECT_EQ(1, com.NotificationToModule(r->requestId, 7, -6, bytes, 2));
    note = module.WaitAnswer();
    ASSERT_TRUE(note);
    EXPECT_EQ(401u, note->packetId);
    EXPECT_EQ((Bytes{1, 0, 3, 0x20, 0xFA, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0x10, 0x20}), note->data) << note->Describe();
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send [ length:14 ]"));
}

TEST_F(LocalCom, ReleasedModuleGetsNothingAndItsEntriesGo) {
    TestModule other;
    ASSERT_TRUE(other.Ok());
    std::unique_ptr<CRequest> mine1 = Post(500, Words({0x10030003, 0}));
    std::unique_ptr<CRequest> theirs = Post(other, 501, Words({0x10030003, 0}));
    std::unique_ptr<CRequest> mine2 = Post(502, Words({0x10030004, 0}));
    ASSERT_TRUE(mine1 && theirs && mine2);

    std::string otherCase = module.Name();
    for (char& c : otherCase) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ASSERT_NE(otherCase, module.Name());
    com.Release(otherCase.c_str());

    EXPECT_EQ(1, com.ResponseToModule(1, mine1->requestId, 0, nullptr, 0));  // dropped though kept
    EXPECT_EQ(1, com.NotificationToModule(mine2->requestId, 5, 0, nullptr, 0));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] this request is released [requestId:" +
                               std::to_string(static_cast<int>(mine1->requestId)) + "]"));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] this request is released [requestId:" +
                               std::to_string(static_cast<int>(mine2->requestId)) + "]"));
    EXPECT_EQ(0, com.ResponseToModule(0, mine1->requestId, 0, nullptr, 0));
    EXPECT_EQ(0, com.NotificationToModule(mine2->requestId, 5, 0, nullptr, 0));
    EXPECT_EQ(1u, com.Destinations().Count());

    // The other module is still served, and a later request of the released
    // one is an ordinary request again.
    EXPECT_EQ(1, com.ResponseToModule(0, theirs->requestId, 0, nullptr, 0));
    std::optional<Message> a = other.WaitAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(501u, a->packetId);
    ExpectNothingBefore(module, 503);
    EXPECT_FALSE(trace.Contains("Send failed [destName:RELEASE"));
}

// Answers go to srcName: a request that names the endpoint itself (in any
// letter case) or nobody would be answered into a loop or into the void.
TEST_F(LocalCom, RequestsThatCannotBeAnsweredAreDropped) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const struct {
        std::string src;
        size_t dataLength;
    } cases[] = {{name, 8}, {lower, 8}, {name, 2}, {"", 8}, {"", 3}};
    uint32_t packetId = 600;
    for (const auto& c : cases) {
        Bytes data = Words({kUnknownCommand, 0});
        data.resize(c.dataLength);
        EXPECT_EQ(0, TestModule::SendRaw(c.src, 0, ++packetId, data, name));
        EXPECT_TRUE(trace.WaitFor("[HANDLER] request refused, no answer possible [srcName:" + c.src +
                                      ", packetId:" + std::to_string(packetId) + "]",
                                  10000));
    }
    EXPECT_EQ(0u, main.Count());
    EXPECT_EQ(0u, com.Destinations().Count());
    EXPECT_FALSE(trace.Contains("[HANDLER] Send success [destName:" + name));
    EXPECT_FALSE(trace.Contains("[HANDLER] Send failed [destName:,"));

    // Everyone else is still served.
    std::unique_ptr<CRequest> r = Post(700, Words({kUnknownCommand, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(1, com.ResponseToModule(0, r->requestId, static_cast<int32_t>(0xF0000001), "", 0));
    std::optional<Message> a = module.WaitAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(700u, a->packetId);
}

// The communicator never hands over an envelope without data; should a
// message come with none anyway, it is refused like any short one, and no
// byte is read.
TEST_F(LocalCom, MessageWithoutDataIsRefused) {
    ReceivedMessage m{};
    ASSERT_TRUE(m.envelope.Allocate(44));  // as the receiver hands it over: the envelope, then no data
    m.type = 0;
    m.packetId = 650;
    std::snprintf(m.srcName, sizeof m.srcName, "%s", module.Name().c_str());
    m.data = m.envelope.Data() + 44;
    m.dataLength = 0;
    EXPECT_EQ(1, com.Handler(0, &m));
    std::optional<Message> a = module.WaitAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(650u, a->packetId);
    EXPECT_EQ(Words({0xF0000002}), a->data);

    m.packetId = 651;
    m.data = nullptr;
    EXPECT_EQ(1, com.Handler(0, &m));
    a = module.WaitAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(651u, a->packetId);
    EXPECT_EQ(0u, main.Count());
    EXPECT_EQ(0u, com.Destinations().Count());
}

// A request the destination table cannot record (its lock not had in time)
// is refused with the generic failure and never posted: run with id 0, its
// answers would find no entry, or another request's.
TEST_F(LocalCom, RequestThatCannotBeRecordedIsRefused) {
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        com.Destinations().List()->Wait(INFINITE);
        SetEvent(taken);
        WaitForSingleObject(done, INFINITE);
        com.Destinations().List()->Unlock();
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 10000));
    ASSERT_EQ(0, module.Send(660, Words({kUnknownCommand, 0}), 0, name));
    std::optional<Message> a = module.WaitAnswer(20000);  // after the table's 5 s wait
    SetEvent(done);
    holder.join();
    CloseHandle(taken);
    CloseHandle(done);
    ASSERT_TRUE(a);
    EXPECT_EQ(660u, a->packetId);
    EXPECT_EQ(Words({kUnknownCommand, 0xF0010001}), a->data);
    EXPECT_EQ(0u, main.Count());
    EXPECT_TRUE(trace.Contains("[HANDLER] request not recorded, refused [srcName:" + module.Name() + ", packetId:660]"));
    EXPECT_EQ(0u, com.Destinations().Count());
}

TEST_F(LocalCom, DeliveryOutcomesAreTraced) {
    std::unique_ptr<CRequest> r;
    std::string goneName;
    {
        TestModule gone;
        ASSERT_TRUE(gone.Ok());
        goneName = gone.Name();
        r = Post(gone, 800, Words({0x10030001, 0}));
        ASSERT_TRUE(r);
    }
    EXPECT_EQ(1, com.ResponseToModule(0, r->requestId, 0, nullptr, 0));
    EXPECT_TRUE(trace.WaitFor("[eKQAPI:eKQLPDEV] [HANDLER] Send failed [destName:" + goneName + ", packetId:800]", 10000));

    EXPECT_EQ(0, com.Handler(7, nullptr));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [HANDLER] unknown command"));
}

// MAIN_THREAD's queue refuses the request (here: the thread has ended): the
// receive thread offers it again until shutdown begins, then drops it with
// the trace, and the module gets no answer.
TEST(LocalComAlone, RefusedPostIsOfferedAgainUntilShutdownBegins) {
    kqtest::TraceFile trace(g_tracePath);
    std::string name = EndpointName();
    DWORD endedId = 0;
    std::thread t([&] { endedId = GetCurrentThreadId(); });
    t.join();
    CLocalCom com;
    ASSERT_EQ(1, com.Init(endedId, name.c_str()));
    TestModule module;
    ASSERT_TRUE(module.Ok());
    ASSERT_EQ(0, module.Send(900, Words({kUnknownCommand, 0}), 0, name));
    // Still being offered: the request keeps its entry and nothing is traced yet.
    for (DWORD start = GetTickCount(); com.Destinations().Count() == 0 && GetTickCount() - start < 10000;) Sleep(10);
    Sleep(300);
    EXPECT_EQ(1u, com.Destinations().Count());
    EXPECT_FALSE(trace.Contains("[eKQAPI:eKQLPDEV] [HANDLER] PostThreadMessage ERROR 900 "));

    com.BeginShutdown();
    ASSERT_TRUE(trace.WaitFor("[eKQAPI:eKQLPDEV] [HANDLER] PostThreadMessage ERROR 900 ", 10000));
    EXPECT_EQ(0u, com.Destinations().Count());
    // The refusal of a later short request is the first thing that arrives.
    ASSERT_EQ(0, module.Send(901, Words({1}), 0, name));
    std::optional<Message> a = module.WaitAnswer();
    ASSERT_TRUE(a);
    EXPECT_EQ(901u, a->packetId);
    com.Close();
}

TEST(LocalComAlone, InitFailsForANameInUse) {
    kqtest::TraceFile trace(g_tracePath);
    TestModule holder;
    ASSERT_TRUE(holder.Ok());
    CLocalCom com;
    EXPECT_EQ(0, com.Init(GetCurrentThreadId(), holder.Name().c_str()));
    EXPECT_TRUE(trace.Contains("Create communicator failed"));
    com.Close();  // harmless on an endpoint that never started
    EXPECT_EQ(0, com.Init(GetCurrentThreadId(), std::string(32, 'n').c_str()));
}

} // namespace
