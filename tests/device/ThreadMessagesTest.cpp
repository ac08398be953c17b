// Thread messages between the device's threads, in this process: records
// adopted only by the thread they were posted to, and posts that fail as
// they do on Windows when a queue holds 10,000 messages (Wine has no such
// limit, so a poster put in by the test refuses them).
#include "ProviderSetup.h"
#include "RecordPost.h"
#include "Request.h"
#include "Requests.h"
#include "TestModule.h"
#include "TraceFile.h"
#include "eKQLPDEV.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

const std::string g_tracePath = [] {
    std::string path = kqtest::TraceFile::NewPath("threadmsg");
    SetEnvironmentVariableA("EKQ_TRACE_FILE", path.c_str());
    SetEnvironmentVariableA("EKQ_TRACE_MASK", "800");
    return path;
}();
const DWORD kWait = 10000;

// A thread with a queue that takes one message when told and adopts what
// it carries.
class Taker {
public:
    Taker() {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_thread = std::thread([this, ready] {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            m_id = GetCurrentThreadId();
            SetEvent(ready);
            for (;;) {
                WaitForSingleObject(m_go, INFINITE);
                if (m_quit) return;
                // The test frees what was adopted: the taker only reports it.
                if (m_direct) {
                    m_adopted = AdoptPostedRecord(m_direct).release();
                } else if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                    m_adopted = AdoptPostedRecord(msg.wParam).release();
                }
                SetEvent(m_done);
            }
        });
        WaitForSingleObject(ready, kWait);
        CloseHandle(ready);
    }
    ~Taker() {
        m_quit = true;
        SetEvent(m_go);
        m_thread.join();
        for (HANDLE h : {m_go, m_done}) CloseHandle(h);
    }
    DWORD Id() const { return m_id; }
    // Takes the next posted message (or adopts `direct` as a forged one
    // would make it) and returns what the adoption gave.
    CRequest* Take(WPARAM direct = 0) {
        m_direct = direct;
        m_adopted = nullptr;
        SetEvent(m_go);
        return WaitForSingleObject(m_done, kWait) == WAIT_OBJECT_0 ? m_adopted.load() : nullptr;
    }

private:
    std::thread m_thread;
    DWORD m_id = 0;
    HANDLE m_go, m_done;
    std::atomic<bool> m_quit{false};
    std::atomic<WPARAM> m_direct{0};
    std::atomic<CRequest*> m_adopted{nullptr};
};

TEST(ThreadMessagesRecordPost, AdoptedOnlyByTheThreadItWasPostedToAndOnlyOnce) {
    Taker target, other;
    std::unique_ptr<CRequest> posting = NewRequest();
    CRequest* const posted = posting.get();
    std::unique_ptr<CRequest> record;  // the test's once the target reports it
    WPARAM w = reinterpret_cast<WPARAM>(posted);
    ASSERT_TRUE(PostRecord(target.Id(), posting));
    EXPECT_EQ(nullptr, AdoptPostedRecord(w)) << "adopted by a thread it was not posted to";
    EXPECT_EQ(nullptr, other.Take(w)) << "adopted by the other worker";
    record.reset(target.Take());
    EXPECT_EQ(posted, record.get());
    EXPECT_EQ(nullptr, target.Take(w)) << "handed out twice";
}

// A worker's thread id, once it has ended, may be handed to another thread
// of the process, which would take records posted to it and never free
// them: posts to a closed id fail, and what it never took is freed at the
// close.
TEST(ThreadMessagesRecordPost, ClosedTargetFreesWhatItNeverTookAndRefusesPosts) {
    Taker target;
    const unsigned before = PostedRecordCount();
    OpenRecordTarget(target.Id());
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<CRequest> record = NewRequest();
        ASSERT_TRUE(PostRecord(target.Id(), record));
    }
    EXPECT_EQ(before + 3, PostedRecordCount());
    EXPECT_EQ(3u, CloseRecordTarget(target.Id()));
    EXPECT_EQ(before, PostedRecordCount());
    // Their messages are still queued: they adopt nothing. (Taken now, so
    // that the post below is the next message whatever address it reuses.)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, target.Take());

    // The thread still has a queue, as a thread given the id anew would.
    std::unique_ptr<CRequest> refused = NewRequest();
    CRequest* const record = refused.get();
    EXPECT_FALSE(PostRecord(target.Id(), refused));
    EXPECT_FALSE(PostRecordPatiently(target.Id(), refused, nullptr, nullptr));
    EXPECT_EQ(before, PostedRecordCount());
    // A worker that is given the id opens it again.
    OpenRecordTarget(target.Id());
    ASSERT_TRUE(PostRecord(target.Id(), refused));
    refused.reset(target.Take());
    EXPECT_EQ(record, refused.get());
}

Taker* g_forger = nullptr;
CRequest* g_forged = nullptr;
BOOL WINAPI RefuseAfterForgery(DWORD, UINT, WPARAM wParam, LPARAM) {
    // A forged 0x402 with the same address reaches the target before the
    // real post fails.
    g_forged = g_forger->Take(wParam);
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}
BOOL WINAPI Refuse(DWORD, UINT, WPARAM, LPARAM) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}

// A failed post normally leaves the record with the poster; but when the
// target adopted it meanwhile through a forged message, it is the target's,
// and the poster must not delete it as well.
TEST(ThreadMessagesRecordPost, FailedPostLeavesTheRecordWithExactlyOneOwner) {
    Taker target;
    std::unique_ptr<CRequest> kept = NewRequest();
    SetThreadPoster(&Refuse);
    EXPECT_FALSE(PostRecord(target.Id(), kept));
    EXPECT_EQ(nullptr, target.Take(reinterpret_cast<WPARAM>(kept.get()))) << "a refused record is still adoptable";

    std::unique_ptr<CRequest> racing = NewRequest();
    CRequest* const raced = racing.get();
    g_forger = &target;
    SetThreadPoster(&RefuseAfterForgery);
    EXPECT_TRUE(PostRecord(target.Id(), racing)) << "the target owns it now";
    SetThreadPoster(nullptr);
    EXPECT_EQ(nullptr, racing.get()) << "the poster kept it as well";
    EXPECT_EQ(raced, g_forged);
    std::unique_ptr<CRequest> forged(g_forged);
}

// What the test's poster refuses, and what it forges.
std::atomic<int> g_refuseRequests{0}, g_refuseReplies{0}, g_refuseQuits{0};
std::atomic<int> g_refused{0};
std::atomic<bool> g_forgeToTheOther{false};
std::atomic<DWORD> g_mainThread{0}, g_receiveThread{0};

bool TakeOne(std::atomic<int>& budget) {
    for (int n = budget; n > 0; n = budget)
        if (budget.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

BOOL WINAPI TestPoster(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    bool refuse = false;
    if (message == WM_QUIT) refuse = TakeOne(g_refuseQuits);
    if (message == KQ_WM_REQUEST && tid == g_mainThread) refuse = TakeOne(g_refuseRequests);
    if (message == KQ_WM_REQUEST && tid == g_receiveThread) refuse = TakeOne(g_refuseReplies);
    if (refuse) {
        ++g_refused;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    if (message == KQ_WM_REQUEST && g_forgeToTheOther)
        PostThreadMessageA(tid == g_mainThread ? g_receiveThread : g_mainThread, message, wParam, lParam);
    return PostThreadMessageA(tid, message, wParam, lParam);
}

// Thread id of the last trace line that holds text.
DWORD LastThreadOf(const kqtest::TraceFile& trace, const std::string& text) {
    DWORD tid = 0;
    for (const std::string& line : trace.Lines()) {
        size_t bar = line.find(" | ");
        if (bar == std::string::npos || line.find(text, bar) == std::string::npos) continue;
        unsigned long pid = 0, t = 0;
        char time[32];
        if (std::sscanf(line.c_str(), "%31s %lu %lu", time, &pid, &t) == 3) tid = t;
    }
    return tid;
}

// The device in this process with the simulated provider, its posts going
// through the test's poster.
class ThreadMessages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kqtest::RemoveSimConfigValue());
        g_refuseRequests = g_refuseReplies = g_refuseQuits = g_refused = 0;
        g_forgeToTheOther = false;
        mark = trace.Lines().size();
        SetThreadPoster(&TestPoster);
        ASSERT_TRUE(device.Start()) << "device did not start";
        g_mainThread = LastThreadOf(trace, "[MAIN_THREAD] (IN)");
        g_receiveThread = LastThreadOf(trace, "[RECEIVE_THREAD] (IN)");
        ASSERT_NE(0u, g_mainThread.load());
        ASSERT_NE(0u, g_receiveThread.load());
        ASSERT_TRUE(module.Ok());
    }
    void TearDown() override {
        if (!device.Cancelled()) device.Shutdown();
        SetThreadPoster(nullptr);
    }
    size_t CountNew(const std::string& text) const {
        std::vector<std::string> t = trace.Texts();
        size_t n = 0;
        for (size_t i = mark; i < t.size(); ++i) n += t[i].find(text) != std::string::npos;
        return n;
    }
    static kqtest::Bytes Status() { return kqtest::Status(0, "LPT Printer A"); }
    static kqtest::Bytes Send(uint32_t sendId) { return kqtest::Send(sendId, 0, "hi", "LPT Printer A"); }
    void ExpectServed(const char* when) {
        std::optional<kqtest::Message> m = module.Request(Status());
        ASSERT_TRUE(m) << "no answer " << when;
        ekq::Answer a = m->Decode();
        EXPECT_EQ(ekq::AnswerKind::Response, a.kind) << when;
        EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << when << ": " << m->Describe();
    }

    kqtest::TraceFile trace{g_tracePath};
    size_t mark = 0;
    kqtest::ScopedProviderPath path{kqtest::SimProviderPath()};
    CLocalDevice device;
    kqtest::TestModule module;
};

// Refused requests and replies are offered again until taken: nothing is
// lost, and a send still gets its response and its notification.
TEST_F(ThreadMessages, RefusedRequestsAndRepliesAreOfferedAgain) {
    g_refuseRequests = 5;
    g_refuseReplies = 5;
    ExpectServed("with refused posts");
    EXPECT_EQ(10, g_refused.load());
    EXPECT_EQ(1u, CountNew("[HANDLER] PostThreadMessage refused 5 times, then posted"));
    EXPECT_EQ(1u, CountNew("[CCallKQPLPT] PostThreadMessage refused 5 times, then posted"));

    g_refuseRequests = 3;
    g_refuseReplies = 3;
    uint32_t packet = module.NextPacketId();
    ASSERT_EQ(0, module.Send(packet, Send(31)));
    std::optional<kqtest::Message> response = module.WaitAnswerFor(packet, kWait);
    ASSERT_TRUE(response);
    EXPECT_EQ(ekq::MSG_RESPONSE, response->type);
    std::optional<kqtest::Message> notification = module.WaitAnswerFor(packet, kWait);
    ASSERT_TRUE(notification) << "the refused reply was lost";
    EXPECT_EQ(ekq::MSG_NOTIFICATION, notification->type);
    EXPECT_EQ(31u, notification->Word(8));
}

// A WM_QUIT that a full queue refuses is offered again until the worker
// has ended, so Shutdown cannot hang on it.
TEST_F(ThreadMessages, RefusedQuitIsOfferedAgainUntilTheWorkerEnds) {
    g_refuseQuits = 20;
    device.Shutdown();
    EXPECT_EQ(20, g_refused.load());
    EXPECT_EQ(1u, CountNew("[MAIN_THREAD] (OUT)"));
    EXPECT_EQ(1u, CountNew("[RECEIVE_THREAD] (OUT)"));
}

// A queue that refuses WM_QUIT for good (another process keeps it full):
// Shutdown stops offering it after a while, and each worker ends at the
// next message it takes. MAIN_THREAD is busy in a slow connection query
// then, with three requests queued behind it: they are freed, not leaked.
TEST_F(ThreadMessages, QuitRefusedForGoodEndsEachWorkerAtItsNextMessage) {
    ASSERT_EQ("ok", kqtest::SimControl("next connect delay 4000"));
    ASSERT_EQ(0, module.Send(module.NextPacketId(), kqtest::DeviceId("LPT Printer B")));
    ASSERT_TRUE(trace.WaitFor("EKQCMD_DEVICEID(IN)", kWait));
    for (int i = 0; i < 3; ++i) {
        uint32_t packet = module.NextPacketId();
        ASSERT_EQ(0, module.Send(packet, Status()));
        ASSERT_TRUE(trace.WaitFor("[HANDLER] Received [destName:" + module.Name() + ", packetId:" +
                                      std::to_string(packet) + "]",
                                  kWait));
    }
    g_refuseQuits = 1000000000;
    device.Shutdown();
    EXPECT_EQ(1u, CountNew("WM_QUIT refused for 2000 ms: MAIN_THREAD ends at its next message"));
    EXPECT_EQ(1u, CountNew("WM_QUIT refused for 2000 ms: RECEIVE_THREAD ends at its next message"));
    EXPECT_EQ(1u, CountNew("[MAIN_THREAD] (OUT)"));
    EXPECT_EQ(1u, CountNew("[RECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(1u, CountNew("MAIN_THREAD ended with 3 records not taken: freed"));
    EXPECT_EQ(0u, CountNew("CANCEL command")) << "worked off although its quit never came";
    EXPECT_EQ(0u, PostedRecordCount());
}

// A request that MAIN_THREAD's queue keeps refusing holds the receive thread
// only until shutdown begins; then it is dropped with the trace.
TEST_F(ThreadMessages, RequestRefusedUntilShutdownIsDroppedThen) {
    g_refuseRequests = 1000000;
    uint32_t packet = module.NextPacketId();
    ASSERT_EQ(0, module.Send(packet, Status()));
    for (DWORD start = GetTickCount(); g_refused < 5 && GetTickCount() - start < kWait;) Sleep(10);
    ASSERT_GE(g_refused.load(), 5);
    device.Shutdown();
    EXPECT_EQ(1u, CountNew("[HANDLER] PostThreadMessage ERROR " + std::to_string(packet) + " "));
    EXPECT_FALSE(module.WaitAnswerFor(packet, 300));
}

// Every record is also forged to the other worker before it is posted: a
// request must not run as a reply, nor a reply as a request. Each is taken
// by its own worker only and answered once.
TEST_F(ThreadMessages, RecordsForgedToTheOtherWorkerAreIgnored) {
    g_forgeToTheOther = true;
    ExpectServed("with forged records");
    EXPECT_FALSE(module.WaitAnswer(300)) << "answered twice";
    EXPECT_EQ(2u, CountNew("unknown record"));
    EXPECT_EQ(0u, CountNew("can't find destination"));
}

}  // namespace
