// Keeps a send's notification behind the send's own first answer, and holds
// up nothing else. MAIN_THREAD opens a window for the send it is about to
// hand to the provider and closes it once the first answer is queued; a
// notification for that one request that RECEIVE_THREAD meets meanwhile is
// kept and handed back at the close, and every other reply goes on at once.
#pragma once
#include "Lock.h"
#include "Request.h"

#include <cstdint>
#include <memory>

class CSendAnswerOrder {
public:
    // Every window is closed by the handler that opened it, so nothing is
    // kept at destruction, except when the process ends with the window
    // open, and then nothing may be freed.
    CSendAnswerOrder() = default;
    ~CSendAnswerOrder() { (void)m_kept.record.release(); }
    CSendAnswerOrder(const CSendAnswerOrder&) = delete;
    CSendAnswerOrder& operator=(const CSendAnswerOrder&) = delete;

    struct Kept {
        std::unique_ptr<CRequest> record;  // null when nothing was kept
        uint32_t sendId;
    };
    enum class Verdict {
        Go,         // no window for this request: answer it now
        Kept,       // kept for the window; the record belongs to it
        Duplicate,  // the window holds a reply for this request already
    };

    // MAIN_THREAD, one window at a time.
    void Open(uint32_t requestId);
    Kept Close();
    // RECEIVE_THREAD, for a reply that is to go out as a notification.
    // Kept takes the record.
    Verdict Hold(std::unique_ptr<CRequest>& record, uint32_t sendId);

private:
    kq::CLock m_lock;
    bool m_open = false;
    uint32_t m_requestId = 0;
    Kept m_kept{nullptr, 0};
};
