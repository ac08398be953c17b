// Starting tests/common's helper process (commpeer.exe, beside the test exe).
#pragma once
#include <windows.h>

#include <string>

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Start(const std::string& args);
    // Exit code as a signed int; INT_MIN when it did not end in time.
    int Wait(DWORD milliseconds = 30000);
    void Kill();
    HANDLE Handle() const { return m_process; }

private:
    HANDLE m_process = nullptr;
};

// Starts the peer and waits for its end; its exit code, or INT_MIN.
int RunPeer(const std::string& args, DWORD milliseconds = 30000);

// A name no other test process uses: prefix + process id + counter.
std::string UniqueName(const char* prefix);

// An unnamed-for-us, inheritable-free named event the peer signals.
struct NamedEvent {
    explicit NamedEvent(const std::string& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    bool Wait(DWORD milliseconds = 30000);
    std::string name;
    HANDLE handle;
};

std::string Hex(const void* data, size_t length);
std::string ReadWholeFile(const std::string& path);
std::string TempPath(const std::string& leaf);
