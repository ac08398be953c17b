/*
 * Answers questions about a trace file by reading it afresh on each call, so results follow a
 * process that is still writing. Lines splits the file, and Texts drops the prefix up to " | ";
 * the searches work on Texts, except ThreadOf, which needs the prefix. WaitFor repeats the search
 * until it hits or time runs out.
 */
#include "TraceFile.h"

#include "Backoff.h"
#include "UniqueHandle.h"

#include <atomic>
#include <cstdio>

namespace kqtest {

std::string TraceFile::NewPath(const std::string& tag) {
    static std::atomic<long> counter{0};
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string path = std::string(dir) + "kqtrace_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                       std::to_string(++counter) + ".log";
    // Process ids are reused, so a file left by an earlier run could have this name.
    DeleteFileA(path.c_str());
    return path;
}

std::vector<std::string> TraceFile::Lines() const {
    std::vector<std::string> out;
    // Sharing write and delete access lets this open succeed beside a writer and does not hinder
    // it.
    kq::UniqueFileHandle f(CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    // A file not yet created reads as no lines, which lets WaitFor start before the writer does.
    if (!f) return out;
    std::string all;
    char buf[65536];
    DWORD got;
    while (ReadFile(f.Get(), buf, sizeof buf, &got, nullptr) && got) all.append(buf, got);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) break;  // a line still being written
        out.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::vector<std::string> TraceFile::Texts() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
        // Only the first bar splits: "1 2 3 | a | b" gives "a | b".
        size_t bar = line.find(" | ");
        out.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return out;
}

DWORD TraceFile::ThreadOf(const std::string& text) const {
    for (const std::string& line : Lines()) {
        size_t bar = line.find(" | ");
        // The search starts at the bar, so digits in the time or id fields cannot match.
        if (bar == std::string::npos || line.find(text, bar) == std::string::npos) continue;
        // time, process id, thread id, ...
        unsigned long pid = 0, tid = 0;
        char time[32];
        if (sscanf(line.c_str(), "%31s %lu %lu", time, &pid, &tid) == 3) return tid;
    }
    return 0;
}

int TraceFile::Find(const std::string& text, int from) const {
    std::vector<std::string> t = Texts();
    // A negative start counts as 0, and one past the end finds nothing. Passing the last hit plus
    // 1 finds the next.
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < t.size(); ++i)
        if (t[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

bool TraceFile::Contains(const std::string& text) const { return Find(text) >= 0; }

std::string TraceFile::Excerpt(const std::string& text) const {
    std::string out;
    for (const std::string& t : Texts())
        if (t.find(text) != std::string::npos) out += "\n  " + t;
    return out.empty() ? " (no line with \"" + text + "\" in " + m_path + ")" : out;
}

size_t TraceFile::Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& s : Texts())
        if (s.find(text) != std::string::npos) ++n;
    return n;
}

bool TraceFile::WaitFor(const std::string& text, DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (CBackoff backoff(5, 20);;) {
        if (Contains(text)) return true;
        // The unsigned difference survives a tick counter wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The search comes first, so a time-out of 0 still looks once.
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(backoff.Next());
    }
}

} // namespace kqtest
