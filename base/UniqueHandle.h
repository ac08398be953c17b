// The one owner of a system handle in this code: movable, not copyable,
// closed exactly once. It differs from its peers on purpose:
//  - from std::unique_ptr: the handle keeps its own type and its own rule of
//    what "no handle" is (null for most, INVALID_HANDLE_VALUE for files and
//    pipes, INVALID_SOCKET for sockets), so a failed CreateFile is never
//    taken for a handle to close;
//  - from the platform's smart handles: no implicit conversion back to the
//    raw value and no operator&; Get() and Put() say where it is lent out;
//  - Reset() tells whether the close succeeded, which some callers report,
//    and leaves the thread's last error as it found it, so a creator's
//    ERROR_ALREADY_EXISTS or ERROR_ACCESS_DENIED survives taking the handle.
// Every close call of the product code stands in one of the traits below
// (or in a trait of the same shape next to the one user of that kind).
#pragma once
#include <windows.h>

namespace kq {

// Kernel objects whose creators give null on failure: events, mutexes,
// mappings, threads, processes, jobs.
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return CloseHandle(h) != FALSE; }
};

// Files, pipes and the like, whose creators give INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(Type h) { return CloseHandle(h) != FALSE; }
};

struct LibraryTraits {
    using Type = HMODULE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return FreeLibrary(h) != FALSE; }
};

struct RegistryKeyTraits {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};

struct MappedViewTraits {
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static bool Close(Type view) { return UnmapViewOfFile(view) != FALSE; }
};

// Blocks the system allocates with LocalAlloc for its caller (security
// descriptors, FormatMessage texts).
struct LocalMemoryTraits {
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static bool Close(Type block) { return LocalFree(block) == nullptr; }
};

template <class Traits>
class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() noexcept : m_value(Traits::Invalid()) {}
    explicit UniqueHandle(Type value) noexcept : m_value(value) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_value(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Type Get() const noexcept { return m_value; }
    bool Valid() const noexcept { return m_value != Traits::Invalid(); }
    explicit operator bool() const noexcept { return Valid(); }

    // Closes what is held and takes value. True only when a handle was
    // held and its close succeeded. The field is cleared before the close,
    // so a second Reset never closes a value the system has meanwhile
    // given to some other object.
    bool Reset(Type value = Traits::Invalid()) noexcept {
        Type old = m_value;
        m_value = value;
        if (old == Traits::Invalid()) return false;
        const DWORD error = GetLastError();
        const bool closed = Traits::Close(old);
        SetLastError(error);
        return closed;
    }

    // Gives the handle up without closing it; the caller now owns it.
    [[nodiscard]] Type Release() noexcept {
        Type old = m_value;
        m_value = Traits::Invalid();
        return old;
    }

    // For a system call that writes a new handle through a pointer: what
    // was held is closed first.
    Type* Put() noexcept {
        Reset();
        return &m_value;
    }

private:
    Type m_value;
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueLibrary = UniqueHandle<LibraryTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
using UniqueMappedView = UniqueHandle<MappedViewTraits>;
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits>;

}  // namespace kq
