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

}  // namespace kqclient
