// Command line of kqbench: which mode or child role, and its settings. No
// system calls.
#pragma once
#include "ToolArgs.h"
#include "eKQModule.h"

#include <string>
#include <vector>

namespace kqbench {

// Exit codes of every mode; a mistake on the command line is always kExitUsage.
enum BenchExit : int {
    kExitOk = 0,
    kExitFailed = 1,  // the run could not finish, or the soak's checks did not pass
    kExitUsage = 4,
};

enum class Mode {
    Figures,
    Soak,
    WsCount,
    Ipp,
    Flood,
    // Child processes that the modes start of this program.
    Client,
    FloorEcho,
    FloorClient,
    PipeServer,
    PipeClient,
    CommEcho,
    SoakClient,
    StallClient,
    FloodWriter,
    HolderClient,
    StuckSinks,
};

struct FiguresOptions {
    unsigned rounds = 10;
    unsigned block = 250;
    unsigned warmup = 200;
    // Ascending, without repeats; clients always starts with 1, the figure
    // the others are compared with.
    std::vector<unsigned> clients{1, 4, 16};
    std::vector<unsigned> pending{10, 1000, 10000};
    std::vector<unsigned> stuck{100, 1000};
};

struct SoakOptions {
    unsigned requests = 100000;
    unsigned clients = 4;
    unsigned batch = 500;
    unsigned window = 8;
};

struct FloodOptions {
    unsigned requests = 100000;
    unsigned rounds = 5;
    unsigned block = 100;
    unsigned warmup = 200;
};

struct IppOptions {
    std::string uri;
    unsigned rounds = 10;
    unsigned block = 200;
    unsigned warmup = 50;
};

// The peers of the floor, pipe and echo figures: the name they meet under
// and the size of what they send.
struct PeerOptions {
    std::string name;
    unsigned bytes = 0;
};

struct Options {
    Mode mode = Mode::Figures;
    FiguresOptions figures;
    SoakOptions soak;
    unsigned trips = 1000;  // wscount
    IppOptions ipp;
    FloodOptions flood;
    PeerOptions peer;
    std::string destination = ekq::kDeviceName;  // client role
};

using ParseOutcome = kq::ParseOutcome;

// Fills options from the arguments (argv[0] is the program). Without a mode
// the arguments are those of figures.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options* options);

}  // namespace kqbench
