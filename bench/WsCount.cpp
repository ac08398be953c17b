/*
 * Runs two measured blocks one after the other, floor then device, with the waiting processes
 * silent meanwhile. The device client is started first and probed for the sizes of a status
 * request and its answer, so that the floor pair can exchange messages of the same sizes. Both
 * clients warm up before either block is marked.
 */
#include "WsCount.h"

#include "BenchOptions.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "HostControl.h"

#include <cstdio>
#include <string>

namespace kqbench {

namespace {

const unsigned kWarmup = 200;
const DWORD kBlockTimeoutMs = 600000;

bool Fail(const std::string& what) {
    std::fprintf(stderr, "kqbench wscount: %s\n", what.c_str());
    return false;
}

// Starts a child and waits up to a minute for its "ready" line, so no command is sent to a worker
// that is still setting up.
bool StartWorker(ChildProcess& child, const std::string& args, std::string* ready = nullptr) {
    if (!child.Start("kqbench.exe", args)) return Fail("cannot start kqbench.exe " + args);
    std::string line = child.WaitLine("", 60000);
    if (line.compare(0, 5, "ready") != 0) return Fail(args + ": " + (line.empty() ? "no answer" : line));
    if (ready) *ready = line;
    return true;
}

// Sends one command and blocks until its "done" line. An unexpected line is cut to 120 characters
// in the message.
bool Run(ChildProcess& client, const std::string& command) {
    std::string line;
    if (!client.Send(command) || !client.ReadLine(line, kBlockTimeoutMs)) return Fail("no answer to " + command);
    if (line.compare(0, 5, "done ") != 0) return Fail(command + ": " + line.substr(0, 120));
    return true;
}

bool Count(unsigned trips) {
    ScopedDeviceSetup setup;
    if (!setup.Ok()) return Fail("cannot set up printers and provider in the registry");
    if (DeviceRunning()) return Fail("a LocalDevice is already running; stop it first");
    HostControl host;
    if (!host.Start(std::string(), "0")) return Fail("the service host did not start the device");
    ChildProcess client, floorEcho, floorClient;
    if (!StartWorker(client, "client LocalDevice")) return false;
    std::string probe = client.Send("probe") ? client.WaitLine("", 30000) : std::string();
    unsigned request = 0, answer = 0;
    if (std::sscanf(probe.c_str(), "size %u %u", &request, &answer) != 2) return Fail("probe: " + probe);
    // The process id goes into the pair's meeting name, keeping it apart from a pair of another
    // run.
    std::string tag = std::to_string(GetCurrentProcessId());
    if (!StartWorker(floorEcho, "floor-echo w" + tag + " " + std::to_string(answer)) ||
        !StartWorker(floorClient, "floor-client w" + tag + " " + std::to_string(request)))
        return false;
    const std::string n = std::to_string(trips);
    // Without "mark" no landmarks are asked for, so the warm-up stays outside the counted blocks.
    if (!Run(floorClient, "run " + std::to_string(kWarmup)) || !Run(client, "run " + std::to_string(kWarmup) + " status"))
        return false;
    if (!Run(floorClient, "run " + n + " mark floor")) return false;
    std::printf("wscount floor %u\n", trips);
    if (!Run(client, "run " + n + " status mark device")) return false;
    std::printf("wscount device %u\n", trips);
    std::fflush(stdout);
    // The floor pair is simply killed, as its figures are already printed; the host is stopped
    // last and its exit code decides the result.
    floorClient.Kill();
    floorEcho.Kill();
    client.Stop();
    return host.Stop() == 0 || Fail("the service host did not end cleanly");
}

}  // namespace

int RunWsCount(unsigned trips) { return Count(trips) ? kExitOk : kExitFailed; }

}  // namespace kqbench
