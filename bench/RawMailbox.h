// The bare mechanism under the communicator, for the benchmark's floor: a
// named mutex, event and mapping per mailbox, opened, used and closed again
// for every message, as the sender does. One record at a time, no ring.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace kqbench {

class RawMailboxOwner {
public:
    RawMailboxOwner() = default;
    RawMailboxOwner(const RawMailboxOwner&) = delete;
    RawMailboxOwner& operator=(const RawMailboxOwner&) = delete;

    bool Create(const std::string& name, uint32_t capacity);
    // Waits for a record and copies it into a new heap block (the caller's).
    // Returns its length, or -1 on failure.
    int Take(unsigned char** out);

private:
    kq::UniqueKernelHandle m_mutex;
    kq::UniqueKernelHandle m_event;
    kq::UniqueKernelHandle m_mapping;
    kq::UniqueMappedView m_view;
    uint32_t m_capacity = 0;
};

// Opens the mailbox's three objects, maps the view, takes the mutex, copies
// the record in, sets the event and closes everything. False on any failure.
bool RawSend(const std::string& name, const void* data, uint32_t length);

}  // namespace kqbench
