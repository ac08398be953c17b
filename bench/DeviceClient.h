// Child role "client": a client module with its own communicator that sends
// requests one at a time and times each round trip.
//
//   kqbench.exe client <destination>
// stdin:  run <n> status|unsupported [mark <tag>]
//                                      n requests, each after the answer to the last;
//                                      with landmarks around them (BenchClock.h)
//         fill <n>                     n status requests without waiting for answers
//         dest <name>                  later requests go to that communicator
//         printer <name>               later status requests ask that printer
//         probe                        one status request; "size <request> <answer>"
//                                      (envelope bytes)
// stdout: ready <module name>, then per run
//         done <start ns> <end ns> <failures> <latency ns>...
#pragma once
#include <string>

namespace kqbench {

int RunDeviceClient(const std::string& destination);

}  // namespace kqbench
