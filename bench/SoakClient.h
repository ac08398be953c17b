// Child role "soak-client": a client module that keeps a window of mixed
// requests in flight and checks that each is answered exactly once, with the
// answer its kind of request asks for.
//
//   kqbench.exe soak-client
// stdin:  mix <n> <window>   n requests, at most window outstanding; waits for all
//         burst <n>          n requests at once, whose answers a release may drop
//         settle             one more request; once it is answered, the burst's
//                            unanswered requests count as dropped
//         report             "report <sent> <answered> <dropped> <errors>", then
//                            up to 10 "error: ..." lines, then "end"
// stdout: ready <module name>, and one line per command
#pragma once

namespace kqbench {

int RunSoakClient();

}  // namespace kqbench
