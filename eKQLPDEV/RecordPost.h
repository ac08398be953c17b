// Hands a CRequest to a worker thread as message 0x402. Any process on the
// desktop can post thread messages, so a worker adopts only pointers that
// this library posted and has not yet handed out.
#pragma once
#include <windows.h>

class CRequest;

// Posts the record; on success it belongs to the target thread.
bool PostRecord(DWORD threadId, CRequest* record);
// The record posted as wParam, now owned by the caller; null for a value
// this library did not post (or already handed out).
CRequest* AdoptPostedRecord(WPARAM wParam);
