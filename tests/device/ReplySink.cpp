#include "ReplySink.h"

#include "RecordPost.h"

#include <chrono>

ReplySink::ReplySink() {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [this] { return m_ready; });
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
        std::lock_guard<std::mutex> lock(m_lock);
        m_threadId = GetCurrentThreadId();
        m_ready = true;
    }
    m_cv.notify_all();
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != KQ_WM_REQUEST) continue;
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::unique_ptr<CRequest> record = AdoptPostedRecord(msg.wParam))
            m_records.push_back(std::move(record));
        else
            ++m_nulls;
        m_cv.notify_all();
    }
}

bool ReplySink::WaitFor(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_records.size() >= count; });
}

size_t ReplySink::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records.size();
}

std::vector<CRequest*> ReplySink::Records() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<CRequest*> out;
    for (auto& r : m_records) out.push_back(r.get());
    return out;
}

size_t ReplySink::NullRecords() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nulls;
}
