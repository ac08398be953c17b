/*
 * Makes or opens a named section and maps one writable view of it, keeping the outcome as the
 * object's state. The creator chooses the size, while an opener learns how much it may read by
 * walking the mapped pages with CommittedBytes. Both paths begin with Close, so an object can be
 * reused and holds at most one section.
 */
#include "SharedMemory.h"

size_t CommittedBytes(const void* start, size_t limit) {
    const char* at = static_cast<const char*>(start);
    size_t total = 0;
    void* allocation = nullptr;
    while (total < limit) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(at + total, &info, sizeof(info))) break;
        if (total == 0) allocation = info.AllocationBase;
        if (info.State != MEM_COMMIT || info.AllocationBase != allocation) break;
        // The region may begin before the address asked about.
        size_t skipped = size_t(at + total - static_cast<const char*>(info.BaseAddress));
        if (info.RegionSize <= skipped) break;
        // A region counts only from the address asked about: a start 100 bytes into a 4096-byte
        // region adds 3996.
        total += info.RegionSize - skipped;
    }
    return total < limit ? total : limit;
}

ObjectResult CSharedMemory::Create(LPSECURITY_ATTRIBUTES security, uint32_t size, const char* name) {
    Close();
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, size, name);
    // Read before another call can change it: creation also succeeds for an existing section, and
    // only this code tells the two apart.
    const DWORD error = GetLastError();
    m_mapping.Reset(mapping);
    if (!m_mapping) return m_state = OBJECT_NONE;
    if (error == ERROR_ALREADY_EXISTS) return m_state = OBJECT_EXISTED;
    m_view.Reset(MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, size));
    if (!m_view) return m_state = OBJECT_NO_VIEW;
    m_size = size;
    m_viewSize = size;
    return m_state = OBJECT_READY;
}

ObjectResult CSharedMemory::Open(const char* name, DWORD access, uint32_t viewHint) {
    Close();
    m_mapping.Reset(OpenFileMappingA(access, FALSE, name));
    if (!m_mapping) return m_state = OBJECT_NONE;
    // A view longer than the section fails at once, so the bounded map
    // doubles as the size test: only a section smaller than the bound is
    // then mapped whole.
    size_t mapped = viewHint && viewHint <= kMaxPeerView ? viewHint : 0;
    if (mapped) m_view.Reset(MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, mapped));
    if (!m_view) {
        mapped = kMaxPeerView;
        m_view.Reset(MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, mapped));
    }
    if (!m_view) {
        mapped = kMaxPeerView;
        // Length 0 maps the section to its end. The count below still stops there, because what
        // follows the view is not committed or belongs to another allocation.
        m_view.Reset(MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
    }
    if (!m_view) return m_state = OBJECT_NO_VIEW;
    m_viewSize = CommittedBytes(m_view.Get(), mapped);
    return m_state = OBJECT_READY;
}

void CSharedMemory::Close() {
    m_view.Reset();
    m_mapping.Reset();
    m_viewSize = 0;
}
