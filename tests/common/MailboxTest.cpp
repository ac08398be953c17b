// Mailboxes across two processes: records, wrap, capacity, names in use,
// the DACL, damaged segments and an abandoned mutex.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Mailbox.h"
#include "MailboxRing.h"
#include "MailboxSecurity.h"
#include "PeerProcess.h"
#include "SharedMemory.h"
#include "TermServ.h"

namespace {
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) & 0xFF);
    return s;
}

// Peer writes `n` pattern bytes into mailbox `name`; its Write (or Open) result.
int PeerWrite(const std::string& name, size_t n, unsigned seed = 1) {
    std::string b = Bytes(n, seed);
    return RunPeer("write " + name + " " + Hex(b.data(), b.size()));
}

// Owner reads one record; its length or code, the bytes in *out.
int OwnerRead(CMailbox& box, std::string* out = nullptr) {
    kq::Buffer buffer;
    int r = box.Read(&buffer);
    if (r >= 0 && out) out->assign(reinterpret_cast<const char*>(buffer.Data()), size_t(r));
    return r;
}

// A peer process that holds mailbox name's lock until it is killed.
struct LockHolder {
    NamedEvent held{UniqueName("KqHeld")};
    PeerProcess peer;
    bool Hold(const std::string& name) { return peer.Start("hold " + name + " " + held.name) && held.Wait(); }
};
}  // namespace

TEST(MailboxAcrossProcesses, RecordsPassByteForByteBothWays) {
    std::string name = UniqueName("KqMbox");
    CMailbox owner;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    EXPECT_EQ(120u, owner.SegmentSize());
    EXPECT_EQ(0, PeerWrite(name, 100, 7));  // exactly the capacity
    std::string got;
    EXPECT_EQ(100, OwnerRead(owner, &got));
    EXPECT_EQ(Bytes(100, 7), got);
    EXPECT_EQ(-1, PeerWrite(name, 101));
    EXPECT_EQ(0, PeerWrite(name, 0));
    EXPECT_EQ(0, OwnerRead(owner));
    EXPECT_EQ(-3, OwnerRead(owner));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(owner.EventHandle(), 0));

    // The other way: the peer owns the mailbox and hands back what it read.
    std::string other = UniqueName("KqMboxPeer");
    NamedEvent ready(UniqueName("KqReady"));
    std::string out = TempPath(other + ".bin");
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("readone " + other + " 64 " + ready.name + " " + out));
    ASSERT_TRUE(ready.Wait());
    CMailbox writer;
    ASSERT_EQ(0, writer.Open(other.c_str(), 1));
    EXPECT_EQ(84u, writer.SegmentSize());
    std::string b = Bytes(64, 3);
    EXPECT_EQ(-1, writer.Write(b.data(), 65));
    EXPECT_EQ(0, writer.Write(b.data(), 64));
    EXPECT_EQ(64, peer.Wait());
    EXPECT_EQ(b, ReadWholeFile(out));
    DeleteFileA(out.c_str());
}

TEST(MailboxAcrossProcesses, RingWrapsAndRefusesSplitFreeSpace) {
    std::string name = UniqueName("KqMboxWrap");
    CMailbox owner;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));  // records in 12..120
    ASSERT_EQ(0, PeerWrite(name, 30, 1));              // 12
    ASSERT_EQ(0, PeerWrite(name, 30, 2));              // 50
    EXPECT_EQ(-2, PeerWrite(name, 25));                // oldest at 12: only the room behind counts
    ASSERT_EQ(0, PeerWrite(name, 24, 3));              // 88, ends at the segment's end
    EXPECT_EQ(30, OwnerRead(owner));                   // oldest now at 50
    EXPECT_EQ(-2, PeerWrite(name, 31));                // 38 bytes in front, none behind: refused
    ASSERT_EQ(0, PeerWrite(name, 10, 4));              // wraps to 12
    EXPECT_EQ(12u, ekq::GetU32(owner.View() + 8));
    std::string got;
    EXPECT_EQ(30, OwnerRead(owner, &got));
    EXPECT_EQ(Bytes(30, 2), got);
    EXPECT_EQ(24, OwnerRead(owner, &got));
    EXPECT_EQ(10, OwnerRead(owner, &got));
    EXPECT_EQ(Bytes(10, 4), got);
    EXPECT_EQ(-3, OwnerRead(owner));
}

TEST(MailboxAcrossProcesses, NamesInUseAndUnknownNames) {
    std::string name = UniqueName("KqMboxUsed");
    CMailbox owner, second, opener;
    ASSERT_EQ(0, owner.Create(name.c_str(), 50, 1));
    EXPECT_EQ(-9, second.Create(name.c_str(), 50, 1));
    // The peer's Create of a name in use fails the same way.
    NamedEvent ready(UniqueName("KqReady"));
    EXPECT_EQ(-9, RunPeer("readone " + name + " 50 " + ready.name + " x"));
    // The existing mailbox is untouched.
    EXPECT_EQ(0, PeerWrite(name, 5));
    EXPECT_EQ(5, OwnerRead(owner));
    EXPECT_EQ(-10, opener.Open(UniqueName("KqNobody").c_str(), 1));
    EXPECT_EQ(-10, PeerWrite(UniqueName("KqNobody"), 1));
}

// A name's mutex and event outlive its last mailbox while some process
// keeps a handle to them (a writer in the middle of a message, or anyone for
// good); its section decides whether the name is in use. Leftovers this
// account made are taken over, a stale signal dropped; one of another
// account is refused; a leftover mutex held for good fails the create.
TEST(MailboxAcrossProcesses, LeftoverMutexAndEventAreTakenOverOnlyFromThisAccount) {
    const std::string prefix = SessionPrefix(1);
    std::string name = UniqueName("KqMboxLeft");
    CMailboxSecurity security;
    HANDLE mutex = CreateMutexA(security.Attributes(), FALSE, (prefix + "Mutex_" + name).c_str());
    HANDLE event = CreateEventA(security.Attributes(), TRUE, TRUE, (prefix + "Event_" + name).c_str());
    ASSERT_TRUE(mutex && event);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "made again" : "first");
        CMailbox owner;
        ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(owner.EventHandle(), 0)) << "stale signal";
        ASSERT_EQ(0, PeerWrite(name, 10, 3));
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(owner.EventHandle(), 0));
        std::string got;
        EXPECT_EQ(10, OwnerRead(owner, &got));
        EXPECT_EQ(Bytes(10, 3), got);
        CMailbox second;
        EXPECT_EQ(-9, second.Create(name.c_str(), 100, 1)) << "two owners of one name";
    }

    {
        // Held by another thread: no writer could get in either.
        HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread holder([&] {
            if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return;
            SetEvent(taken);
            WaitForSingleObject(done, 30000);
            ReleaseMutex(mutex);
        });
        const bool held = WaitForSingleObject(taken, 15000) == WAIT_OBJECT_0;
        EXPECT_TRUE(held) << "the leftover mutex could not be taken";
        if (held) {
            CMailbox blocked;
            EXPECT_EQ(-7, blocked.Create(name.c_str(), 100, 1));
        }
        SetEvent(done);
        holder.join();
        CloseHandle(taken);
        CloseHandle(done);
    }
    CloseHandle(mutex);
    CloseHandle(event);

    std::string foreign = UniqueName("KqMboxForeign");
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Owned by the Users group, as another account's object would be.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("O:S-1-5-32-545D:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                     &sd, nullptr));
    SECURITY_ATTRIBUTES theirs{sizeof theirs, sd, FALSE};
    HANDLE squatted = CreateMutexA(&theirs, FALSE, (prefix + "Mutex_" + foreign).c_str());
    ASSERT_NE(nullptr, squatted);
    {
        CMailbox refused;
        EXPECT_EQ(-9, refused.Create(foreign.c_str(), 100, 1));
    }
    CloseHandle(squatted);
    LocalFree(sd);
    CMailbox free;
    EXPECT_EQ(0, free.Create(foreign.c_str(), 100, 1)) << "the refused create left something behind";
}

TEST(MailboxSecurity, DaclOpensToSystemAndAuthenticatedWithoutSecurityOrOwnerRights) {
    std::string name = UniqueName("KqMboxAcl");
    CMailbox owner;
    ASSERT_EQ(0, owner.Create(name.c_str(), 10, 1));
    const std::string objects[3] = {"Global\\Mutex_" + name, "Global\\Event_" + name, "Global\\" + name};
    HANDLE handles[3] = {OpenMutexA(READ_CONTROL, FALSE, objects[0].c_str()),
                         OpenEventA(READ_CONTROL, FALSE, objects[1].c_str()),
                         OpenFileMappingA(READ_CONTROL, FALSE, objects[2].c_str())};
    PSID system = nullptr, authenticated = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("SY", &system));
    ASSERT_TRUE(ConvertStringSidToSidA("AU", &authenticated));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(nullptr, handles[i]) << objects[i];
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(handles[i], SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                 nullptr, &dacl, nullptr, &sd))
            << objects[i];
        ASSERT_NE(nullptr, dacl);
        EXPECT_EQ(2u, dacl->AceCount) << objects[i];
        bool sawSystem = false, sawAuthenticated = false;
        for (DWORD k = 0; k < dacl->AceCount; ++k) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, k, reinterpret_cast<void**>(&ace)));
            ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
            PSID sid = &ace->SidStart;
            sawSystem |= EqualSid(sid, system) != FALSE;
            sawAuthenticated |= EqualSid(sid, authenticated) != FALSE;
            EXPECT_EQ(KQ_MAILBOX_ACCESS, ace->Mask) << objects[i];
            EXPECT_EQ(0u, ace->Mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL));
            // Enough to open, wait, signal and map for reading and writing.
            EXPECT_EQ(DWORD(SYNCHRONIZE | MUTEX_MODIFY_STATE | EVENT_MODIFY_STATE | FILE_MAP_READ | FILE_MAP_WRITE),
                      ace->Mask & DWORD(SYNCHRONIZE | MUTEX_MODIFY_STATE | EVENT_MODIFY_STATE | FILE_MAP_READ |
                                        FILE_MAP_WRITE));
        }
        EXPECT_TRUE(sawSystem && sawAuthenticated) << objects[i];
        LocalFree(sd);
        CloseHandle(handles[i]);
    }
    LocalFree(system);
    LocalFree(authenticated);
}

// One damaged field of a mailbox holding records at 12 (length 20) and 40
// (length 10), written straight into the view; then the peer writes and
// the owner reads. Nothing may crash (the peer's exit code would be an
// exception code), loop or leave the segment, and the mailbox must work again.
struct DamageRow {
    const char* what;
    uint32_t offset;
    uint32_t value;
    int peerWrite;  // what the peer's write of 8 bytes returns
};

class MailboxDamaged : public ::testing::TestWithParam<DamageRow> {};

TEST_P(MailboxDamaged, IsResetAndServesAgain) {
    const DamageRow& row = GetParam();
    std::string name = UniqueName("KqMboxDmg");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    std::string a = Bytes(20, 1), b = Bytes(10, 2);
    ASSERT_EQ(0, writer.Write(a.data(), 20));
    ASSERT_EQ(0, writer.Write(b.data(), 10));
    ekq::PutU32(owner.View() + row.offset, row.value);

    EXPECT_EQ(row.peerWrite, PeerWrite(name, 8)) << row.what;
    int takes = 0, r = 0;
    while ((r = OwnerRead(owner)) >= 0) ASSERT_LT(++takes, 4) << row.what;
    EXPECT_TRUE(r == -8 || r == -3) << row.what << " " << r;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(owner.EventHandle(), 0));
    EXPECT_EQ(120u, ekq::GetU32(owner.View()));  // the owner restored the size

    std::string got;
    EXPECT_EQ(0, PeerWrite(name, 8, 9)) << row.what;
    EXPECT_EQ(12u, ekq::GetU32(owner.View() + 4));
    EXPECT_EQ(8, OwnerRead(owner, &got));
    EXPECT_EQ(Bytes(8, 9), got);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailboxDamaged,
    ::testing::Values(DamageRow{"segmentSize beyond the view", 0, 0x01000000, -7},
                      DamageRow{"segmentSize below a record", 0, 4, -7},
                      DamageRow{"head below 12", 4, 3, -8}, DamageRow{"head past the end", 4, 0xFFFFFFF8u, -8},
                      DamageRow{"tail past the end", 8, 119, -8}, DamageRow{"head 0 with a tail", 4, 0, -8},
                      DamageRow{"tail length past the end", 40, 0x7FFFFFFF, -8},
                      DamageRow{"head length past the end", 12, 5000, 0},
                      DamageRow{"head next outside", 16, 0x80000000u, 0},
                      DamageRow{"cycle: tail points at head", 44, 12, 0}),
    [](const ::testing::TestParamInfo<DamageRow>& info) { return "row" + std::to_string(info.index); });

TEST(MailboxAcrossProcesses, OpenerSizeChangedAfterOpenMakesTheWriterRefuse) {
    std::string name = UniqueName("KqMboxSize");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    ekq::PutU32(owner.View(), 0xFFFFFFF0u);  // after the writer took its size
    char x[4] = {};
    EXPECT_EQ(-8, writer.Write(x, 4));
    EXPECT_EQ(-8, OwnerRead(owner));  // the owner restores the size and carries on
    EXPECT_EQ(100u + 20u, ekq::GetU32(owner.View()));
    EXPECT_EQ(0, writer.Write(x, 4));
    EXPECT_EQ(4, OwnerRead(owner));
}

TEST(MailboxAcrossProcesses, MutexAbandonedByAKilledOwnerDoesNotStopTheOthers) {
    std::string name = UniqueName("KqMboxAbandon");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    {
        LockHolder holder;
        ASSERT_TRUE(holder.Hold(name));
        holder.peer.Kill();
    }
    std::string b = Bytes(12, 5), got;
    EXPECT_EQ(0, writer.Write(b.data(), 12));
    EXPECT_EQ(12, OwnerRead(owner, &got));
    EXPECT_EQ(b, got);
}

TEST(MailboxAcrossProcesses, HalfWrittenRingBehindAnAbandonedMutexIsReset) {
    std::string name = UniqueName("KqMboxHalf");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    std::string a = Bytes(20, 1);
    ASSERT_EQ(0, writer.Write(a.data(), 20));  // 12
    ASSERT_EQ(0, writer.Write(a.data(), 10));  // 40
    ASSERT_EQ(0, writer.Write(a.data(), 10));  // 58
    LockHolder holder;
    ASSERT_TRUE(holder.Hold(name));
    // What a writer dying mid-link could leave: the middle record points
    // nowhere. The head record alone still looks fine.
    ekq::PutU32(owner.View() + 44, 0x00010000);
    holder.peer.Kill();
    EXPECT_EQ(-8, OwnerRead(owner));
    EXPECT_EQ(-3, OwnerRead(owner));
    EXPECT_EQ(0, writer.Write(a.data(), 20));
    EXPECT_EQ(20, OwnerRead(owner));
}

// Another process holds the mailbox's lock and never lets go: every wait on
// it ends, as busy after its time or at once on its stop event, and the
// mailbox serves again when the holder is gone.
TEST(MailboxAcrossProcesses, WaitsOnALockAnotherProcessHoldsAreBounded) {
    std::string name = UniqueName("KqMboxHeld");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    LockHolder holder;
    ASSERT_TRUE(holder.Hold(name));

    HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // already set
    const MailboxWait shortWait{50, nullptr}, stopped{INFINITE, stop};
    kq::Buffer buffer;
    EXPECT_EQ(MAILBOX_BUSY, writer.Write("x", 1, shortWait));
    EXPECT_EQ(MAILBOX_STOPPED, writer.Write("x", 1, stopped));
    EXPECT_EQ(MAILBOX_BUSY, owner.Read(&buffer, shortWait));
    EXPECT_EQ(MAILBOX_STOPPED, owner.Read(&buffer, stopped));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_TRUE(owner.IsEmpty(shortWait));
    CloseHandle(stop);

    holder.peer.Kill();
    EXPECT_EQ(0, writer.Write("y", 1, shortWait));
    EXPECT_EQ(1, OwnerRead(owner));
}

// A child process started with inheritance gets no copy of a writer's event.
TEST(Mailbox, OpenedHandlesAreNotInherited) {
    std::string name = UniqueName("KqMboxInherit");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    DWORD flags = 0xFFFFFFFF;
    ASSERT_TRUE(GetHandleInformation(writer.EventHandle(), &flags));
    EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);
}

TEST(MailboxSharedMemory, CommittedBytesCountOnlyCommittedPagesFromTheStart) {
    const size_t page = 4096, size = 16 * page;
    char* region = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(nullptr, region);
    EXPECT_EQ(0u, CommittedBytes(region, size)) << "reserved only";
    ASSERT_TRUE(VirtualAlloc(region, page, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_TRUE(VirtualAlloc(region + 2 * page, 4 * page, MEM_COMMIT, PAGE_READWRITE));
    EXPECT_EQ(page, CommittedBytes(region, size)) << "a hole ends the count";
    EXPECT_EQ(100u, CommittedBytes(region, 100)) << "never more than asked";
    EXPECT_EQ(4 * page, CommittedBytes(region + 2 * page, size)) << "counted from the start given";
    EXPECT_EQ(2 * page - 10, CommittedBytes(region + 2 * page + 10, 2 * page - 10));
    ASSERT_TRUE(VirtualAlloc(region, size, MEM_COMMIT, PAGE_READWRITE));
    EXPECT_EQ(size, CommittedBytes(region, size + page)) << "the allocation's end ends it";
    VirtualFree(region, 0, MEM_RELEASE);
}

namespace {
// The three objects of a mailbox made by hand: a section of `sectionSize`
// bytes with SEC_RESERVE, of which `committed` bytes are committed, and
// `headerSize` written as the header's segment size when any is committed.
struct HandMadeMailbox {
    HandMadeMailbox(const std::string& n, uint32_t sectionSize, uint32_t committed, uint32_t headerSize) : name(n) {
        std::string p = SessionPrefix(1);
        mutex = CreateMutexA(nullptr, FALSE, (p + "Mutex_" + name).c_str());
        event = CreateEventA(nullptr, TRUE, FALSE, (p + "Event_" + name).c_str());
        section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0, sectionSize,
                                     (p + name).c_str());
        view = section ? static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
        if (view && committed && VirtualAlloc(view, committed, MEM_COMMIT, PAGE_READWRITE))
            kq::ring::InitRing(view, headerSize);
    }
    ~HandMadeMailbox() {
        if (view) UnmapViewOfFile(view);
        for (HANDLE h : {section, event, mutex})
            if (h) CloseHandle(h);
    }
    bool Ok() const { return mutex && event && view; }
    std::string name;
    HANDLE mutex, event, section;
    unsigned char* view = nullptr;
};

size_t MappedRegion(const void* view) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(view, &info, sizeof info);
    size_t total = 0;
    for (const char* at = static_cast<const char*>(info.AllocationBase);
         VirtualQuery(at, &info, sizeof info) && info.AllocationBase == view; at += info.RegionSize)
        total += info.RegionSize;
    return total;
}
}  // namespace

// A peer's segment is used only as far as it is committed, and mapped only
// up to a bound however large the section is.
TEST(Mailbox, PeerSegmentsAreUsedOnlyAsFarAsCommittedAndMappedOnlyUpToABound) {
    const uint32_t MiB = 1024 * 1024;
    struct Case {
        const char* what;
        uint32_t sectionSize, committed, headerSize;
        int result;
    } cases[] = {
        {"nothing committed", 64 * 1024, 0, 0, MAILBOX_OBJECT_FAILED},
        {"header claims more than is committed", 64 * 1024, 4096, 64 * 1024, MAILBOX_OBJECT_FAILED},
        {"claim within the committed pages", 64 * 1024, 8192, 8192, MAILBOX_OK},
        {"huge section, small claim", 256 * MiB, 4096, 4096, MAILBOX_OK},
        {"huge section claimed whole", 256 * MiB, 4096, 256 * MiB, MAILBOX_OBJECT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMadeMailbox made(UniqueName("KqMboxMade"), c.sectionSize, c.committed, c.headerSize);
        ASSERT_TRUE(made.Ok());
        CMailbox writer;
        EXPECT_EQ(c.result, writer.Open(made.name.c_str(), 1, MailboxWait{100, nullptr}));
        if (c.result != MAILBOX_OK) continue;
        EXPECT_EQ(c.headerSize, writer.SegmentSize());
        EXPECT_LE(MappedRegion(writer.View()), size_t(CSharedMemory::kMaxPeerView));
        EXPECT_EQ(0, writer.Write("abc", 3));
    }
}

// The size seen last time saves a second mapping; a hint that no longer
// fits the segment falls back to the bounded mapping.
TEST(Mailbox, ViewHintIsUsedWhenItFitsAndUpdated) {
    std::string name = UniqueName("KqMboxHint");
    CMailbox owner;
    ASSERT_EQ(0, owner.Create(name.c_str(), 1000, 1));
    for (uint32_t hint : {0u, 1020u, 500u, 4000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(hint);
        CMailbox writer;
        uint32_t h = hint;
        ASSERT_EQ(0, writer.Open(name.c_str(), 1, kMailboxDefaultWait, &h));
        EXPECT_EQ(1020u, h);
        EXPECT_EQ(1020u, writer.SegmentSize());
        std::string b = Bytes(1000, 9), got;
        EXPECT_EQ(0, writer.Write(b.data(), 1000));
        EXPECT_EQ(1000, OwnerRead(owner, &got));
        EXPECT_EQ(b, got);
    }
}
