// Mailboxes across two processes: records, wrap, capacity, names in use,
// the DACL, damaged segments and an abandoned mutex.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Mailbox.h"
#include "MailboxRing.h"
#include "MailboxSecurity.h"
#include "PeerProcess.h"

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
    void* buffer = nullptr;
    int r = box.Read(&buffer);
    if (r >= 0 && out) out->assign(static_cast<char*>(buffer), size_t(r));
    free(buffer);
    return r;
}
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
    EXPECT_EQ(12u, kqring::LoadU32(owner.View() + 8));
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

class DamagedMailbox : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamagedMailbox, IsResetAndServesAgain) {
    const DamageRow& row = GetParam();
    std::string name = UniqueName("KqMboxDmg");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    std::string a = Bytes(20, 1), b = Bytes(10, 2);
    ASSERT_EQ(0, writer.Write(a.data(), 20));
    ASSERT_EQ(0, writer.Write(b.data(), 10));
    kqring::StoreU32(owner.View() + row.offset, row.value);

    EXPECT_EQ(row.peerWrite, PeerWrite(name, 8)) << row.what;
    int takes = 0, r = 0;
    while ((r = OwnerRead(owner)) >= 0) ASSERT_LT(++takes, 4) << row.what;
    EXPECT_TRUE(r == -8 || r == -3) << row.what << " " << r;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(owner.EventHandle(), 0));
    EXPECT_EQ(120u, kqring::LoadU32(owner.View()));  // the owner restored the size

    std::string got;
    EXPECT_EQ(0, PeerWrite(name, 8, 9)) << row.what;
    EXPECT_EQ(12u, kqring::LoadU32(owner.View() + 4));
    EXPECT_EQ(8, OwnerRead(owner, &got));
    EXPECT_EQ(Bytes(8, 9), got);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedMailbox,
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
    kqring::StoreU32(owner.View(), 0xFFFFFFF0u);  // after the writer took its size
    char x[4] = {};
    EXPECT_EQ(-8, writer.Write(x, 4));
    EXPECT_EQ(-8, OwnerRead(owner));  // the owner restores the size and carries on
    EXPECT_EQ(100u + 20u, kqring::LoadU32(owner.View()));
    EXPECT_EQ(0, writer.Write(x, 4));
    EXPECT_EQ(4, OwnerRead(owner));
}

TEST(MailboxAcrossProcesses, MutexAbandonedByAKilledOwnerDoesNotStopTheOthers) {
    std::string name = UniqueName("KqMboxAbandon");
    CMailbox owner, writer;
    ASSERT_EQ(0, owner.Create(name.c_str(), 100, 1));
    ASSERT_EQ(0, writer.Open(name.c_str(), 1));
    {
        NamedEvent held(UniqueName("KqHeld"));
        PeerProcess peer;
        ASSERT_TRUE(peer.Start("hold " + name + " " + held.name));
        ASSERT_TRUE(held.Wait());
        peer.Kill();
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
    NamedEvent held(UniqueName("KqHeld"));
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("hold " + name + " " + held.name));
    ASSERT_TRUE(held.Wait());
    // What a writer dying mid-link could leave: the middle record points
    // nowhere. The head record alone still looks fine.
    kqring::StoreU32(owner.View() + 44, 0x00010000);
    peer.Kill();
    EXPECT_EQ(-8, OwnerRead(owner));
    EXPECT_EQ(-3, OwnerRead(owner));
    EXPECT_EQ(0, writer.Write(a.data(), 20));
    EXPECT_EQ(20, OwnerRead(owner));
}
