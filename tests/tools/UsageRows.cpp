/*
 * Starts the tool afresh for each table row and holds its exit code and one line of output against
 * that row.
 */
#include "UsageRows.h"

#include "ProgramRun.h"

#include <gtest/gtest.h>

namespace kqtest {

void ExpectUsageRows(const char* program, const std::vector<UsageRow>& rows) {
    for (const UsageRow& row : rows) {
        SCOPED_TRACE(row.args.substr(0, 80));
        ProgramRun r = RunProgram(program, row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
        std::string first = ProgramRun::FirstLine(row.stream == Out ? r.out : r.err);
        // Cutting the line to the expected length makes this a prefix test, so an empty firstLine
        // matches whatever was printed.
        EXPECT_EQ(first.substr(0, row.firstLine.size()), row.firstLine) << r.out << r.err;
        if (!row.contains.empty()) {
            EXPECT_NE(first.find(row.contains), std::string::npos) << first;
        }
    }
}

}  // namespace kqtest
