// kqbench's command line as the modes receive it: what each accepted form
// sets, without running a benchmark.
#include "BenchOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kqbench;

namespace {

// Splits at blanks; none of these arguments holds one.
ParseOutcome Parse(const std::string& line, Options* o) {
    // The first word stands in for the program name, which a command line carries at index 0, so
    // the arguments proper start at index 1.
    std::vector<std::string> words{"kqbench"};
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    // The pointers borrow the characters held in words. They are collected only after the last
    // push_back, since a growing vector moves its strings and would leave earlier pointers
    // dangling.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

// Parses a line that must be accepted and returns the options by value. The check is an EXPECT
// because ASSERT macros return without a value and cannot be used in a function that returns one.
Options Accepted(const std::string& line) {
    Options o;
    ParseOutcome r = Parse(line, &o);
    EXPECT_EQ(r.kind, ParseOutcome::Run) << line << ": " << r.text;
    return o;
}

using List = std::vector<unsigned>;

TEST(KqbenchOptions, FiguresWithoutAModeAndTheirLists) {
    const struct {
        const char* args;
        unsigned rounds, block, warmup;
        List clients, pending, stuck;
    } cases[] = {
        {"", 10, 250, 200, {1, 4, 16}, {10, 1000, 10000}, {100, 1000}},
        {"figures", 10, 250, 200, {1, 4, 16}, {10, 1000, 10000}, {100, 1000}},
        {"--quick", 2, 250, 100, {1, 4}, {10, 1000}, {100}},
        // Given options win over --quick wherever they stand.
        {"--rounds 5 --quick --clients 8", 5, 250, 100, {1, 8}, {10, 1000}, {100}},
        {"--quick --rounds=5 --warmup 0 --stuck 1000", 5, 250, 0, {1, 4}, {10, 1000}, {1000}},
        // Lists are measured in ascending order, each level once, with the
        // one-client base always first.
        {"--clients 16,4,4 --pending 1000,10 --stuck 1000,100,100", 10, 250, 200, {1, 4, 16}, {10, 1000}, {100, 1000}},
        {"--clients 1", 10, 250, 200, {1}, {10, 1000, 10000}, {100, 1000}},
        {"--pending 0 --stuck 0", 10, 250, 200, {1, 4, 16}, {}, {}},
        // The last of a repeated option counts, so a script's defaults can be overridden.
        {"figures --block 100 --block 300", 10, 300, 200, {1, 4, 16}, {10, 1000, 10000}, {100, 1000}},
    };
    // Every case checks all six settings, so an option that disturbs a neighbour shows up. For
    // '--rounds 5 --quick --clients 8' the rounds are the given 5, the warmup 100 comes from
    // --quick, and the clients become 1,8 because the base is added.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Options o = Accepted(c.args);
        EXPECT_EQ(o.mode, Mode::Figures);
        EXPECT_EQ(o.figures.rounds, c.rounds);
        EXPECT_EQ(o.figures.block, c.block);
        EXPECT_EQ(o.figures.warmup, c.warmup);
        EXPECT_EQ(o.figures.clients, c.clients);
        EXPECT_EQ(o.figures.pending, c.pending);
        EXPECT_EQ(o.figures.stuck, c.stuck);
    }
}

TEST(KqbenchOptions, OtherModesAndRoles) {
    // --requests stands twice and the later 4000 counts; the block size is given in the '=' form
    // to show that both spellings mix.
    Options o = Accepted("soak --requests 100000 --clients 4 --requests 4000 --batch=250 --window 1");
    EXPECT_EQ(o.mode, Mode::Soak);
    EXPECT_EQ(o.soak.requests, 4000u);
    EXPECT_EQ(o.soak.clients, 4u);
    EXPECT_EQ(o.soak.batch, 250u);
    EXPECT_EQ(o.soak.window, 1u);

    EXPECT_EQ(Accepted("wscount").trips, 1000u);
    // The '--' ends the options, so 25 is read as the positional trip count.
    o = Accepted("wscount -- 25");
    EXPECT_EQ(o.mode, Mode::WsCount);
    EXPECT_EQ(o.trips, 25u);

    // --quick and --block together: the given block of 7 stays, while rounds 3 and warmup 20 come
    // from the mode's own presets, not from those of figures.
    o = Accepted("ipp --quick --uri ipp://localhost:8631/ipp/print --block 7");
    EXPECT_EQ(o.mode, Mode::Ipp);
    EXPECT_EQ(o.ipp.uri, "ipp://localhost:8631/ipp/print");
    EXPECT_EQ(o.ipp.rounds, 3u);
    EXPECT_EQ(o.ipp.block, 7u);
    EXPECT_EQ(o.ipp.warmup, 20u);

    o = Accepted("flood --requests 2000 --rounds 4");
    EXPECT_EQ(o.mode, Mode::Flood);
    EXPECT_EQ(o.flood.requests, 2000u);
    EXPECT_EQ(o.flood.rounds, 4u);
    // The block was not given, so this is the default of flood.
    EXPECT_EQ(o.flood.block, 100u);
    EXPECT_EQ(Accepted("flood-writer").mode, Mode::FloodWriter);

    o = Accepted("floor-client f123 66");
    EXPECT_EQ(o.mode, Mode::FloorClient);
    EXPECT_EQ(o.peer.name, "f123");
    EXPECT_EQ(o.peer.bytes, 66u);
    // Without an argument the client role takes the standard device name.
    EXPECT_EQ(Accepted("client").destination, "LocalDevice");
    EXPECT_EQ(Accepted("client KBE42").destination, "KBE42");
    EXPECT_EQ(Accepted("stall-client").mode, Mode::StallClient);
    EXPECT_EQ(Accepted("holder-client").mode, Mode::HolderClient);
    EXPECT_EQ(Accepted("stuck-sinks").mode, Mode::StuckSinks);
}

TEST(KqbenchOptions, HelpAndVersionAreNotErrors) {
    Options o;
    EXPECT_EQ(Parse("--version", &o).kind, ParseOutcome::Version);
    ParseOutcome r = Parse("--quick --help", &o);
    EXPECT_EQ(r.kind, ParseOutcome::Help);
    EXPECT_NE(r.text.find("Usage: kqbench figures"), std::string::npos) << r.text;
    // The same Options object goes through all three parses.
    r = Parse("soak --requests -1", &o);
    EXPECT_EQ(r.kind, ParseOutcome::Usage);
    EXPECT_EQ(r.hint, "kqbench soak --help");
    // The refused -1 has not been stored: the count still has its default of 100000.
    EXPECT_EQ(o.soak.requests, 100000u);
}

}  // namespace
