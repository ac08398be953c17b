// An owned run of bytes that travels by move: from the receiver to the
// worker, from the answer builder into the sender's queue. No copies, no
// exceptions: an allocation that fails gives an empty buffer the caller
// checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace kq {

class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept : m_bytes(std::move(other.m_bytes)), m_size(other.m_size) { other.m_size = 0; }
    Buffer& operator=(Buffer&& other) noexcept {
        m_bytes = std::move(other.m_bytes);
        m_size = other.m_size;
        other.m_size = 0;
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // size bytes, not cleared; false (and empty) when there is no memory.
    // A size of 0 succeeds and holds nothing.
    [[nodiscard]] bool Allocate(size_t size) {
        m_bytes.reset();
        m_size = 0;
        if (size == 0) return true;
        m_bytes.reset(new (std::nothrow) uint8_t[size]);
        if (!m_bytes) return false;
        m_size = size;
        return true;
    }
    // Keeps the first size bytes (no more than it holds).
    void Shrink(size_t size) {
        if (size < m_size) m_size = size;
    }

    uint8_t* Data() { return m_bytes.get(); }
    const uint8_t* Data() const { return m_bytes.get(); }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
};

}  // namespace kq
