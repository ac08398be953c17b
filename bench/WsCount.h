// The block of round trips that scripts/wscount.sh counts wineserver
// requests in: the floor, then a device status request, each between two
// landmarks (BenchClock.h) made by the client that runs them. Only the
// processes of these two figures run, so nothing else talks to the server.
// stdout: "wscount <tag> <round trips>" per block, tags floor and device.
#pragma once

namespace kqbench {

int RunWsCount(unsigned trips);

}  // namespace kqbench
