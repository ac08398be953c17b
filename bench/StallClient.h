// Child role "stall-client": a module that asks the device and never reads,
// as a hung program would. Its mailbox is small, so the device's answers
// fill it and the rest wait in the device's sender.
//
//   kqbench.exe stall-client
// stdin:  stall <n>    n status requests from its name, without reading
//         drain        reads until no answer has come for 300 ms
// stdout: ready <module name>; stalled <n>; drained <answers>
#pragma once

namespace kqbench {

int RunStallClient();

}  // namespace kqbench
