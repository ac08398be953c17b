// Reads the trace file that a process under test writes.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace kqtest {

class TraceFile {
public:
    explicit TraceFile(std::string path) : m_path(std::move(path)) {}

    // A fresh, empty file path in the temp folder, unique to this process and call.
    static std::string NewPath(const std::string& tag);

    const std::string& Path() const { return m_path; }
    // Every complete line as written, in file order.
    std::vector<std::string> Lines() const;
    // The text of every line (what follows " | "), in file order.
    std::vector<std::string> Texts() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    // Waits until some line's text contains text.
    bool WaitFor(const std::string& text, DWORD timeoutMs) const;
    // Thread id of the first line whose text contains text; 0 if none.
    DWORD ThreadOf(const std::string& text) const;
    // Index of the first line whose text contains text, at or after from; -1 if none.
    int Find(const std::string& text, int from = 0) const;
    // For a failure's message: the texts that contain text, a line each, or
    // a word that there are none.
    std::string Excerpt(const std::string& text) const;

private:
    std::string m_path;
};

} // namespace kqtest
