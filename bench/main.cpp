// kqbench.exe: benchmarks and soak of the LocalDevice. Without a mode it runs
// the figures; the internal roles are the child processes it starts of itself.
#include "BenchOptions.h"
#include "BenchRun.h"
#include "CommEcho.h"
#include "DeviceClient.h"
#include "FloodRun.h"
#include "FloodWriter.h"
#include "FloorPeer.h"
#include "IppBench.h"
#include "PipePeer.h"
#include "SoakClient.h"
#include "SoakRun.h"
#include "StallClient.h"
#include "StuckPeers.h"
#include "WsCount.h"

#include <cstdio>

using namespace kqbench;

// Parses once, then hands over to a single Run function whose return value becomes the exit code.
// The parent modes and the child roles share this switch, so a child goes through the same option
// checks as a user's call.
int main(int argc, char** argv) {
    Options o;
    ParseOutcome parsed = ParseOptions(argc, argv, &o);
    switch (parsed.kind) {
    case ParseOutcome::Help:
    // Requested text goes to standard output and counts as success; a usage error goes to standard
    // error, which leaves standard output free of it.
    case ParseOutcome::Version: std::fputs(parsed.text.c_str(), stdout); return kExitOk;
    case ParseOutcome::Usage:
        std::fprintf(stderr, "kqbench: %s\nrun '%s' for the options\n", parsed.text.c_str(), parsed.hint.c_str());
        return kExitUsage;
    case ParseOutcome::Run: break;
    }
    switch (o.mode) {
    case Mode::Figures: return RunBenchmarks(o.figures);
    case Mode::Soak: return RunSoak(o.soak);
    case Mode::WsCount: return RunWsCount(o.trips);
    case Mode::Ipp: return RunIppBenchmark(o.ipp);
    case Mode::Flood: return RunFlood(o.flood);
    case Mode::Client: return RunDeviceClient(o.destination);
    case Mode::FloorEcho: return RunFloorEcho(o.peer);
    case Mode::FloorClient: return RunFloorClient(o.peer);
    case Mode::PipeServer: return RunPipeServer(o.peer);
    case Mode::PipeClient: return RunPipeClient(o.peer);
    case Mode::CommEcho: return RunCommEcho(o.peer);
    case Mode::SoakClient: return RunSoakClient();
    case Mode::StallClient: return RunStallClient();
    case Mode::FloodWriter: return RunFloodWriter();
    case Mode::HolderClient: return RunHolderClient();
    case Mode::StuckSinks: return RunStuckSinks();
    }
    // Reached only when the mode matches none of the cases above, and reported as a failure rather
    // than a finished run.
    return kExitFailed;
}
