// Trace calls whose format texts are checked against their arguments when
// the call is compiled: a conversion and an argument that do not fit, or a
// count that differs, is a compile error, so no call site casts for the
// trace's sake. The grammar is the trace library's own: '%', an optional
// 'l', then d, u, x or s; "%%" is a percent sign; anything else is text and
// takes no argument.
//
//   KQTRACE(KQ_CAT_LIB, kRequestRefused, name, packetId);
//
// The text must be a constant: a literal or a constexpr text of a texts header.
// Every line carries its file and line.
#pragma once
#include "eKQUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace kq::trace {

enum class Conv { Int, LongInt, Unsigned, LongUnsigned, String, Bad };

// The conversions of a format, as the trace library reads them.
constexpr size_t ConversionCount(const char* f) {
    size_t n = 0;
    for (; *f; ++f) {
        if (*f != '%') continue;
        const char* c = f[1] == 'l' ? f + 2 : f + 1;
        if (*c == 'd' || *c == 'u' || *c == 'x' || *c == 's') {
            ++n;
            f = c;
        } else if (*c == '%' && c == f + 1) {
            f = c;
        }
    }
    return n;
}

constexpr Conv NthConversion(const char* f, size_t index) {
    for (; *f; ++f) {
        if (*f != '%') continue;
        const bool isLong = f[1] == 'l';
        const char* c = isLong ? f + 2 : f + 1;
        Conv kind = Conv::Bad;
        switch (*c) {
        case 'd': kind = isLong ? Conv::LongInt : Conv::Int; break;
        case 'u':
        case 'x': kind = isLong ? Conv::LongUnsigned : Conv::Unsigned; break;
        case 's': kind = isLong ? Conv::Bad : Conv::String; break;
        case '%':
            if (!isLong) f = c;
            continue;
        default: continue;
        }
        if (index == 0) return kind;
        --index;
        f = c;
    }
    return Conv::Bad;
}

template <class T>
constexpr bool kIsWord = (std::is_integral_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool> && sizeof(T) <= 4;

template <class T>
constexpr bool Fits(Conv c) {
    switch (c) {
    case Conv::Int:
    case Conv::LongInt:
    case Conv::LongUnsigned: return kIsWord<T>;
    // An address in a hex conversion is the one pointer a text may show.
    case Conv::Unsigned: return kIsWord<T> || (std::is_pointer_v<T> && sizeof(T) <= 4);
    case Conv::String:
        return std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_same_v<T, std::string>;
    case Conv::Bad: return false;
    }
    return false;
}

template <class... Args, size_t... I>
constexpr bool MatchesText(const char* text, std::index_sequence<I...>) {
    return ConversionCount(text) == sizeof...(Args) && (Fits<Args>(NthConversion(text, I)) && ...);
}

template <class Text, class... Args, size_t... I>
constexpr bool Matches(std::index_sequence<I...> seq) {
    return MatchesText<Args...>(Text::Get(), seq);
}

// An enum as the integer it stands for; an integer as it is.
template <class T>
constexpr auto WordOf(const T& v) {
    if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(v);
    else
        return v;
}

// An argument as the library's varargs read it for its conversion.
template <Conv C, class T>
auto Pass(const T& v) {
    if constexpr (C == Conv::String) {
        if constexpr (std::is_same_v<T, std::string>)
            return v.c_str();
        else
            return static_cast<const char*>(v);
    } else if constexpr (std::is_pointer_v<std::decay_t<T>>) {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(static_cast<std::decay_t<T>>(v)));
    } else {
        const auto w = WordOf(v);
        if constexpr (C == Conv::Int) return static_cast<int>(w);
        else if constexpr (C == Conv::LongInt) return static_cast<long>(w);
        else if constexpr (C == Conv::Unsigned) return static_cast<unsigned>(w);
        else return static_cast<unsigned long>(w);
    }
}

template <class Text, class... Args, size_t... I>
int Emit(unsigned category, const char* file, int line, std::index_sequence<I...>, const Args&... args) {
    return ::KqTrace_M(category, file, line, Text::Get(), Pass<NthConversion(Text::Get(), I)>(args)...);
}

template <class Text, class... Args>
int Call(unsigned category, const char* file, int line, const Args&... args) {
    using Seq = std::index_sequence_for<Args...>;
    static_assert(Matches<Text, std::decay_t<Args>...>(Seq{}),
                  "trace text and arguments disagree: each %d %u %x %ld %lu takes a 32-bit integer or enum, %x "
                  "also a pointer, %s a char pointer or std::string, and there is one argument per conversion");
    return Emit<Text>(category, file, line, Seq{}, args...);
}

// Reached only when a row's text disagrees with its arguments; not being
// constexpr, it stops the compilation of a constexpr row. (Rows are
// constexpr; a row made at run time is not checked.)
inline void RowTextDisagreesWithItsArguments() {}

// A text that a table row chooses at run time, checked where the table is
// compiled: the row names its arguments' types, and a constexpr row whose
// text does not fit them does not compile.
template <class... Args>
class RowText {
public:
    constexpr RowText(const char* text) : m_text(text) {  // NOLINT: rows are written as texts
        if (!MatchesText<Args...>(text, std::index_sequence_for<Args...>{})) RowTextDisagreesWithItsArguments();
    }
    // A texts header's tagged text, which turns into its characters.
    template <class Text, class = std::enable_if_t<std::is_convertible_v<const Text&, const char*>>>
    constexpr RowText(const Text& text) : RowText(static_cast<const char*>(text)) {}  // NOLINT
    const char* Get() const { return m_text; }

private:
    const char* m_text;
};

template <class Arg>
auto PassRow(const Arg& v) {
    if constexpr (std::is_same_v<Arg, std::string>)
        return v.c_str();
    else if constexpr (std::is_enum_v<Arg>)
        return WordOf(v);
    else
        return v;
}

template <class... Args, class... Given>
int CallRow(unsigned category, const char* file, int line, const RowText<Args...>& text, const Given&... given) {
    static_assert(sizeof...(Args) == sizeof...(Given) && (std::is_same_v<Args, std::decay_t<Given>> && ...),
                  "a row's trace text takes exactly the argument types its row names");
    return ::KqTrace_M(category, file, line, text.Get(), PassRow<Args>(given)...);
}

}  // namespace kq::trace

// The text is taken into a local type, so that its conversions are known
// while the call is compiled.
#define KQTRACE(cat, text, ...)                                                      \
    do {                                                                             \
        struct KqTraceText_ {                                                        \
            static constexpr const char* Get() { return (text); }                    \
        };                                                                           \
        ::kq::trace::Call<KqTraceText_>((cat), __FILE__, __LINE__, ##__VA_ARGS__);   \
    } while (0)

// A text out of a table row (kq::trace::RowText), checked where the row is.
#define KQTRACE_ROW(cat, row, ...) ::kq::trace::CallRow((cat), __FILE__, __LINE__, (row), ##__VA_ARGS__)

#define KQDUMP(cat, data, len) KqDump((cat), __FILE__, __LINE__, (data), static_cast<unsigned>(len))
