#include "RecordPost.h"

#include "Request.h"

#include <unordered_set>

namespace {

struct PostedRecords {
    PostedRecords() { InitializeCriticalSection(&lock); }
    // Left undeleted: the set may be used by threads still ending at unload.
    CRITICAL_SECTION lock;
    std::unordered_set<CRequest*> live;
};

PostedRecords& Posted() {
    static PostedRecords* p = new PostedRecords;
    return *p;
}

} // namespace

bool PostRecord(DWORD threadId, CRequest* record) {
    if (!record) return false;
    PostedRecords& p = Posted();
    EnterCriticalSection(&p.lock);
    bool inserted = true;
    try {
        p.live.insert(record);
    } catch (...) {
        inserted = false;
    }
    LeaveCriticalSection(&p.lock);
    if (!inserted) return false;
    if (PostThreadMessageA(threadId, KQ_WM_REQUEST, reinterpret_cast<WPARAM>(record), 0)) return true;
    EnterCriticalSection(&p.lock);
    p.live.erase(record);
    LeaveCriticalSection(&p.lock);
    return false;
}

CRequest* AdoptPostedRecord(WPARAM wParam) {
    CRequest* record = reinterpret_cast<CRequest*>(wParam);
    PostedRecords& p = Posted();
    EnterCriticalSection(&p.lock);
    bool found = p.live.erase(record) != 0;
    LeaveCriticalSection(&p.lock);
    return found ? record : nullptr;
}
