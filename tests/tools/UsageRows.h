// A tool run as a user runs it, row by row: its arguments, the exit code and
// the start of the first line it prints on the stream the row names.
#pragma once
#include <string>
#include <vector>

namespace kqtest {

enum UsageStream { Out, Err };

struct UsageRow {
    std::string args;
    int exitCode;
    UsageStream stream;
    std::string firstLine;  // the line starts with this
    std::string contains{};  // and holds this further on, when not empty
};

// Runs program (from the build's bin folder) once per row; every row is
// checked, a failing one does not hide the others.
void ExpectUsageRows(const char* program, const std::vector<UsageRow>& rows);

}  // namespace kqtest
