// Trace texts with their library's tag put in front at compile time, so a
// tag is written once, where its texts are defined, and each text still
// stands whole in the code that defines it.
#pragma once
#include <cstddef>

namespace kq::text {

template <size_t N>
struct TaggedText {
    char chars[N];
    size_t tagLength;
    // The whole text, tag first: what is traced.
    constexpr operator const char*() const { return chars; }
    // The text without its tag, for readers that look for it in a line.
    constexpr const char* Untagged() const { return chars + tagLength; }
};

template <size_t T, size_t N>
constexpr TaggedText<T + N - 1> Tag(const char (&tag)[T], const char (&text)[N]) {
    TaggedText<T + N - 1> out{};
    for (size_t i = 0; i + 1 < T; ++i) out.chars[i] = tag[i];
    for (size_t i = 0; i < N; ++i) out.chars[T - 1 + i] = text[i];
    out.tagLength = T - 1;
    return out;
}

}  // namespace kq::text
