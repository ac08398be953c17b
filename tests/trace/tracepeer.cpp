// A process that traces: "tracepeer N" writes N lines from each of four
// threads and one dump, then exits. Its settings come from its environment
// and the registry, as in any process that loads the trace library.
#include "eKQUtil.h"

#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, lines] {
            for (int i = 0; i < lines; ++i) KqTrace_M(KQ_CAT_LIB, __FILE__, __LINE__, "peer thread %d line %d", t, i);
        });
    for (std::thread& t : threads) t.join();
    KqTrace_M(KQ_CAT_COMM, __FILE__, __LINE__, "peer communicator line");
    KqDump(KQ_CAT_DUMP, __FILE__, __LINE__, "AB", 2);
    return 0;
}
