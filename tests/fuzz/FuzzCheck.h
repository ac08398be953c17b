// The fuzz targets' one assertion: a broken invariant names itself and
// aborts, which libFuzzer and the replay program both report as a crash.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::fflush(stderr);                                                              \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

#include <cstddef>
#include <cstdint>

// Reads the fuzz input front to back; past its end every read yields zero,
// so any input is a complete script.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_pos < m_size ? m_size - m_pos : 0; }
    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
    // Up to n bytes of the rest, as a pointer into the input.
    const uint8_t* Take(size_t n, size_t* got) {
        *got = n < Left() ? n : Left();
        const uint8_t* p = m_data + (m_pos < m_size ? m_pos : m_size);
        m_pos += *got;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
