/*
 * Plays both ends of a bare mailbox round trip. In each role ReadLoop runs on its own thread,
 * takes records from the process's mailbox and posts them as thread messages: to AnswerLoop in the
 * echo, to the main thread in the client. The posted buffer then belongs to the receiving thread,
 * which frees it. The target's message queue must exist before the reader starts, since a post to
 * a thread without one fails and the record is dropped.
 */
#include "FloorPeer.h"

#include "Backoff.h"
#include "BenchClock.h"
#include "ChildProcess.h"
#include "RawMailbox.h"
#include "UniqueHandle.h"
#include "eKQModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kqbench {

namespace {

const UINT kHandOff = WM_APP + 1;
const uint32_t kCapacity = 4096;
const size_t kNameField = ekq::kCommNameField;  // the requester's mailbox name leads each request

std::string MailboxName(const std::string& peer) { return "KBF@" + peer; }

// Used by ReadLoop until the process ends, so both roles keep it static.
struct Reader {
    RawMailboxOwner* mailbox;
    DWORD target;
};

// Takes each record and hands it to the target thread.
DWORD WINAPI ReadLoop(void* p) {
    Reader* r = static_cast<Reader*>(p);
    for (CBackoff backoff(1, 10);;) {
        unsigned char* buffer = nullptr;
        int length = r->mailbox->Take(&buffer);
        // A negative length means that there is nothing to hand on; the pause keeps this loop from
        // spinning.
        if (length < 0) {
            Sleep(backoff.Next());
            continue;
        }
        backoff.Reset();
        if (!PostThreadMessageA(r->target, kHandOff, reinterpret_cast<WPARAM>(buffer), static_cast<LPARAM>(length)))
            std::free(buffer);
    }
}

void MakeQueue() {
    MSG msg;
    // Called for its side effect: it gives the calling thread a message queue. PM_NOREMOVE leaves
    // in place whatever is there.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool StartReader(Reader* reader) {
    // Runs to the end of the process.
    return kq::UniqueKernelHandle(CreateThread(nullptr, 0, ReadLoop, reader, 0, nullptr)).Valid();
}

struct Echo {
    uint32_t answerBytes;
    kq::UniqueKernelHandle queueReady;
};

DWORD WINAPI AnswerLoop(void* p) {
    Echo* echo = static_cast<Echo*>(p);
    MakeQueue();
    SetEvent(echo->queueReady.Get());
    std::vector<unsigned char> answer(echo->answerBytes, 0x5A);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != kHandOff) continue;
        unsigned char* request = reinterpret_cast<unsigned char*>(msg.wParam);
        size_t length = static_cast<size_t>(msg.lParam);
        if (length >= kNameField) {
            // One byte more than the field, so the name is terminated even if it fills the field.
            // A client with process id 1234 sends "c1234", and the answer goes to "KBF@c1234", the
            // mailbox it made under that name.
            char name[kNameField + 1] = {};
            std::memcpy(name, request, kNameField);
            RawSend(MailboxName(name), answer.data(), static_cast<uint32_t>(answer.size()));
        }
        std::free(request);
    }
    return 0;
}

}  // namespace

int RunFloorEcho(const PeerOptions& peer) {
    static Echo echo{peer.bytes, kq::UniqueKernelHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr))};
    static RawMailboxOwner mailbox;
    if (!mailbox.Create(MailboxName(peer.name), kCapacity)) {
        Reply("error mailbox not created");
        return 1;
    }
    DWORD answerThread = 0;
    if (!kq::UniqueKernelHandle(CreateThread(nullptr, 0, AnswerLoop, &echo, 0, &answerThread))) return 1;
    WaitForSingleObject(echo.queueReady.Get(), INFINITE);
    static Reader reader{&mailbox, answerThread};
    if (!StartReader(&reader)) return 1;
    Reply("ready");
    ServeLines([](const std::string&) { return std::string("error the echo takes no commands"); });
    // The reader loops for ever, so the process ends without waiting for it.
    ExitProcess(0);
}

int RunFloorClient(const PeerOptions& peer) {
    const std::string echoMailbox = MailboxName(peer.name);
    const size_t requestBytes = peer.bytes;
    char own[kNameField];
    std::snprintf(own, sizeof own, "c%lu", GetCurrentProcessId());
    static RawMailboxOwner mailbox;
    if (!mailbox.Create(MailboxName(own), kCapacity)) {
        Reply("error mailbox not created");
        return 1;
    }
    MakeQueue();
    static Reader reader{&mailbox, GetCurrentThreadId()};
    if (!StartReader(&reader)) return 1;

    // At least as long as the name field, or the echo would drop the request unanswered.
    std::vector<unsigned char> request(requestBytes < kNameField ? kNameField : requestBytes, 0);
    std::memcpy(request.data(), own, std::strlen(own) + 1);
    Reply("ready");
    ServeLines([&](const std::string& line) -> std::string {
        unsigned long n = 0;
        char mark[32] = {};
        if (std::sscanf(line.c_str(), "run %lu mark %31s", &n, mark) < 1) return "error unknown command " + line;
        return TimedRun(n, [&](unsigned long) -> std::string {
            if (!RawSend(echoMailbox, request.data(), static_cast<uint32_t>(request.size())))
                return "error send failed";
            MSG msg;
            bool got = false;
            while (!got && GetMessageA(&msg, nullptr, 0, 0) > 0) {
                if (msg.message != kHandOff) continue;
                // The content is not looked at: the next record handed over after the send counts
                // as the answer.
                std::free(reinterpret_cast<void*>(msg.wParam));
                got = true;
            }
            return got ? std::string() : "error no answer";
        }, nullptr, mark);
    });
    ExitProcess(0);
}

}  // namespace kqbench
