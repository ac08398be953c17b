// The trace library's file sink, used from many threads at once.
#include "eKQUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string TempPath() {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // The process id keeps test processes that run at the same time from sharing a file.
    return std::string(dir) + "kqsink_" + std::to_string(GetCurrentProcessId()) + ".log";
}

TEST(TraceSink, LinesFromManyThreadsAreAllKeptWhole) {
    const std::string path = TempPath();
    DeleteFileA(path.c_str());
    SetEnvironmentVariableA("EKQ_TRACE_FILE", path.c_str());
    // 801 joins the bit 0x800 of the thread lines with the bit 1 of the dump, and leaves out 0x80,
    // used by the masked call below.
    SetEnvironmentVariableA("EKQ_TRACE_MASK", "801");
    const int threads = 8, lines = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < lines; ++i) KqTrace_M(0x800, __FILE__, __LINE__, "thread %d line %d end", t, i);
        });
    for (std::thread& th : pool) th.join();
    // Filtered out by the mask.
    KqTrace_M(0x80, __FILE__, __LINE__, "masked");
    KqDump(1, __FILE__, __LINE__, "AB", 2);

    // The file is read while this process still runs, so the lines must have reached it without
    // any closing call.
    std::ifstream f(path);
    std::string line;
    int count = 0, dumps = 0;
    while (std::getline(f, line)) {
        // A line broken up by another thread would lose its marker or its ending; the count of 8 *
        // 2000 = 16000 and the check for " end" catch either.
        if (line.find("| thread ") != std::string::npos) {
            EXPECT_NE(std::string::npos, line.find(" end")) << line;
            ++count;
        }
        if (line.find("dump 2 bytes") != std::string::npos) ++dumps;
        EXPECT_EQ(std::string::npos, line.find("masked"));
    }
    EXPECT_EQ(threads * lines, count);
    EXPECT_EQ(1, dumps);
}

} // namespace
