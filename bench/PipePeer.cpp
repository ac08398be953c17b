/*
 * Bounces fixed-size messages between two processes over one message-mode named pipe, to give a
 * round-trip time without the device. The server answers on a thread of its own while its main
 * thread watches the command input; the client times a write and a read per request when told to
 * run. The server reports ready once its pipe exists, and the client once it is connected.
 */
#include "PipePeer.h"

#include "BenchClock.h"
#include "ChildProcess.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kqbench {

namespace {

std::string PipePath(const std::string& name) { return std::string("\\\\.\\pipe\\") + name; }

struct Server {
    kq::UniqueFileHandle pipe;
    std::vector<unsigned char> answer;
};

DWORD WINAPI ServeLoop(void* p) {
    Server* s = static_cast<Server*>(p);
    // A client may connect between the creation of the pipe and this call. The call then fails
    // with ERROR_PIPE_CONNECTED, although the connection stands.
    if (!ConnectNamedPipe(s->pipe.Get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    std::vector<unsigned char> request(65536);
    for (;;) {
        DWORD got = 0, put = 0;
        // In message mode one read takes one request. The loop ends when the client closes its
        // end.
        if (!ReadFile(s->pipe.Get(), request.data(), static_cast<DWORD>(request.size()), &got, nullptr)) break;
        if (!WriteFile(s->pipe.Get(), s->answer.data(), static_cast<DWORD>(s->answer.size()), &put, nullptr)) break;
    }
    return 0;
}

}  // namespace

int RunPipeServer(const PeerOptions& peer) {
    // Static because the thread, which nobody joins, uses it until the process ends.
    static Server server;
    server.answer.assign(peer.bytes, 0x5A);
    server.pipe.Reset(CreateNamedPipeA(PipePath(peer.name).c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0,
                                       nullptr));
    if (!server.pipe) {
        Reply("error pipe not created");
        return 1;
    }
    // The temporary closes the thread handle at once; the thread itself runs on.
    if (!kq::UniqueKernelHandle(CreateThread(nullptr, 0, ServeLoop, &server, 0, nullptr))) return 1;
    Reply("ready");
    ServeLines([](const std::string&) { return std::string("error the server takes no commands"); });
    // Ends the serving thread too, even while it is blocked in a pipe call.
    ExitProcess(0);
}

int RunPipeClient(const PeerOptions& peer) {
    std::string path = PipePath(peer.name);
    std::vector<unsigned char> request(peer.bytes, 0x33);
    kq::UniqueFileHandle pipe;
    // While the one pipe instance is busy, each try waits up to 100 ms, about ten seconds in all.
    for (int i = 0; i < 100 && !pipe; ++i) {
        pipe.Reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!pipe) WaitNamedPipeA(path.c_str(), 100);
    }
    if (!pipe) {
        Reply("error pipe not opened");
        return 1;
    }
    // A client end opens in byte mode by default; message mode makes one read return one answer.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr);
    std::vector<unsigned char> answer(65536);
    Reply("ready");
    ServeLines([&](const std::string& line) -> std::string {
        unsigned long n = 0;
        if (std::sscanf(line.c_str(), "run %lu", &n) != 1) return "error unknown command " + line;
        return TimedRun(n, [&](unsigned long) -> std::string {
            DWORD put = 0, got = 0;
            if (!WriteFile(pipe.Get(), request.data(), static_cast<DWORD>(request.size()), &put, nullptr) ||
                !ReadFile(pipe.Get(), answer.data(), static_cast<DWORD>(answer.size()), &got, nullptr))
                return "error pipe broken";
            return std::string();
        });
    });
    pipe.Reset();
    return 0;
}

}  // namespace kqbench
