#include "SharedMemory.h"

namespace {
size_t MappedBytes(const void* view) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(view, &info, sizeof(info))) return 0;
    // The view starts at the region's base; what is mapped beyond it is ours.
    const char* base = static_cast<const char*>(info.BaseAddress);
    return info.RegionSize - size_t(static_cast<const char*>(view) - base);
}
}  // namespace

int CSharedMemory::Create(LPSECURITY_ATTRIBUTES security, uint32_t size, const char* name) {
    m_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, size, name);
    if (!m_mapping) return m_state = NO_OBJECT;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return m_state = EXISTED;
    m_view = MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, size);
    if (!m_view) return m_state = NO_VIEW;
    m_size = size;
    m_viewSize = size;
    return m_state = READY;
}

int CSharedMemory::Open(const char* name, DWORD access) {
    m_mapping = OpenFileMappingA(access, FALSE, name);
    if (!m_mapping) return m_state = NO_OBJECT;
    m_view = MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!m_view) return m_state = NO_VIEW;
    m_viewSize = MappedBytes(m_view);
    return m_state = READY;
}

void CSharedMemory::Close() {
    if (m_view) {
        UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    if (m_mapping) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }
}
