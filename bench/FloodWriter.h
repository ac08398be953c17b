// Child role "flood-writer": a process that writes status requests straight
// into the device's mailbox, each under a name of its own that has no
// mailbox, so that no answer can reach anyone.
//
//   kqbench.exe flood-writer
// stdin:  flood <n>     n requests, each from a new name, as fast as the
//                       mailbox takes them; answered "flooded <n> <ms>" once
//                       the last is written
// stdout: ready <name prefix>
#pragma once

namespace kqbench {

int RunFloodWriter();

}  // namespace kqbench
