// Child roles for the floor: the same round trip as a device request, made of
// nothing but the mechanism itself. Two one-way messages, each sent by
// opening the destination's objects afresh (RawSend), and two thread-message
// hand-offs: in the echo from its reading thread to its answering thread, in
// the client from its reading thread to the thread that waits.
//
//   kqbench.exe floor-echo <name> <answer bytes>
//   kqbench.exe floor-client <echo name> <request bytes>
// The client serves "run <n> [mark <tag>]" like the device client.
#pragma once
#include "BenchOptions.h"

namespace kqbench {

int RunFloorEcho(const PeerOptions& peer);
int RunFloorClient(const PeerOptions& peer);

}  // namespace kqbench
