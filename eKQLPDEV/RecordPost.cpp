#include "RecordPost.h"

#include "Backoff.h"
#include "Lock.h"
#include "Request.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

namespace {

// Closed ids kept at most: a worker's id is closed once per device start, and
// an id the system has handed out anew since is no longer ours to refuse.
const size_t kClosedKept = 64;

struct PostedRecords {
    PostedRecords() {
        // Pushes below the bound then never allocate.
        closed.reserve(kClosedKept);
    }
    // Left undeleted: the map may be used by threads still ending at unload.
    kq::CLock lock;
    std::unordered_map<CRequest*, DWORD> live;  // record -> the thread it was posted to
    std::vector<DWORD> closed;                  // oldest first
};

PostedRecords& Posted() {
    static PostedRecords* p = new PostedRecords;
    return *p;
}

bool IsClosed(const PostedRecords& p, DWORD threadId) {
    return std::find(p.closed.begin(), p.closed.end(), threadId) != p.closed.end();
}

std::atomic<ThreadPoster> g_poster{nullptr};

}  // namespace

void SetThreadPoster(ThreadPoster poster) { g_poster = poster; }

BOOL PostToThread(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadPoster poster = g_poster;
    return poster ? poster(threadId, message, wParam, lParam) : PostThreadMessageA(threadId, message, wParam, lParam);
}

KqResult PostRecord(DWORD threadId, std::unique_ptr<CRequest>& owned) {
    CRequest* record = owned.get();
    if (!record) return KQ_FAILED;
    PostedRecords& p = Posted();
    {
        auto held = p.lock.Lock();
        if (IsClosed(p, threadId)) return KQ_FAILED;
        try {
            p.live[record] = threadId;
        } catch (...) {
            return KQ_FAILED;
        }
    }
    if (PostToThread(threadId, KQ_WM_REQUEST, reinterpret_cast<WPARAM>(record), 0)) {
        (void)owned.release();  // the target's now
        return KQ_DONE;
    }
    bool stillOurs;
    {
        auto held = p.lock.Lock();
        stillOurs = p.live.erase(record) != 0;
    }
    // Gone from the map: a forged message with this address reached the
    // target first, and the target adopted the record and will delete it;
    // or the target closed meanwhile and deleted it.
    if (stillOurs) return KQ_FAILED;
    (void)owned.release();
    return KQ_DONE;
}

KqResult PostRecordPatiently(DWORD threadId, std::unique_ptr<CRequest>& record, HANDLE stop, unsigned* refusals) {
    CBackoff pause(1, 100);
    for (;;) {
        if (PostRecord(threadId, record)) return KQ_DONE;
        {
            PostedRecords& p = Posted();
            auto held = p.lock.Lock();
            if (IsClosed(p, threadId)) return KQ_FAILED;
        }
        if (refusals) ++*refusals;
        if (!stop || WaitForSingleObject(stop, pause.Next()) != WAIT_TIMEOUT) return KQ_FAILED;
    }
}

std::unique_ptr<CRequest> AdoptPostedRecord(WPARAM wParam) {
    CRequest* record = reinterpret_cast<CRequest*>(wParam);
    PostedRecords& p = Posted();
    auto held = p.lock.Lock();
    auto it = p.live.find(record);
    // A record posted to the other worker must not run there as the wrong
    // kind (a request as a reply or the reverse).
    bool ours = it != p.live.end() && it->second == GetCurrentThreadId();
    if (!ours) return nullptr;
    p.live.erase(it);
    return std::unique_ptr<CRequest>(record);
}

void OpenRecordTarget(DWORD threadId) {
    PostedRecords& p = Posted();
    auto held = p.lock.Lock();
    p.closed.erase(std::remove(p.closed.begin(), p.closed.end(), threadId), p.closed.end());
}

unsigned CloseRecordTarget(DWORD threadId) {
    PostedRecords& p = Posted();
    auto held = p.lock.Lock();
    if (!IsClosed(p, threadId)) {
        if (p.closed.size() >= kClosedKept) p.closed.erase(p.closed.begin());
        p.closed.push_back(threadId);
    }
    unsigned reclaimed = 0;
    for (auto it = p.live.begin(); it != p.live.end();) {
        if (it->second != threadId) {
            ++it;
            continue;
        }
        // A record only frees its own buffers: no lock of ours is taken.
        std::unique_ptr<CRequest> taken(it->first);
        it = p.live.erase(it);
        ++reclaimed;
    }
    return reclaimed;
}

unsigned PostedRecordCount() {
    PostedRecords& p = Posted();
    auto held = p.lock.Lock();
    return static_cast<unsigned>(p.live.size());
}
