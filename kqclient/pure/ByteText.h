// Bytes shown to a person or a program: hex, and a printable rendering that
// never looks like an escape sequence. No system calls.
#pragma once
#include <string>
#include <vector>

namespace kqclient {

// "1b40ff": two lower-case digits a byte, nothing between.
std::string HexString(const std::string& bytes);

// Rows of 16 bytes: "0000  1b 40 48 65 ...  |.@He|". Outside the printable
// ASCII range a byte shows as '.' in the right column; its value stands in
// the hex column beside it.
std::vector<std::string> HexDump(const std::string& bytes);

// The bytes as a text line when they are one: no control characters, and
// NULs only as terminators at the end (dropped). Bytes of 0x80 and above
// pass as they stand (text in the ANSI code page).
bool AsText(const std::string& bytes, std::string* text);

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(const std::string& bytes);

// Text a provider answered, as UTF-8: the IPP provider answers in UTF-8,
// others (the simulated one) in the ANSI code page, which toUtf8 converts.
// Bytes that are well-formed UTF-8 are taken as such.
std::string ReplyToUtf8(const std::string& bytes, std::string (*ansiToUtf8)(const std::string&));

}  // namespace kqclient
