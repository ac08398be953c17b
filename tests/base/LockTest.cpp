/*
 * Exercises the lock and its condition across threads: after each scenario a second thread takes
 * the lock, which shows that the scoped holders have let go, while a setter thread changes a flag
 * under the lock to end a wait.
 */
#include "Lock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

namespace {

// True when another thread can take the lock within the bound.
bool FreeForOthers(kq::CLock& lock) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        auto held = lock.Lock();
        SetEvent(done);
    });
    const bool free = WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
    // The join comes before the close because the thread still signals this handle.
    t.join();
    CloseHandle(done);
    return free;
}

TEST(Lock, HeldLetsGoAtItsScopeEndAndTheHolderMayTakeItAgain) {
    kq::CLock lock;
    {
        auto held = lock.Lock();
        auto again = lock.Lock();  // callbacks run under it take it again
        kq::CLock::Held moved(std::move(again));
    }
    EXPECT_TRUE(FreeForOthers(lock));
}

TEST(Lock, ConditionWakesTheWaiterAndTimesOutWithoutAWake) {
    kq::CLock lock;
    kq::CCondition ready;
    bool flag = false;
    {
        auto held = lock.Lock();
        EXPECT_FALSE(ready.WaitUntil(held, 50, [&] { return flag; }));
    }
    // The setter may finish before the wait begins; the flag, tested under the lock, lets either
    // order pass.
    std::thread setter([&] {
        auto held = lock.Lock();
        flag = true;
        ready.WakeAll();
    });
    {
        auto held = lock.Lock();
        EXPECT_TRUE(ready.WaitUntil(held, 10000, [&] { return flag; }));
    }
    setter.join();
    EXPECT_TRUE(FreeForOthers(lock));
}

}  // namespace
