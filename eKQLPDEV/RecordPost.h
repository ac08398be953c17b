// Hands a CRequest to a worker thread as message 0x402. Any process on the
// desktop can post thread messages, so a worker adopts only records that
// this library posted to that very thread and has not yet handed out.
#pragma once
#include "KqResult.h"

#include <windows.h>

#include <memory>

class CRequest;

// Every thread message of this library goes out through the poster. On
// Windows a thread's queue holds at most 10,000 posted messages, and the
// post then fails; Wine has no such limit, so tests put in a poster that
// fails. Null puts PostThreadMessageA back.
typedef BOOL(WINAPI* ThreadPoster)(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void SetThreadPoster(ThreadPoster poster);
BOOL PostToThread(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Posts the record; KQ_DONE when it now belongs to the target thread (record
// is then empty). KQ_FAILED at once for a target that has closed (below).
KqResult PostRecord(DWORD threadId, std::unique_ptr<CRequest>& record);
// Posts the record, pausing 1 ms, then twice as long each time up to 100 ms,
// while the target refuses it, until stop (a manual-reset event) is set.
// *refusals (may be null) counts the refused attempts. KQ_FAILED when stopped
// (at once, after one refusal, for a null stop) or when the target has
// closed: the record is still the caller's.
KqResult PostRecordPatiently(DWORD threadId, std::unique_ptr<CRequest>& record, HANDLE stop, unsigned* refusals);
// The record posted as wParam to the calling thread, now owned by it; null
// for a value this library did not post to this thread (or already handed out).
std::unique_ptr<CRequest> AdoptPostedRecord(WPARAM wParam);

// A worker that takes records opens its thread as a target once its queue
// exists, and closes it as it ends: the records posted to it that it never
// took are deleted then, and posts to that thread id fail from then on, for
// the id may come to another thread of the process, which would take them
// and never free them. Opening the id again (a new worker that was given
// it) undoes the close.
void OpenRecordTarget(DWORD threadId);
// The number of records it deleted.
unsigned CloseRecordTarget(DWORD threadId);
// Records posted and not yet adopted or reclaimed, for tests.
unsigned PostedRecordCount();
