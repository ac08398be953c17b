#include "RawMailbox.h"

#include "TermServ.h"

#include <cstdlib>
#include <cstring>

namespace kqbench {

namespace {

// Header: record length at 0 (0: empty); the payload follows at 12, where a
// mailbox's first record would begin.
const uint32_t kPayloadOffset = 12;

std::string ObjectName(const char* part, const std::string& name) {
    return std::string(SessionPrefix(1)) + part + name;
}

}  // namespace

RawMailboxOwner::~RawMailboxOwner() {
    if (m_view) UnmapViewOfFile(m_view);
    if (m_mapping) CloseHandle(m_mapping);
    if (m_event) CloseHandle(m_event);
    if (m_mutex) CloseHandle(m_mutex);
}

bool RawMailboxOwner::Create(const std::string& name, uint32_t capacity) {
    m_capacity = capacity;
    m_mutex = CreateMutexA(nullptr, FALSE, ObjectName("Mutex_", name).c_str());
    m_event = CreateEventA(nullptr, TRUE, FALSE, ObjectName("Event_", name).c_str());
    m_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, capacity + kPayloadOffset,
                                   ObjectName("", name).c_str());
    if (!m_mutex || !m_event || !m_mapping) return false;
    m_view = static_cast<unsigned char*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!m_view) return false;
    std::memset(m_view, 0, kPayloadOffset);
    return true;
}

int RawMailboxOwner::Take(unsigned char** out) {
    *out = nullptr;
    HANDLE waits[1] = {m_event};
    if (WaitForMultipleObjects(1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD w = WaitForSingleObject(m_mutex, INFINITE);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return -1;
    uint32_t length;
    std::memcpy(&length, m_view, 4);
    if (length > m_capacity) length = m_capacity;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    if (buffer) std::memcpy(buffer, m_view + kPayloadOffset, length);
    std::memset(m_view, 0, 4);
    ResetEvent(m_event);
    ReleaseMutex(m_mutex);
    if (!buffer) return -1;
    *out = buffer;
    return static_cast<int>(length);
}

bool RawSend(const std::string& name, const void* data, uint32_t length) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ObjectName("Mutex_", name).c_str());
    if (!mutex) return false;
    bool ok = false;
    HANDLE event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, TRUE, ObjectName("Event_", name).c_str());
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, ObjectName("", name).c_str());
    unsigned char* view =
        mapping ? static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (event && view) {
        DWORD w = WaitForSingleObject(mutex, INFINITE);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            std::memcpy(view, &length, 4);
            std::memcpy(view + kPayloadOffset, data, length);
            SetEvent(event);
            ReleaseMutex(mutex);
            ok = true;
        }
    }
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    if (event) CloseHandle(event);
    CloseHandle(mutex);
    return ok;
}

}  // namespace kqbench
