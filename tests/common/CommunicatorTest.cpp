// Communicators in two processes: envelopes both ways, names in use, the
// sender's queue and reports, drain and drop, and what the receiver drops.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CCommunicator.h"
#include "Envelope.h"
#include "Lock.h"
#include "Mailbox.h"
#include "PeerProcess.h"
#include "Sender.h"

namespace {
// The strings are copies, so they stay valid after the handler has given the message's buffer
// back.
struct Received {
    uint32_t type, packetId;
    std::string src, data;
};
// One report about a sent message. The tests below pin down status 0 for a record placed in the
// destination's mailbox, 1 for nobody there and 2 for a message too long for the destination.
struct Result {
    int32_t status;
    uint32_t type, packetId;
    std::string dest, data;
};

// Collects what a communicator's handler sees; kind 0 buffers are released.
struct Collector {
    // Static because Create takes a plain function and a context pointer; the context leads back
    // to the collector. The lock is held to the end, so a waiter sees a record and its count
    // together.
    static int Handler(int kind, void* record, void* context) {
        Collector* c = static_cast<Collector*>(context);
        auto held = c->lock.Lock();
        if (kind == 0) {
            ReceivedMessage* m = static_cast<ReceivedMessage*>(record);
            // The name field has 32 bytes, and strnlen stops there even if no terminator is found.
            c->received.push_back({m->type, m->packetId, std::string(m->srcName, strnlen(m->srcName, 32)),
                                   std::string(reinterpret_cast<char*>(m->data), m->dataLength)});
            // Must come after the copy above, since m->data may not be read once it is released.
            // The return value 1 for kind 0 goes with this.
            c->comm->FreeReceivedData(m->data);
        } else {
            SendResult* r = static_cast<SendResult*>(record);
            c->results.push_back({r->status, r->type, r->packetId, r->destName,
                                  std::string(reinterpret_cast<const char*>(r->data), r->dataLength)});
            // The size is tested after the push, so just the first result sends again. Without
            // that test the result of "again" would trigger another send, and so on without end.
            if (c->resendTo && c->results.size() == 1) c->comm->Send(99, 99, c->resendTo, "again", 5);
        }
        // Wakes the waiters after the vectors have changed, so the condition in WaitFor is checked
        // against the new counts.
        c->changed.WakeAll();
        return kind == 0 ? 1 : 0;
    }
    // Waits until at least n received messages / n results are there.
    bool WaitFor(size_t receivedCount, size_t resultCount, DWORD ms = 20000) {
        auto held = lock.Lock();
        // Both counts must be reached; a test passes 0 for the one it does not care about. More
        // than asked for also satisfies the wait, so tests that need an exact number check it
        // afterwards.
        return changed.WaitUntil(held, ms,
                                 [&] { return received.size() >= receivedCount && results.size() >= resultCount; });
    }
    size_t ResultCount() {
        auto held = lock.Lock();
        return results.size();
    }
    kq::CLock lock;
    kq::CCondition changed;
    CCommunicator* comm = nullptr;
    // Set before the first Send, as the handler reads it on the sender thread. The string it
    // points to must live as long as results can arrive.
    const char* resendTo = nullptr;
    std::vector<Received> received;
    std::vector<Result> results;
};

// The order of members matters: comm is declared last and so destroyed first, while the collector
// its handler writes to still exists. The collector also points at comm within the same object, so
// an Endpoint must stay where it was built.
struct Endpoint {
    explicit Endpoint(const std::string& n) : name(n) { collector.comm = &comm; }
    int Create(int size = 1024, int scope = 1) {
        return comm.Create(name.c_str(), size, scope, Collector::Handler, &collector);
    }
    std::string name;
    Collector collector;
    CCommunicator comm;
};

// The snapshot covers the threads of the whole system, whatever process id is passed, so they are
// filtered by owner here.
int ThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te{};
    // Thread32First fails if dwSize is not set, and the count would then be 0.
    te.dwSize = sizeof te;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// Builds a record by hand: type at 0, 32 bytes of name at 4, packet id at 36, data length at 40,
// payload from 44. The length is passed apart from the data so that a test can make the two
// disagree. srcBytes may be at most 32, or the name would run into the packet id.
std::string Envelope(uint32_t type, const char* src, size_t srcBytes, uint32_t packetId, uint32_t dataLength,
                     const std::string& data) {
    // Zeros behind a shorter name serve as its terminator. With srcBytes 32 there is none, which
    // one test below relies on.
    std::string e(44, '\0');
    memcpy(&e[0], &type, 4);
    memcpy(&e[4], src, srcBytes);
    memcpy(&e[36], &packetId, 4);
    memcpy(&e[40], &dataLength, 4);
    return e + data;
}

// The sender's reports as "destination:status".
struct Reports {
    static void Callback(const DeliveryReport& d, void* context) {
        Reports* r = static_cast<Reports*>(context);
        auto held = r->lock.Lock();
        r->seen.push_back(std::string(d.destName) + ":" + std::to_string(d.status));
    }
    bool WaitFor(size_t n, DWORD ms = 20000) {
        // Polls every 10 ms, taking the lock anew each time through Sorted. Subtracting unsigned
        // tick counts gives the right span even when the counter wraps.
        for (DWORD start = GetTickCount(); Sorted().size() < n; Sleep(10))
            if (GetTickCount() - start > ms) return false;
        return true;
    }
    // Copies under the lock and sorts outside it. Reports for different destinations can come in
    // either order, so tests compare them sorted.
    std::vector<std::string> Sorted() {
        std::vector<std::string> out;
        {
            auto held = lock.Lock();
            out = seen;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    kq::CLock lock;
    std::vector<std::string> seen;
};

int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}
}  // namespace

TEST(CommunicatorAcrossProcesses, EnvelopesTravelBothWays) {
    Endpoint me(UniqueName("KqCommA"));
    ASSERT_EQ(0, me.Create());
    std::string peerName = UniqueName("KqCommEcho");
    NamedEvent ready(UniqueName("KqReady"));
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("echo " + peerName + " " + ready.name));
    // Without this wait the message could be sent before the peer has its mailbox, and the result
    // would be 1 instead of 0.
    ASSERT_TRUE(ready.Wait());

    // 4 bytes and "payload" make 11. The length is given because the data begins with a zero byte,
    // which would end a C string at once.
    std::string data("\x00\x01\xfe\xffpayload", 11);
    ASSERT_EQ(0, me.comm.Send(0x10030003, 0xCAFE, peerName.c_str(), data.data(), uint32_t(data.size())));
    // Waits for the peer's answer and our own send result together, as either may come first.
    ASSERT_TRUE(me.collector.WaitFor(1, 1));
    const Result& r = me.collector.results[0];
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0x10030003u, r.type);
    EXPECT_EQ(0xCAFEu, r.packetId);
    EXPECT_EQ(peerName, r.dest);
    EXPECT_EQ(data, r.data);
    const Received& m = me.collector.received[0];
    EXPECT_EQ(0x10030004u, m.type);  // the peer answers with type + 1
    EXPECT_EQ(0xCAFEu, m.packetId);
    EXPECT_EQ(peerName, m.src);
    EXPECT_EQ(data, m.data);

    // Type 0xFFFF makes the echo peer finish. Its answer is still expected after it has exited,
    // hence the wait for a second message.
    ASSERT_EQ(0, me.comm.Send(0xFFFF, 1, peerName.c_str(), "q", 1));
    EXPECT_EQ(0, peer.Wait());
    ASSERT_TRUE(me.collector.WaitFor(2, 2));
}

TEST(CommunicatorAcrossProcesses, NameInUseGivesMinus96AndStartsNoThread) {
    Endpoint mine(UniqueName("KqCommUsed"));
    ASSERT_EQ(0, mine.Create());
    std::string trace = TempPath(UniqueName("kqtrace_used") + ".log");
    // The peer's exit code carries the result of its Create, here the refusal of a name this
    // process already holds.
    EXPECT_EQ(-96, RunPeer("--trace " + trace + " comm " + mine.name + " 100 1"));
    EXPECT_EQ(1, CountOf(ReadWholeFile(trace), "in CCommunicator::Create receiver create failed=-96"));
    DeleteFileA(trace.c_str());

    std::string theirs = UniqueName("KqCommTheirs");
    NamedEvent ready(UniqueName("KqReady")), release(UniqueName("KqRelease"));
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("comm " + theirs + " 100 1 " + ready.name + " " + release.name));
    ASSERT_TRUE(ready.Wait());
    // Taken while the first endpoint is running and the peer is ready, so the threads of mine are
    // in both counts and a difference can come just from the refused Create.
    int before = ThreadCount();
    Endpoint second(theirs);
    EXPECT_EQ(-96, second.Create());
    EXPECT_EQ(before, ThreadCount());
    EXPECT_EQ(-99, second.comm.Send(1, 1, "x", "y", 1)) << "a closed communicator has no sender";
    SetEvent(release.handle);
    EXPECT_EQ(0, peer.Wait());
}

TEST(Communicator, NamesOf31And32CharactersAndSizesPassedDirectly) {
    std::string n31 = UniqueName("KqC31_");
    // Pads or cuts to 31 characters, the longest name that still leaves room for a terminator in
    // the 32-byte field.
    n31.resize(31, 'x');
    std::string n32 = n31 + "y";
    Endpoint too(n32);
    EXPECT_EQ(-95, too.Create());
    Endpoint fits(n31);
    // Size 0 stands for the default of 1024, and so does the negative size at the end of this
    // test.
    ASSERT_EQ(0, fits.Create(0));
    EXPECT_EQ(1024, fits.comm.Size());
    CMailbox box;
    ASSERT_EQ(0, box.Open(("KQReceiver@" + n31).c_str(), 1));
    EXPECT_EQ(1024u + 64u, box.SegmentSize());
    // A destination that is too long is refused by the call itself with -95, before anything is
    // queued.
    EXPECT_EQ(-95, fits.comm.Send(1, 1, n32.c_str(), "a", 1));
    EXPECT_EQ(0, fits.comm.Send(1, 1, n31.c_str(), "a", 1));  // to itself
    ASSERT_TRUE(fits.collector.WaitFor(1, 1));
    EXPECT_EQ(n31, fits.collector.received[0].src);

    Endpoint negative(UniqueName("KqCommNeg"));
    ASSERT_EQ(0, negative.Create(-5));
    EXPECT_EQ(1024, negative.comm.Size());
}

TEST(Communicator, TracesOfCreate) {
    std::string trace = TempPath(UniqueName("kqtrace_create") + ".log");
    std::string n32(32, 'z');
    EXPECT_EQ(-95, RunPeer("--trace " + trace + " comm " + n32 + " 0 1"));
    // The name is checked before the create line is traced, so a refused name leaves no such line.
    // The second run passes size 0 and traces 1024: the default is filled in first.
    EXPECT_EQ(0, CountOf(ReadWholeFile(trace), "in CCommunicator create"));
    EXPECT_EQ(0, RunPeer("--trace " + trace + " comm " + UniqueName("KqCommTr") + " 0 1"));
    std::string text = ReadWholeFile(trace);
    EXPECT_EQ(1, CountOf(text, "in CCommunicator create size=1024")) << text;
    EXPECT_EQ(1, CountOf(text, "This is Multi session environment")) << text;
    DeleteFileA(trace.c_str());
}

TEST(Communicator, MessageWithoutUserHandlerIsTraced) {
    std::string trace = TempPath(UniqueName("kqtrace_nohandler") + ".log");
    std::string name = UniqueName("KqCommNoH");
    NamedEvent ready(UniqueName("KqReady")), release(UniqueName("KqRelease"));
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("--trace " + trace + " comm " + name + " 100 1 " + ready.name + " " + release.name));
    ASSERT_TRUE(ready.Wait());
    Endpoint me(UniqueName("KqCommNoHS"));
    ASSERT_EQ(0, me.Create());
    ASSERT_EQ(0, me.comm.Send(1, 2, name.c_str(), "abc", 3));
    ASSERT_TRUE(me.collector.WaitFor(0, 1));
    // Status 0 says that the record got into the mailbox, not that anyone handled it. The peer has
    // no handler and the sender still sees success.
    EXPECT_EQ(0, me.collector.results[0].status);
    SetEvent(release.handle);
    EXPECT_EQ(0, peer.Wait());
    // Read after the peer has ended, when its trace is complete.
    EXPECT_EQ(1, CountOf(ReadWholeFile(trace), "in CCommunicator::ReceiveHandler no handler!"));
    DeleteFileA(trace.c_str());
}

TEST(Communicator, NobodyThereIsStatus1AndTheResultCallbackMaySend) {
    Endpoint me(UniqueName("KqCommNobody"));
    ASSERT_EQ(0, me.Create());
    std::string nobody = UniqueName("KqNobody");
    me.collector.resendTo = me.name.c_str();  // the first report sends again, from the sender thread
    ASSERT_EQ(0, me.comm.Send(5, 6, nobody.c_str(), "zz", 2));
    // The two results are the failed send and the one the handler sent to ourselves; the single
    // message is that second one arriving.
    ASSERT_TRUE(me.collector.WaitFor(1, 2));
    EXPECT_EQ(1, me.collector.results[0].status);
    EXPECT_EQ(nobody, me.collector.results[0].dest);
    EXPECT_EQ(0, me.collector.results[1].status);
    EXPECT_EQ("again", me.collector.received[0].data);
}

TEST(Communicator, MessageTooLongForTheDestinationIsStatus2AndTheNextGoesOn) {
    Endpoint small(UniqueName("KqCommSmall"));
    // Room for 10 bytes of payload: the 11 bytes below are one too many and the 10 bytes just fit.
    // The limit is the receiver's, as the sender was created with 1024.
    ASSERT_EQ(0, small.Create(10));
    Endpoint me(UniqueName("KqCommBig"));
    ASSERT_EQ(0, me.Create());
    std::string eleven(11, 'e'), ten(10, 't');
    ASSERT_EQ(0, me.comm.Send(1, 1, small.name.c_str(), eleven.data(), 11));
    ASSERT_EQ(0, me.comm.Send(1, 2, small.name.c_str(), ten.data(), 10));
    ASSERT_TRUE(me.collector.WaitFor(0, 2));
    EXPECT_EQ(2, me.collector.results[0].status);
    EXPECT_EQ(0, me.collector.results[1].status);
    ASSERT_TRUE(small.collector.WaitFor(1, 0));
    EXPECT_EQ(ten, small.collector.received[0].data);
}

// A full destination holds back only its own messages; once its reader
// takes a record they follow in their order.
TEST(Communicator, FullDestinationHoldsBackOnlyItsOwnMessages) {
    std::string dest = UniqueName("KqCommFull");
    CMailbox box;  // a reader that reads only when told
    // Exactly one record fits: a 44-byte header and 10 bytes of data. Packet 1 fills it, and
    // packets 2 and 3 have to wait in the sender.
    ASSERT_EQ(0, box.Create(("KQReceiver@" + dest).c_str(), 44 + 10, 1));
    Endpoint other(UniqueName("KqCommOther"));
    ASSERT_EQ(0, other.Create());
    Endpoint me(UniqueName("KqCommQ"));
    ASSERT_EQ(0, me.Create());
    ASSERT_EQ(0, me.comm.Send(1, 1, dest.c_str(), "0123456789", 10));
    ASSERT_EQ(0, me.comm.Send(1, 2, dest.c_str(), "abcdefghij", 10));
    ASSERT_EQ(0, me.comm.Send(1, 3, dest.c_str(), "ABCDEFGHIJ", 10));
    for (uint32_t p = 4; p < 7; ++p) ASSERT_EQ(0, me.comm.Send(1, p, other.name.c_str(), "x", 1));
    // Four results: packet 1 and the three for the other endpoint. The waiting packets give no
    // report until they are delivered.
    ASSERT_TRUE(me.collector.WaitFor(0, 4));
    ASSERT_TRUE(other.collector.WaitFor(3, 0));
    EXPECT_EQ(1u, me.collector.results[0].packetId);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(other.name, me.collector.results[i].dest);
    EXPECT_EQ(4u, me.collector.ResultCount());

    for (const char* expected : {"0123456789", "abcdefghij", "ABCDEFGHIJ"}) {
        kq::Buffer buffer;
        // Each record is there already or arrives within a retry.
        int r = -3;
        // -3 means that the mailbox is empty. Each read makes room for the next record, but the
        // sender writes it on a later retry, so this looks again for up to 500 times 10 ms.
        for (int i = 0; i < 500 && r == -3; ++i) {
            r = box.Read(&buffer);
            if (r == -3) Sleep(10);
        }
        // Read returns the record's size, 44 + 10.
        ASSERT_EQ(54, r);
        EXPECT_EQ(0, memcmp(buffer.Data() + 44, expected, 10));
    }
    ASSERT_TRUE(me.collector.WaitFor(0, 6));
    EXPECT_EQ(2u, me.collector.results[4].packetId);
    EXPECT_EQ(3u, me.collector.results[5].packetId);
    EXPECT_EQ(0, me.collector.results[5].status);
}

// Another process holds a destination's lock and never lets go: messages to
// it wait, Send never does, everyone else is served, and closing ends the
// wait at once.
TEST(Communicator, DestinationLockHeldByAnotherProcessHoldsBackOnlyItsMessages) {
    Endpoint held(UniqueName("KqCommHeld"));
    ASSERT_EQ(0, held.Create());
    NamedEvent taken(UniqueName("KqHeld"));
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("hold KQReceiver@" + held.name + " " + taken.name));
    // The lock must be taken before the first Send, or the messages to the held endpoint could
    // slip through.
    ASSERT_TRUE(taken.Wait());
    Endpoint other(UniqueName("KqCommFree"));
    ASSERT_EQ(0, other.Create());
    // On the heap so that it can be destroyed below while the peer still holds the lock.
    auto me = std::make_unique<Endpoint>(UniqueName("KqCommH"));
    ASSERT_EQ(0, me->Create());
    for (uint32_t p = 1; p <= 3; ++p) ASSERT_EQ(0, me->comm.Send(1, p, held.name.c_str(), "h", 1));
    ASSERT_EQ(0, me->comm.Send(1, 4, other.name.c_str(), "o", 1));
    ASSERT_TRUE(other.collector.WaitFor(1, 0));
    ASSERT_TRUE(me->collector.WaitFor(0, 1));
    // Retried many times by now, and still nothing for the held one.
    Sleep(300);
    ASSERT_EQ(1u, me->collector.ResultCount());
    EXPECT_EQ(4u, me->collector.results[0].packetId);
    EXPECT_EQ(0u, held.collector.received.size());
    DWORD start = GetTickCount();
    // Three messages are still waiting for the held lock. Close(false) gives them up, so it has to
    // return long before any release.
    me->comm.Close(false);
    EXPECT_LT(GetTickCount() - start, 5000u) << "Close waited for the held lock";
    // Destroyed before the peer is killed, which shows that the destructor does not need the lock
    // either.
    me.reset();
    peer.Kill();
}

// A destination that never reads: past its limit the newest messages are
// reported failed (status 4), once each, and the others still go out.
TEST(CommunicatorSender, BacklogPastTheLimitIsReportedFailed) {
    std::string dest = UniqueName("KqSendCap");
    CMailbox box;
    ASSERT_EQ(0, box.Create(("KQReceiver@" + dest).c_str(), 8, 1));
    ASSERT_EQ(0, box.Write("full....", 8));  // nothing more fits until it is read
    Endpoint other(UniqueName("KqSendOk"));
    ASSERT_EQ(0, other.Create());
    Reports reports;
    CSender sender;
    // At most 3 messages may wait for a destination. Of the five below, the first three stay
    // queued and the last two are reported with status 4.
    sender.SetLimitsForTest(kq::sendq::Limits{3, 1000});
    ASSERT_EQ(0, sender.Start(&Reports::Callback, &reports));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, sender.Enqueue(dest.c_str(), "12345678", 8));
    // CSender passes bytes on as they are. The full mailbox takes any eight bytes, but the other
    // endpoint is a real communicator and drops what is not a proper envelope.
    std::string e = Envelope(1, "me", 2, 9, 1, "z");
    ASSERT_EQ(0, sender.Enqueue(other.name.c_str(), e.data(), uint32_t(e.size())));
    ASSERT_TRUE(other.collector.WaitFor(1, 0));
    ASSERT_TRUE(reports.WaitFor(3));
    Sleep(200);  // retries of the full one report nothing
    // Two refused and one delivered. The list is in sorted order, where KqSendCap comes before
    // KqSendOk; renaming either may change it.
    EXPECT_EQ(std::vector<std::string>({dest + ":4", dest + ":4", other.name + ":0"}), reports.Sorted());
    sender.Stop(false);
    EXPECT_EQ(3u, reports.Sorted().size()) << "queued ones are dropped without reports";
}

TEST(Communicator, CloseWithoutDrainDropsQueuedMessagesWithoutReports) {
    std::string dest = UniqueName("KqCommDrop");
    CMailbox box;
    ASSERT_EQ(0, box.Create(("KQReceiver@" + dest).c_str(), 44 + 10, 1));
    Endpoint me(UniqueName("KqCommDropS"));
    ASSERT_EQ(0, me.Create());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, me.comm.Send(1, i, dest.c_str(), "0123456789", 10));
    // The first of four messages fills the mailbox and gives its result. The other three are still
    // queued when Close drops them, so the count stays at 1.
    ASSERT_TRUE(me.collector.WaitFor(0, 1));
    me.comm.Close(false);
    EXPECT_EQ(1u, me.collector.ResultCount());
}

TEST(Communicator, CloseWithDrainDeliversAndReceivesEverything) {
    std::string dest = UniqueName("KqCommSink");
    CMailbox box;
    // Nobody reads this mailbox until the end, so it has to hold the lot: 20 records of 44 + 3
    // bytes are 940.
    ASSERT_EQ(0, box.Create(("KQReceiver@" + dest).c_str(), 4096, 1));
    Endpoint me(UniqueName("KqCommDrain"));
    ASSERT_EQ(0, me.Create());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, me.comm.Send(1, i, dest.c_str(), "abc", 3));
    // Records waiting in our own mailbox too, written by another process.
    for (int i = 0; i < 5; ++i) {
        std::string e = Envelope(7, "P", 1, i, 2, "hi");
        // Passed as hex because the envelope contains zero bytes, which a command line cannot
        // carry.
        ASSERT_EQ(0, RunPeer("write KQReceiver@" + me.name + " " + Hex(e.data(), e.size())));
    }
    // Returns after the queue is sent and our own mailbox is emptied, so the vectors below are
    // read without waiting or locking.
    me.comm.Close(true);
    ASSERT_EQ(20u, me.collector.results.size());
    for (const Result& r : me.collector.results) EXPECT_EQ(0, r.status) << r.packetId;
    EXPECT_EQ(5u, me.collector.received.size());
    int records = 0;
    kq::Buffer buffer;
    int r = 0;
    std::string ids;
    while ((r = box.Read(&buffer)) > 0) {
        // Byte 36 is the low byte of the packet id, enough for ids below 20. They are collected to
        // show which records came if the count is wrong.
        ids += std::to_string(buffer.Data()[36]) + ",";
        ++records;
    }
    EXPECT_EQ(20, records) << ids;
    // The loop must have ended on an empty mailbox and not on another error.
    EXPECT_EQ(-3, r);
}

TEST(Communicator, ReceiverDropsBadEnvelopesAndUnterminatedNames) {
    Endpoint me(UniqueName("KqCommBad"));
    ASSERT_EQ(0, me.Create());
    std::string mailbox = "KQReceiver@" + me.name;
    // dataLength 0 from Send: delivered, but no message.
    ASSERT_EQ(0, me.comm.Send(1, 100, me.name.c_str(), nullptr, 0));
    ASSERT_TRUE(me.collector.WaitFor(0, 1));
    EXPECT_EQ(0, me.collector.results[0].status);
    const std::string records[] = {
        Envelope(2, "P", 1, 101, 5, "abc"),          // dataLength disagrees (short)
        Envelope(2, "P", 1, 102, 1, "abc"),          // dataLength disagrees (long)
        Envelope(2, "P", 1, 103, 0, ""),             // 44 bytes
        std::string("tiny"),                         // not even a header
        Envelope(3, std::string(32, 'N').c_str(), 32, 104, 2, "ok"),  // name without terminator
        Envelope(4, "Last", 5, 105, 1, "!"),
    };
    for (const std::string& r : records) ASSERT_EQ(0, RunPeer("write " + mailbox + " " + Hex(r.data(), r.size())));
    // Records are taken in order, so the last one arriving means the others were seen.
    ASSERT_TRUE(me.collector.WaitFor(1, 1));
    // The wait above would also end on a bad record that was wrongly passed on. The pause lets
    // later ones arrive before the count is checked.
    Sleep(100);
    ASSERT_EQ(1u, me.collector.received.size());
    EXPECT_EQ(105u, me.collector.received[0].packetId);
    EXPECT_EQ("Last", me.collector.received[0].src);
}

TEST(Communicator, MailboxCarriesTheGlobalPrefix) {
    Endpoint me(UniqueName("KqCommGlobal"));
    ASSERT_EQ(0, me.Create());
    std::string base = "KQReceiver@" + me.name;
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\Mutex_" + base).c_str());
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, ("Global\\Event_" + base).c_str());
    HANDLE s = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Global\\" + base).c_str());
    EXPECT_NE(nullptr, m);
    EXPECT_NE(nullptr, e);
    EXPECT_NE(nullptr, s);
    // The checks above do not stop the test, so the handles that did open are closed here.
    for (HANDLE h : {m, e, s})
        if (h) CloseHandle(h);
}

namespace {
// Keeps every received envelope by moving it out of the message, as the
// device keeps a request's bytes for its worker.
struct Keeper {
    static int Handler(int kind, void* record, void* context) {
        if (kind != KIND_RECEIVED) return HANDLER_LEFT_IT;
        Keeper* k = static_cast<Keeper*>(context);
        ReceivedMessage* m = static_cast<ReceivedMessage*>(record);
        // Items in braces are evaluated from left to right, so data and dataLength are read before
        // the envelope is moved out of the message.
        Kept kept{m->data, m->dataLength, std::move(m->envelope)};
        {
            auto held = k->lock.Lock();
            k->kept.push_back(std::move(kept));
        }
        // Set after the lock is released, so the woken test does not run straight into it.
        SetEvent(k->changed.get());
        return HANDLER_TOOK_IT;
    }
    struct Kept {
        const unsigned char* data;
        uint32_t dataLength;
        kq::Buffer envelope;
    };
    kq::CLock lock;
    // An auto-reset event: two quick messages may merge into one wake-up. The test therefore goes
    // by the number kept and not by the number of wakes.
    std::unique_ptr<void, decltype(&CloseHandle)> changed{CreateEventA(nullptr, FALSE, FALSE, nullptr), &CloseHandle};
    std::vector<Kept> kept;
};
}  // namespace

// A moving send gets its header written in front of the payload already in
// place; the receiving handler may move the whole envelope out, and its data
// pointer goes on pointing at the payload within it.
TEST(Communicator, MovedEnvelopeKeepsItsHeaderAndItsPayloadOutlivesTheHandler) {
    std::string name = UniqueName("KqCommKeeper");
    // Declared before comm and so destroyed after it, since the handler writes here.
    Keeper keeper;
    CCommunicator comm;
    ASSERT_EQ(0, comm.Create(name.c_str(), 1024, 1, Keeper::Handler, &keeper));
    kq::Buffer message;
    // Asks for 5 bytes of payload; the buffer also has the 44 bytes in front, where Send writes
    // the header.
    ASSERT_TRUE(kq::env::NewMessage(5, &message));
    memcpy(kq::env::PayloadOf(message), "moved", 5);
    ASSERT_EQ(0, comm.Send(17, 42, name.c_str(), std::move(message)));
    // The moving Send takes the buffer over and leaves the caller's empty.
    EXPECT_TRUE(message.Empty());
    ASSERT_EQ(0, comm.Send(18, 43, name.c_str(), "copied", 6));
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {
        {
            auto held = keeper.lock.Lock();
            if (keeper.kept.size() >= 2) break;
        }
        WaitForSingleObject(keeper.changed.get(), 100);
    }
    // Closed before kept is read without the lock, so the handler cannot add to it meanwhile.
    comm.Close(false);
    ASSERT_EQ(2u, keeper.kept.size());
    const Keeper::Kept& first = keeper.kept[0];
    // 44 bytes of header and 5 of payload.
    ASSERT_EQ(49u, first.envelope.Size());
    EXPECT_EQ(Envelope(17, name.c_str(), name.size(), 42, 5, "moved"),
              std::string(reinterpret_cast<const char*>(first.envelope.Data()), first.envelope.Size()));
    // The pointer taken in the handler still lies within the moved envelope, even after the vector
    // has taken in a second element.
    EXPECT_EQ(first.envelope.Data() + 44, first.data);
    EXPECT_EQ("moved", std::string(reinterpret_cast<const char*>(first.data), first.dataLength));
    const Keeper::Kept& second = keeper.kept[1];
    // The copying Send must give the same layout as the moving one, down to the zeros behind the
    // name.
    EXPECT_EQ(Envelope(18, name.c_str(), name.size(), 43, 6, "copied"),
              std::string(reinterpret_cast<const char*>(second.envelope.Data()), second.envelope.Size()));
}
