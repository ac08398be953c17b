// The destination table: id seeding and wrap, the name limit, release
// marking, and the list staying linked whichever entry is taken out.
#include "DestinationOfID.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The whole program traces into one file; every test looks for its own texts.
const std::string& TracePath() {
    // The lambda runs once, on the first call; later calls return the same path without setting
    // the variable again.
    static const std::string path = [] {
        std::string p = kqtest::TraceFile::NewPath("table");
        SetEnvironmentVariableA("EKQ_TRACE_FILE", p.c_str());
        return p;
    }();
    return path;
}
// Binding this reference calls TracePath during static initialization, so EKQ_TRACE_FILE is set
// before a test body builds a table.
const std::string& g_tracePath = TracePath();

// Adds one entry and returns its id. The preset 0xDEADBEEF makes an Add that reports success
// without storing an id stand out in the caller's comparison.
uint32_t AddOne(CDestinationOfID& table, const char* name, uint32_t packetId = 1, uint32_t command = 0) {
    uint32_t id = 0xDEADBEEF;
    EXPECT_EQ(1, table.Add(&id, name, packetId, command));
    return id;
}

TEST(DestinationOfID, SeedAndWrap) {
    // The first id is the folded tick plus one. Ticks below 0x80000000 seed as they are; from
    // there on the rows fit tick minus 0x7FFFFFFF, so 0x80000000 seeds 1 and gives id 2.
    struct Case {
        uint32_t tick, firstId;
    } cases[] = {{0, 1}, {0x7FFFFFFF, 0x80000000}, {0x80000000, 2}, {0xFFFFFFFF, 0x80000001}};
    for (const Case& c : cases) {
        CDestinationOfID table(c.tick);
        EXPECT_EQ(c.firstId, AddOne(table, "M")) << std::hex << c.tick;
        EXPECT_EQ(c.firstId + 1, AddOne(table, "M")) << std::hex << c.tick;
    }
    CDestinationOfID table(0);
    // Starting just below the top shows the 32-bit wrap: 0xFFFFFFFF is followed by 0, then 1. Zero
    // is not skipped, so it is a valid id and cannot stand for "none".
    table.SetLastIdForTest(0xFFFFFFFE);
    EXPECT_EQ(0xFFFFFFFFu, AddOne(table, "M"));
    EXPECT_EQ(0u, AddOne(table, "M"));
    EXPECT_EQ(1u, AddOne(table, "M"));

    // The default seed is the tick count folded the same way.
    DWORD before = GetTickCount();
    CDestinationOfID live;
    DWORD after = GetTickCount();
    uint32_t id = AddOne(live, "M");
    uint32_t low = CDestinationOfID::SeedFromTick(before) + 1, high = CDestinationOfID::SeedFromTick(after) + 1;
    // The fold is not monotonic: if the tick passes from 0x7FFFFFFF to 0x80000000 between the two
    // readings, low is 0x80000000 and high is 2. The range means nothing then, so the check is
    // left out.
    if (low <= high) {
        EXPECT_TRUE(id >= low && id <= high) << id;
    }
}

TEST(DestinationOfID, FindGivesWhatAddRecorded) {
    CDestinationOfID table(100);
    char dest[32] = "untouched";
    uint32_t packet = 7, command = 8;
    // With seed 100, 101 is the id the next Add will hand out, but nothing is recorded under it
    // yet. A failed Find must leave all three outputs as they were.
    EXPECT_EQ(0, table.Find(101, dest, &packet, &command));
    EXPECT_STREQ("untouched", dest);
    EXPECT_EQ(7u, packet);
    EXPECT_EQ(8u, command);

    uint32_t a = AddOne(table, "ModuleA", 0x11, 0x10030003);
    uint32_t b = AddOne(table, "ModuleB", 0x22, 0x10030004);
    ASSERT_EQ(1, table.Find(b, dest, &packet, &command));
    EXPECT_STREQ("ModuleB", dest);
    EXPECT_EQ(0x22u, packet);
    EXPECT_EQ(0x10030004u, command);
    ASSERT_EQ(1, table.Find(a, dest, &packet, &command));
    EXPECT_STREQ("ModuleA", dest);
    // Looking entries up does not take them out.
    EXPECT_EQ(2u, table.Count());
}

TEST(DestinationOfID, DeleteUnknownIdTraces) {
    kqtest::TraceFile trace(g_tracePath);
    CDestinationOfID table(5000);
    // Tried on an empty table and again on one holding id 5001, since an empty list is its own
    // edge case. The two ids differ so that each trace text can be told apart.
    EXPECT_EQ(0, table.Delete(77777));
    AddOne(table, "M");
    EXPECT_EQ(0, table.Delete(77778));
    EXPECT_TRUE(trace.Contains("[eKQAPI:COMMON] [CDestinationOfID] delete 77777 failed"));
    EXPECT_TRUE(trace.Contains("[eKQAPI:COMMON] [CDestinationOfID] delete 77778 failed"));
    EXPECT_EQ(1u, table.Count());
}

TEST(DestinationOfID, NameOf31IsKept32IsRefusedAndTheNextAddWorks) {
    kqtest::TraceFile trace(g_tracePath);
    // Other tests may have traced the same text into the shared file, so the check below compares
    // the growth, not the total.
    size_t before = trace.Count("[eKQAPI:COMMON] [CDestinationOfID] too long srcName");
    CDestinationOfID table(0);
    // 31 characters and the terminating zero exactly fill the 32-byte name buffer that Find copies
    // into; 32 would leave no room for the zero.
    std::string n31(31, 'a'), n32(32, 'b');
    uint32_t id = 0xDEADBEEF;
    EXPECT_EQ(1, table.Add(&id, n31.c_str(), 1, 2));
    char dest[32];
    uint32_t packet, command;
    ASSERT_EQ(1, table.Find(id, dest, &packet, &command));
    EXPECT_EQ(n31, dest);

    id = 0xDEADBEEF;
    EXPECT_EQ(0, table.Add(&id, n32.c_str(), 1, 2));
    EXPECT_EQ(0xDEADBEEFu, id);
    EXPECT_EQ(before + 1, trace.Count("[eKQAPI:COMMON] [CDestinationOfID] too long srcName"));

    // The refusal let go of the lock: another thread is not kept waiting.
    int result = -1;
    // The Add has to come from a second thread: a lock that its owner may take again would let
    // this thread through even if the refusal had kept it.
    std::thread other([&] { result = table.Add(&id, "Other", 3, 4); });
    // The thread writes result and id by reference, so both may be read only after the join.
    other.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(2u, id);  // no id was spent on the refused name
}

TEST(DestinationOfID, ReleaseMarksEveryEntryOfTheModuleIgnoringCase) {
    kqtest::TraceFile trace(g_tracePath);
    CDestinationOfID table(900);
    uint32_t a1 = AddOne(table, "RelModule", 5, 0x10030003);
    uint32_t b = AddOne(table, "OtherModule", 6, 0x10030001);
    uint32_t a2 = AddOne(table, "relmodule", 7, 0x10030004);

    table.Release("NoSuchModule");
    // A name that matches no entry leaves no trace. When entries do match, the text carries the
    // caller's spelling, not the stored one.
    EXPECT_FALSE(trace.Contains("release:NoSuchModule"));
    table.Release("RELMODULE");
    EXPECT_TRUE(trace.Contains("[eKQAPI:COMMON] [CDestinationOfID] release:RELMODULE requestId:" + std::to_string(a1)));
    EXPECT_TRUE(trace.Contains("[eKQAPI:COMMON] [CDestinationOfID] release:RELMODULE requestId:" + std::to_string(a2)));

    char dest[32];
    uint32_t packet, command;
    ASSERT_EQ(1, table.Find(a1, dest, &packet, &command));
    // Release overwrites just the name. The entry stays in the list with its packet id and
    // command, so Find still succeeds and the name tells that the module is gone.
    EXPECT_STREQ("RELEASE", dest);
    EXPECT_EQ(5u, packet);
    EXPECT_EQ(0x10030003u, command);
    ASSERT_EQ(1, table.Find(a2, dest, &packet, &command));
    EXPECT_STREQ("RELEASE", dest);
    EXPECT_EQ(7u, packet);
    ASSERT_EQ(1, table.Find(b, dest, &packet, &command));
    EXPECT_STREQ("OtherModule", dest);
    EXPECT_EQ(3u, table.Count());
    // The marker is compared without regard to case but as a whole name, so a longer name starting
    // with it does not count.
    EXPECT_TRUE(CDestinationOfID::IsReleasedName("release"));
    EXPECT_FALSE(CDestinationOfID::IsReleasedName("RELEASED"));
}

// Deleting by position: the list keeps first, last, count and both link
// directions right, and the survivors stay findable.
TEST(DestinationOfID, DeleteOldestNewestMiddleAndOnly) {
    enum Which { Oldest, Newest, Middle };
    for (Which which : {Oldest, Newest, Middle}) {
        CDestinationOfID table(0);
        std::vector<uint32_t> ids;
        for (const char* n : {"A", "B", "C", "D"}) ids.push_back(AddOne(table, n));
        // Index 1 is "B", which has a neighbour on both sides, so its removal has to join "A" and
        // "C" in both directions.
        size_t at = which == Oldest ? 0 : which == Newest ? 3 : 1;
        EXPECT_EQ(1, table.Delete(ids[at]));
        CDataList<DestinationEntry>* list = table.List();
        EXPECT_TRUE(list->LinksConsistent()) << which;
        EXPECT_EQ(3u, list->Count());
        // The vector mirrors the expected order, oldest first. With "D" deleted, for example, ids
        // 1, 2 and 3 remain and the newest must be 3.
        ids.erase(ids.begin() + at);
        EXPECT_EQ(ids.front(), list->Oldest()->requestId) << which;
        EXPECT_EQ(ids.back(), list->Newest()->requestId) << which;
        char dest[32];
        uint32_t packet, command;
        for (uint32_t id : ids) EXPECT_EQ(1, table.Find(id, dest, &packet, &command)) << which;
        // A new entry still appends behind the newest.
        uint32_t e = AddOne(table, "E");
        EXPECT_EQ(e, list->Newest()->requestId);
        EXPECT_TRUE(list->LinksConsistent());
    }
    CDestinationOfID table(0);
    uint32_t only = AddOne(table, "Only");
    EXPECT_EQ(1, table.Delete(only));
    EXPECT_TRUE(table.List()->LinksConsistent());
    EXPECT_EQ(0u, table.Count());
    EXPECT_EQ(nullptr, table.List()->Oldest());
    EXPECT_EQ(0, table.Delete(only));
    // An Add to a list that has become empty must set both ends, so the new entry is oldest and
    // newest at once.
    uint32_t again = AddOne(table, "Again");
    EXPECT_EQ(again, table.List()->Oldest()->requestId);
    EXPECT_EQ(again, table.List()->Newest()->requestId);
}

// A lock held elsewhere makes every operation give up after its bounded
// wait, with the trace, and leaves the table as it was.
TEST(DestinationOfID, LockNotHadWithinTheWait) {
    kqtest::TraceFile trace(g_tracePath);
    CDestinationOfID table(0);
    uint32_t id = AddOne(table, "Held");
    size_t before = trace.Count("[eKQAPI:COMMON] [CDestinationOfID] can't get Mutex");
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        // The lock is taken on another thread because a Windows mutex lets its owning thread in
        // again, which would hide the wait.
        table.List()->Wait(INFINITE);
        SetEvent(taken);
        WaitForSingleObject(done, INFINITE);
        table.List()->Unlock();
    });
    // Without this wait the Add below could run before the holder has the lock, and would succeed.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 10000));
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(0, table.Add(&out, "X", 1, 1));
    EXPECT_EQ(0xDEADBEEFu, out);
    char dest[32] = "untouched";
    uint32_t packet = 0, command = 0;
    EXPECT_EQ(0, table.Find(id, dest, &packet, &command));
    EXPECT_STREQ("untouched", dest);
    // The holder waits on this event without a limit, so it must be set before the join or the
    // test would hang.
    SetEvent(done);
    holder.join();
    // One trace from the Add and one from the Find.
    EXPECT_EQ(before + 2, trace.Count("[eKQAPI:COMMON] [CDestinationOfID] can't get Mutex"));
    // The entry made before the lock was held is still found, and a count of 1 shows the failed
    // Add linked nothing.
    EXPECT_EQ(1, table.Find(id, dest, &packet, &command));
    EXPECT_EQ(1u, table.Count());
    CloseHandle(taken);
    CloseHandle(done);
}

} // namespace
