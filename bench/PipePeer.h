// Child roles for the peer figure: a named-pipe request/response round trip
// between two processes, with the same request and answer sizes as a device
// status request.
//
//   kqbench.exe pipe-server <pipe name> <answer bytes>
//   kqbench.exe pipe-client <pipe name> <request bytes>
// The client serves "run <n>" like the device client.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunPipeServer(const PeerOptions& peer);
int RunPipeClient(const PeerOptions& peer);

}  // namespace kqbench
