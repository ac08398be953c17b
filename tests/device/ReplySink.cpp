/*
 * A thread started by the constructor moves posted records from its message queue into a list that
 * other threads read under the same lock. The constructor returns only once the queue exists and
 * the thread id is set, so posts may follow at once. The destructor ends the loop with WM_QUIT and
 * joins before the members go.
 */
#include "ReplySink.h"

#include "RecordPost.h"


ReplySink::ReplySink() {
    m_thread = std::thread([this] { Run(); });
    auto held = m_lock.Lock();
    m_cv.WaitUntil(held, INFINITE, [this] { return m_ready; });
}

ReplySink::~ReplySink() {
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

void ReplySink::Run() {
    MSG msg;
    // Creates the queue before anyone posts to it.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
        auto held = m_lock.Lock();
        m_threadId = GetCurrentThreadId();
        m_ready = true;
    }
    m_cv.WakeAll();
    // Ends on WM_QUIT (0) and on an error (-1) alike.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != KQ_WM_REQUEST) continue;
        auto held = m_lock.Lock();
        if (std::unique_ptr<CRequest> record = AdoptPostedRecord(msg.wParam))
            m_records.push_back(std::move(record));
        else
            ++m_nulls;
        m_cv.WakeAll();
    }
}

bool ReplySink::WaitFor(size_t count, DWORD timeoutMs) {
    auto held = m_lock.Lock();
    return m_cv.WaitUntil(held, timeoutMs, [&] { return m_records.size() >= count; });
}

size_t ReplySink::Count() {
    auto held = m_lock.Lock();
    return m_records.size();
}

// The pointers outlive later arrivals: a growing list moves its unique_ptrs, not the records.
std::vector<CRequest*> ReplySink::Records() {
    auto held = m_lock.Lock();
    std::vector<CRequest*> out;
    for (auto& r : m_records) out.push_back(r.get());
    return out;
}

size_t ReplySink::NullRecords() {
    auto held = m_lock.Lock();
    return m_nulls;
}
