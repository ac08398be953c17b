// The one in-process lock of the code, its held state and the condition a
// thread waits for under it. Lock() hands back the held lock, which lets go
// when it goes out of scope; ignoring it is a compile error, so no lock is
// taken and dropped by mistake in the same statement.
//
//   auto held = m_lock.Lock();
//   while (m_items.empty())
//       if (!m_ready.Wait(held, timeoutMs)) return false;
//
// It is a critical section: the holder may take it again (some callbacks run
// under it), and the condition waits through SleepConditionVariableCS.
#pragma once
#include <windows.h>

namespace kq {

class CLock {
public:
    class [[nodiscard]] Held {
    public:
        explicit Held(CLock& lock) : m_lock(&lock) { EnterCriticalSection(&m_lock->m_section); }
        ~Held() {
            if (m_lock) LeaveCriticalSection(&m_lock->m_section);
        }
        Held(Held&& other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;

    private:
        friend class CCondition;
        CLock* m_lock;
    };

    CLock() { InitializeCriticalSection(&m_section); }
    ~CLock() { DeleteCriticalSection(&m_section); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    [[nodiscard]] Held Lock() { return Held(*this); }

private:
    friend class CCondition;
    CRITICAL_SECTION m_section;
};

class CCondition {
public:
    CCondition() { InitializeConditionVariable(&m_condition); }
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    void WakeOne() { WakeConditionVariable(&m_condition); }
    void WakeAll() { WakeAllConditionVariable(&m_condition); }
    // Lets go of the lock while it waits; false when the time ran out first
    // (it may also come back early: callers check their condition again).
    bool Wait(CLock::Held& held, DWORD milliseconds) {
        return SleepConditionVariableCS(&m_condition, &held.m_lock->m_section, milliseconds) != 0;
    }
    // Waits until done() holds or the time runs out; what done() says at the end.
    template <class Done>
    bool WaitUntil(CLock::Held& held, DWORD milliseconds, Done done) {
        const ULONGLONG end = GetTickCount64() + milliseconds;
        while (!done()) {
            const ULONGLONG now = GetTickCount64();
            if (milliseconds != INFINITE && now >= end) return false;
            Wait(held, milliseconds == INFINITE ? INFINITE : static_cast<DWORD>(end - now));
        }
        return true;
    }

private:
    CONDITION_VARIABLE m_condition;
};

}  // namespace kq
