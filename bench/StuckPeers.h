// Child roles of the figures beside misbehaving modules.
//
//   kqbench.exe holder-client
// A module that reads its mailbox but holds its lock 40 ms of every 41,
// never long enough for a bounded wait to run out.
// stdin:  hold <n>   after one answer read the ordinary way (first time
//                    only), n status requests, then the cycle (kept up)
//         report     what it has read
// stdout: ready <module name>; holding <n>; got <answers> <in order 0|1>
//
//   kqbench.exe stuck-sinks
// Mailboxes that are never read, each with room for one status answer.
// stdin:  make <total>  more of them up to total, each asking three status
//                       requests (one answer fills it, two wait in the device)
// stdout: ready; made <total>
#pragma once

namespace kqbench {

int RunHolderClient();
int RunStuckSinks();

}  // namespace kqbench
