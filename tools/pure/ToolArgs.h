// What the command-line tools share in reading their arguments: the outcome
// of a parse, the two-line usage error and ranges in help texts. The parse
// itself, with CLI11, is in ToolParse.h.
#pragma once
#include <cstdint>
#include <string>

namespace kq {

struct ParseOutcome {
    enum Kind { Run, Help, Version, Usage } kind = Run;
    // Help and Version: what to print. Usage: the error, one line.
    std::string text;
    // Usage: the help command that explains the mistake.
    std::string hint;
};

// "1 to 64", as help texts and errors give a range.
std::string Range(uint64_t low, uint64_t high);

// The error, and "PROGRAM [SUB] --help" as the place to look.
ParseOutcome UsageError(const std::string& program, const std::string& text, const std::string& sub);

}  // namespace kq
