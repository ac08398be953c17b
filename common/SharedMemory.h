// A named file mapping on the paging file and its one view.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

class CSharedMemory {
public:
    enum : int { READY = 0, EXISTED = 1, NO_OBJECT = 2, NO_VIEW = 3 };

    CSharedMemory() = default;
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    int Create(LPSECURITY_ATTRIBUTES security, uint32_t size, const char* name);
    // access: the section rights to ask for (the mapped view is read/write).
    int Open(const char* name, DWORD access = FILE_MAP_WRITE);
    void Close();

    unsigned char* View() const { return static_cast<unsigned char*>(m_view); }
    uint32_t Size() const { return m_size; }
    // Bytes actually mapped from View() on, as the system reports them; an
    // opener bounds every header value by this.
    size_t ViewSize() const { return m_viewSize; }
    int State() const { return m_state; }

private:
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
    uint32_t m_size = 0;
    int m_state = NO_OBJECT;
    size_t m_viewSize = 0;
};
