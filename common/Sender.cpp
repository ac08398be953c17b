#include "Sender.h"

#include <cstdlib>
#include <cstring>

#include "Mailbox.h"

namespace {
const char kReceiverPrefix[] = "KQReceiver@";
const DWORD kFullRetryMs = 20;
const DWORD kIdleWaitMs = 1000;
}  // namespace

CSender::~CSender() { Stop(false); }

int CSender::Start(SenderCallback callback, void* context) {
    if (m_wake.Create(nullptr, FALSE, FALSE, nullptr) == 2) return -98;
    m_callback = callback;
    m_context = context;
    m_stop = false;
    m_thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    if (!m_thread) return -98;
    return 0;
}

int CSender::Enqueue(const char* destName, const void* message, uint32_t length) {
    if (!destName || (length && !message)) return -99;
    void* copy = malloc(length ? length : 1);
    if (!copy) return -99;
    size_t n = strlen(destName);
    char* name = static_cast<char*>(malloc(n + 1));
    if (!name) {
        free(copy);
        return -99;
    }
    if (length) memcpy(copy, message, length);
    memcpy(name, destName, n + 1);
    {
        CCriticalSectionLock lock(&m_lock, true);
        if (!m_queue.Push(Entry{name, copy, length})) {
            free(name);
            free(copy);
            return -99;
        }
    }
    m_wake.Set();
    return 0;
}

bool CSender::IsEmpty() {
    CCriticalSectionLock lock(&m_lock, true);
    return m_queue.Empty();
}

DWORD WINAPI CSender::ThreadMain(void* self) {
    static_cast<CSender*>(self)->Run();
    return 0;
}

void CSender::Run() {
    for (;;) {
        if (m_stop && (!m_drain || IsEmpty())) break;
        if (IsEmpty()) {
            WaitForSingleObject(m_wake.Handle(), kIdleWaitMs);
            continue;
        }
        Attempt();
    }
}

void CSender::Attempt() {
    // Declared first so that it closes after the lock is released.
    CMailbox destination;
    CCriticalSectionLock lock(&m_lock, true);
    Entry* e = m_queue.Front();
    if (!e) return;

    int32_t status = -1;
    char base[128];
    size_t n = strlen(e->destName);
    if (n + sizeof(kReceiverPrefix) > sizeof(base)) {
        status = DELIVERY_NO_MAILBOX;  // no mailbox can have such a name
    } else {
        memcpy(base, kReceiverPrefix, sizeof(kReceiverPrefix) - 1);
        memcpy(base + sizeof(kReceiverPrefix) - 1, e->destName, n + 1);
        int r = destination.Open(base, 1);
        if (r == MAILBOX_NOT_FOUND) {
            status = DELIVERY_NO_MAILBOX;
        } else if (r == MAILBOX_OBJECT_FAILED) {
            status = DELIVERY_CANNOT_OPEN;
        } else if (r != MAILBOX_OK) {
            status = DELIVERY_OTHER;
        } else {
            int w = destination.Write(e->message, e->length);
            if (w == MAILBOX_OK)
                status = DELIVERY_OK;
            else if (w == MAILBOX_TOO_LONG)
                status = DELIVERY_TOO_LONG;
            else if (w == MAILBOX_FULL)
                Sleep(kFullRetryMs);  // stays at the front for the next pass
            else
                status = DELIVERY_OTHER;
        }
    }
    if (status < 0) return;

    // The callback may Enqueue (the section admits its owner again); the
    // entry is still the front, new ones go behind it.
    if (m_callback) {
        DeliveryReport report{status, e->destName, e->message, e->length};
        m_callback(0, &report, m_context);
    }
    free(e->destName);
    free(e->message);
    m_queue.PopFront();
}

void CSender::Stop(bool drain) {
    m_drain = drain;
    if (m_thread) {
        m_stop = true;
        m_wake.Set();
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    {
        CCriticalSectionLock lock(&m_lock, true);
        while (Entry* e = m_queue.Front()) {
            free(e->destName);
            free(e->message);
            m_queue.PopFront();
        }
    }
    m_callback = nullptr;
}
