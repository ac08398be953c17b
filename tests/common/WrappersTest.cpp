// Kernel object wrappers, the scoped lock, the registry key and session names.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Event.h"
#include "Mutex.h"
#include "PeerProcess.h"
#include "RegistryKey.h"
#include "TermServ.h"
#include "UniqueHandle.h"

namespace {
// Counts occurrences rather than lines: a needle found twice in one line counts twice. The search
// resumes one character further on, so overlapping matches count too.
int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}
}  // namespace

// Create answers 0 for a new object and 1 when the name already existed; in both cases the wrapper
// holds a usable handle.
TEST(WrappersMutex, SecondCreateOfANameReportsExistingAndSharesTheObject) {
    std::string name = UniqueName("KqMutexTest");
    CMutex a, b;
    EXPECT_EQ(0, a.Create(nullptr, FALSE, name.c_str()));
    EXPECT_EQ(1, b.Create(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(a.Wait(0));
    // Held through a, so another thread cannot have it through b.
    bool got = true;
    // A Windows mutex can be taken again by the thread that owns it, so b.Wait(0) on this thread
    // would succeed and prove nothing. Only a second thread shows that both handles mean one
    // object.
    std::thread([&] { got = b.Wait(0); }).join();
    EXPECT_FALSE(got);
    a.Release();
}

TEST(WrappersMutex, OpenOfUnknownNamesGivesTwo) {
    CMutex m;
    CEvent e;
    EXPECT_EQ(2, m.Open(UniqueName("KqNoMutex").c_str()));
    EXPECT_EQ(nullptr, m.Handle());
    EXPECT_EQ(2, e.Open(FALSE, UniqueName("KqNoEvent").c_str()));
    EXPECT_EQ(2, e.Status());
}

TEST(WrappersMutex, AbandonedCountsAsAcquiredAndIsReported) {
    CMutex m;
    ASSERT_EQ(0, m.Create(nullptr, FALSE, nullptr));
    // The thread ends without a Release, so the system marks the mutex abandoned and gives it to
    // the next waiter.
    std::thread([&] { ASSERT_TRUE(m.Wait(INFINITE)); }).join();  // ends holding it
    bool abandoned = false;
    EXPECT_TRUE(m.Wait(0, &abandoned));
    EXPECT_TRUE(abandoned);
    // Only the owning thread can release a mutex, so this confirms that the abandoned wait really
    // gave ownership.
    EXPECT_TRUE(m.Release());
}

TEST(WrappersMutex, FailedCreateTracesNameAndError) {
    std::string trace = TempPath(UniqueName("kqtrace_badmutex") + ".log");
    // The peer's exit code is what Create returned for a name in a namespace that does not exist.
    EXPECT_EQ(2, RunPeer("--trace " + trace + " badmutex"));
    std::string text = ReadWholeFile(trace);
    EXPECT_EQ(1, CountLines(text, "createMutex(NoSuchNamespace\\x) failed=")) << text;
    DeleteFileA(trace.c_str());
}

// Three wrappers share one event: a signal set through c is seen through a, and a reset through b
// ends it.
TEST(WrappersEvent, CreateOpenSetReset) {
    std::string name = UniqueName("KqEventTest");
    CEvent a, b, c;
    EXPECT_EQ(0, a.Create(nullptr, TRUE, FALSE, name.c_str()));
    EXPECT_EQ(1, b.Create(nullptr, TRUE, FALSE, name.c_str()));
    EXPECT_EQ(0, c.Open(FALSE, name.c_str()));
    EXPECT_TRUE(c.Set());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a.Handle(), 0));
    EXPECT_TRUE(b.Reset());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a.Handle(), 0));
}

TEST(WrappersRegistryKey, MissingKeyExistingValueAndShortValues) {
    // The blocks below depend on their order: the key is missing, then created and filled, then
    // reopened. Each wrapper closes its key at the end of its block.
    std::string path = "Software\\KqCommTest_" + UniqueName("");
    {
        CRegistryKey missing(HKEY_CURRENT_USER, path.c_str(), false, 0);
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_EQ(REGSAM(KEY_READ), missing.Access());
        EXPECT_EQ(77u, missing.QueryDword("x", 77));
    }
    {
        CRegistryKey key(HKEY_CURRENT_USER, path.c_str(), true, 0);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_EQ(REGSAM(KEY_ALL_ACCESS), key.Access());
        // The values are written through a plain handle, so the reads below do not depend on the
        // wrapper to store them.
        HKEY raw = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &raw));
        DWORD v = 0x12345678;
        RegSetValueExA(raw, "dword", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        // Only the low two bytes are supplied. In little-endian order the default 0xAABBCCDD is DD
        // CC BB AA; laying 34 12 over it gives 34 12 BB AA, which reads as 0xAABB1234.
        const BYTE two[2] = {0x34, 0x12};
        RegSetValueExA(raw, "short", 0, REG_BINARY, two, 2);
        const char text[] = "too long";
        // With its terminator the text takes 9 bytes, more than a DWORD holds, so the query below
        // returns its default.
        RegSetValueExA(raw, "long", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        RegCloseKey(raw);
    }
    {
        CRegistryKey key(HKEY_CURRENT_USER, path.c_str(), false, 0);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_EQ(0x12345678u, key.QueryDword("dword", 5));
        EXPECT_EQ(5u, key.QueryDword("none", 5));
        // Any type of at most 4 bytes lays its bytes over the default.
        EXPECT_EQ(0xAABB1234u, key.QueryDword("short", 0xAABBCCDD));
        EXPECT_EQ(9u, key.QueryDword("long", 9));
        // False here means that the key was not new, not that opening it failed.
        EXPECT_FALSE(key.CreateKey(HKEY_CURRENT_USER, path.c_str(), nullptr, KEY_READ));  // existed
        EXPECT_TRUE(key.IsOpen());
    }
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()));
}

TEST(WrappersSessionNames, PrefixesPerScope) {
    // Wine offers ProcessIdToSessionId, so names are session-scoped.
    EXPECT_TRUE(IsMultiSession());
    EXPECT_STREQ("", SessionPrefix(0));
    EXPECT_STREQ("Global\\", SessionPrefix(1));
    EXPECT_STREQ("Local\\", SessionPrefix(2));
    EXPECT_STREQ("Local\\", SessionPrefix(-1));
    char name[32] = "Mutex_A";
    // The prefix is inserted in the caller's own buffer, and that same pointer is returned on
    // success.
    EXPECT_EQ(name, AddSessionPrefix(name, sizeof name, 1));
    EXPECT_STREQ("Global\\Mutex_A", name);
    // The prefixed name needs 7 + 7 characters and a terminator, 15 bytes in a buffer of 10. The
    // call returns null and leaves the text as it was.
    char small[10] = "Mutex_A";
    EXPECT_EQ(nullptr, AddSessionPrefix(small, sizeof small, 1));
    EXPECT_STREQ("Mutex_A", small);
}

TEST(WrappersSessionNames, ProbeIsTracedOnceAndNotForScopeZero) {
    std::string once = TempPath(UniqueName("kqtrace_prefix") + ".log");
    // The peer makes six names, alternating scopes 1 and 2, yet the probe is traced once. A
    // process of its own keeps calls made earlier in this one from affecting the count.
    ASSERT_EQ(0, RunPeer("--trace " + once + " prefix 6"));
    std::string text = ReadWholeFile(once);
    EXPECT_EQ(1, CountLines(text, "This is Multi session environment")) << text;
    DeleteFileA(once.c_str());

    std::string none = TempPath(UniqueName("kqtrace_prefix0") + ".log");
    // A count of 0 makes the peer ask for one name with scope 0, which needs no prefix and so no
    // probe.
    ASSERT_EQ(0, RunPeer("--trace " + none + " prefix 0"));
    EXPECT_EQ(0, CountLines(ReadWholeFile(none), "Multi session"));
    DeleteFileA(none.c_str());
}

TEST(WrappersKernelHandle, CloseThenDestructionLeavesAReusedHandleValueAlone) {
    HANDLE other = nullptr;
    {
        CEvent e;
        ASSERT_EQ(0, e.Create(nullptr, TRUE, FALSE, nullptr));
        EXPECT_TRUE(e.Close());
        // A second Close finds nothing to close and returns 0.
        EXPECT_EQ(0, e.Close());
        // The system may hand the freed value straight to the next object.
        other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, other);
    }
    // If the destructor had closed the old value again and the system had reused it for this
    // event, SetEvent would fail.
    EXPECT_TRUE(SetEvent(other)) << "the destructor closed a handle it no longer owned";
    CloseHandle(other);
}

// Taking a new handle closes the old one without losing the error that the
// call which made the new one left: creators tell "already exists" by it.
TEST(WrappersUniqueHandle, ResetKeepsTheLastError) {
    std::string name = UniqueName("KqResetError");
    // This handle keeps the named event alive, so that creating the name again reports
    // ERROR_ALREADY_EXISTS.
    kq::UniqueKernelHandle first(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(first);
    kq::UniqueKernelHandle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_TRUE(held.Reset(again));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    // A different error is planted to show that Reset keeps whatever was there, both when it
    // closes a handle and when it holds none.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(held.Reset());
    EXPECT_FALSE(held.Reset());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    // A close that fails sets an error of its own, which is not the caller's.
    HANDLE stale = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(stale);
    ASSERT_TRUE(CloseHandle(stale));
    // The wrapper now holds a value that is already closed, so its Reset fails and returns false,
    // but the error planted next must survive.
    kq::UniqueKernelHandle gone(stale);
    SetLastError(ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(gone.Reset());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
}
