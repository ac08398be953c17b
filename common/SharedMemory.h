// A named file mapping on the paging file and its one view.
#pragma once
#include "ObjectResult.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Bytes from start on that are committed memory of start's allocation, at
// most limit. A peer may make its section with SEC_RESERVE and commit little
// or nothing: only committed pages can be read without a fault.
size_t CommittedBytes(const void* start, size_t limit);

class CSharedMemory {
public:
    // The most of a peer's section that is ever mapped: a whole huge section
    // would take a 32-bit host's address space. Far above any mailbox the
    // device writes into (its largest answer is 16 MiB and a little).
    static constexpr uint32_t kMaxPeerView = 64u * 1024u * 1024u;

    CSharedMemory() = default;
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    ObjectResult Create(LPSECURITY_ATTRIBUTES security, uint32_t size, const char* name);
    // access: the section rights to ask for (the mapped view is read/write).
    // The view is viewHint bytes when that much can be mapped (the size seen
    // last time), else the section up to kMaxPeerView.
    ObjectResult Open(const char* name, DWORD access = FILE_MAP_WRITE, uint32_t viewHint = 0);
    void Close();

    unsigned char* View() const { return static_cast<unsigned char*>(m_view.Get()); }
    uint32_t Size() const { return m_size; }
    // Committed bytes from View() on, within what was mapped; an opener
    // bounds every header value by this.
    size_t ViewSize() const { return m_viewSize; }
    ObjectResult State() const { return m_state; }

private:
    kq::UniqueKernelHandle m_mapping;
    kq::UniqueMappedView m_view;
    uint32_t m_size = 0;
    ObjectResult m_state = OBJECT_NONE;
    size_t m_viewSize = 0;
};
