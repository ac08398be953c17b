// The process figures kqhost reports: the handle count follows the handles
// this process opens and closes, holes in its handle table included.
#include "ProcessStats.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

using namespace kqhost;

namespace {

TEST(ProcessStats, HandleCountFollowsTheHandlesOfThisProcess) {
    const unsigned long before = ReadProcessStats().handles;
    ASSERT_GT(before, 0u);
    std::vector<HANDLE> events;
    for (int i = 0; i < 60; ++i) {
        HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, h);
        events.push_back(h);
    }
    const unsigned long opened = ReadProcessStats().handles;
    EXPECT_GE(opened, before + 60);
    // Every other one closed: the rest still count behind the holes.
    for (size_t i = 0; i < events.size(); i += 2) CloseHandle(events[i]);
    const unsigned long half = ReadProcessStats().handles;
    EXPECT_EQ(opened - 30, half);
    for (size_t i = 1; i < events.size(); i += 2) CloseHandle(events[i]);
    EXPECT_EQ(opened - 60, ReadProcessStats().handles);
    ProcessStats s = ReadProcessStats();
    EXPECT_GT(s.privateBytes, 0u);
    EXPECT_GT(s.workingSet, 0u);
}

}  // namespace
