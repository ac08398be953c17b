#include "RecordPost.h"

#include "Backoff.h"
#include "Request.h"

#include <atomic>
#include <unordered_map>

namespace {

struct PostedRecords {
    PostedRecords() { InitializeCriticalSection(&lock); }
    // Left undeleted: the map may be used by threads still ending at unload.
    CRITICAL_SECTION lock;
    std::unordered_map<CRequest*, DWORD> live;  // record -> the thread it was posted to
};

PostedRecords& Posted() {
    static PostedRecords* p = new PostedRecords;
    return *p;
}

std::atomic<ThreadPoster> g_poster{nullptr};

} // namespace

void SetThreadPoster(ThreadPoster poster) { g_poster = poster; }

BOOL PostToThread(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadPoster poster = g_poster;
    return poster ? poster(threadId, message, wParam, lParam) : PostThreadMessageA(threadId, message, wParam, lParam);
}

KqResult PostRecord(DWORD threadId, CRequest* record) {
    if (!record) return KQ_FAILED;
    PostedRecords& p = Posted();
    EnterCriticalSection(&p.lock);
    bool inserted = true;
    try {
        p.live[record] = threadId;
    } catch (...) {
        inserted = false;
    }
    LeaveCriticalSection(&p.lock);
    if (!inserted) return KQ_FAILED;
    if (PostToThread(threadId, KQ_WM_REQUEST, reinterpret_cast<WPARAM>(record), 0)) return KQ_DONE;
    EnterCriticalSection(&p.lock);
    bool stillOurs = p.live.erase(record) != 0;
    LeaveCriticalSection(&p.lock);
    // Gone from the map: a forged message with this address reached the
    // target first, and the target adopted the record and will delete it.
    return KqResultOf(!stillOurs);
}

KqResult PostRecordPatiently(DWORD threadId, CRequest* record, HANDLE stop, unsigned* refusals) {
    CBackoff pause(1, 100);
    for (;;) {
        if (PostRecord(threadId, record)) return KQ_DONE;
        if (refusals) ++*refusals;
        if (!stop || WaitForSingleObject(stop, pause.Next()) != WAIT_TIMEOUT) return KQ_FAILED;
    }
}

CRequest* AdoptPostedRecord(WPARAM wParam) {
    CRequest* record = reinterpret_cast<CRequest*>(wParam);
    PostedRecords& p = Posted();
    EnterCriticalSection(&p.lock);
    auto it = p.live.find(record);
    // A record posted to the other worker must not run there as the wrong
    // kind (a request as a reply or the reverse).
    bool ours = it != p.live.end() && it->second == GetCurrentThreadId();
    if (ours) p.live.erase(it);
    LeaveCriticalSection(&p.lock);
    return ours ? record : nullptr;
}
