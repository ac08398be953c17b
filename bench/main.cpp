// kqbench.exe: benchmarks and soak of the LocalDevice. Without a role it runs
// the benchmarks; the roles are the child processes it starts of itself.
#include "BenchRun.h"
#include "CommEcho.h"
#include "DeviceClient.h"
#include "FloorPeer.h"
#include "IppBench.h"
#include "PipePeer.h"
#include "SoakClient.h"
#include "SoakRun.h"
#include "StallClient.h"
#include "WsCount.h"

#include <cstring>

int main(int argc, char** argv) {
    struct Role {
        const char* name;
        int (*run)(int, char**);
    };
    static const Role roles[] = {
        {"client", kqbench::RunDeviceClient},     {"floor-echo", kqbench::RunFloorEcho},
        {"floor-client", kqbench::RunFloorClient}, {"pipe-server", kqbench::RunPipeServer},
        {"pipe-client", kqbench::RunPipeClient},   {"comm-echo", kqbench::RunCommEcho},
        {"soak", kqbench::RunSoak},               {"soak-client", kqbench::RunSoakClient},
        {"wscount", kqbench::RunWsCount},         {"stall-client", kqbench::RunStallClient},
        {"ipp", kqbench::RunIppBenchmark},
    };
    if (argc > 1)
        for (const Role& r : roles)
            if (std::strcmp(argv[1], r.name) == 0) return r.run(argc, argv);
    return kqbench::RunBenchmarks(argc, argv);
}
