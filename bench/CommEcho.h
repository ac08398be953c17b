// Child role "comm-echo": a communicator that answers every message at once
// from its receive thread, with a response of the given data size. Timed
// from a device client, it shows what the communicator costs without the
// device's own threads.
//
//   kqbench.exe comm-echo <name> <answer data bytes>
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunCommEcho(const PeerOptions& peer);

}  // namespace kqbench
