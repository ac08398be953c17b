/*
 * Passes single records between processes through a shared mapping, with a mutex around the bytes
 * and an event that says a record is there. The owner creates the three objects and keeps them,
 * while RawSend opens them by name for each message, so Create has to come first. Both sides build
 * the names with ObjectName and use the same layout.
 */
#include "RawMailbox.h"

#include "TermServ.h"
#include "UniqueHandle.h"
#include "eKQModule.h"

#include <cstdlib>
#include <cstring>

namespace kqbench {

namespace {

// Header: record length at 0 (0: empty); the payload follows at 12, where a
// mailbox's first record would begin.
const uint32_t kPayloadOffset = 12;

// Mutexes, events and mappings share one namespace in Windows, so the part has to keep their names
// apart.
std::string ObjectName(const char* part, const std::string& name) {
    return std::string(SessionPrefix(1)) + part + name;
}

}  // namespace

bool RawMailboxOwner::Create(const std::string& name, uint32_t capacity) {
    m_capacity = capacity;
    m_mutex.Reset(CreateMutexA(nullptr, FALSE, ObjectName(ekq::kMutexPrefix, name).c_str()));
    // Manual reset: the event stays set until Take clears it under the mutex.
    m_event.Reset(CreateEventA(nullptr, TRUE, FALSE, ObjectName(ekq::kEventPrefix, name).c_str()));
    m_mapping.Reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, capacity + kPayloadOffset,
                                       ObjectName("", name).c_str()));
    if (!m_mutex || !m_event || !m_mapping) return false;
    m_view.Reset(MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!m_view) return false;
    std::memset(m_view.Get(), 0, kPayloadOffset);
    return true;
}

int RawMailboxOwner::Take(unsigned char** out) {
    *out = nullptr;
    HANDLE waits[1] = {m_event.Get()};
    // The event is awaited without holding the mutex; otherwise no sender could get in to write.
    if (WaitForMultipleObjects(1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD w = WaitForSingleObject(m_mutex.Get(), INFINITE);
    // An abandoned mutex belongs to the waiter all the same, so the work goes on and the mutex is
    // released below.
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return -1;
    unsigned char* view = static_cast<unsigned char*>(m_view.Get());
    uint32_t length = ekq::GetU32(view);
    // Keeps the copy inside the mapping: with a capacity of 100, a stored length of 250 is cut to
    // 100.
    if (length > m_capacity) length = m_capacity;
    // At least one byte is requested, so null means failure even for an empty record. The caller
    // releases the block with free.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    if (buffer) std::memcpy(buffer, view + kPayloadOffset, length);
    // The record is dropped even when the allocation failed. Length and event are cleared before
    // the mutex is released, so the signal of a following send is not wiped out.
    ekq::PutU32(view, 0);
    ResetEvent(m_event.Get());
    ReleaseMutex(m_mutex.Get());
    if (!buffer) return -1;
    *out = buffer;
    return static_cast<int>(length);
}

bool RawSend(const std::string& name, const void* data, uint32_t length) {
    kq::UniqueKernelHandle mutex(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ObjectName(ekq::kMutexPrefix, name).c_str()));
    if (!mutex) return false;
    bool ok = false;
    kq::UniqueKernelHandle event(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, TRUE, ObjectName(ekq::kEventPrefix, name).c_str()));
    kq::UniqueKernelHandle mapping(
        OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, ObjectName("", name).c_str()));
    kq::UniqueMappedView view(mapping ? MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr);
    if (event && view) {
        DWORD w = WaitForSingleObject(mutex.Get(), INFINITE);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            unsigned char* bytes = static_cast<unsigned char*>(view.Get());
            // There is room for one record, so a send before the previous Take replaces what is
            // there. The event is set while the mutex is held; a woken Take waits until the
            // release and sees the whole record.
            ekq::PutU32(bytes, length);
            std::memcpy(bytes + kPayloadOffset, data, length);
            SetEvent(event.Get());
            ReleaseMutex(mutex.Get());
            ok = true;
        }
    }
    return ok;
}

}  // namespace kqbench
