/*
 * Turns the command line into an Options value, or into a text to print and the reason for it.
 * Describe builds the whole CLI11 tree of modes and roles, with callbacks that write straight into
 * the caller's Options. ParseOptions first puts in the default mode, lets the tree parse, reports
 * what nothing took, and then records the mode and fills in the quick settings. Validators and
 * callbacks share ParseCount and ParseList, so a text that passes the check is also one the
 * callback can store.
 */
#include "BenchOptions.h"

#include "PrinterUri.h"
#include "ToolParse.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kqbench {

namespace {

// Client processes and pending requests beyond these make the machine, not
// the device, the figure.
constexpr unsigned kMaxClients = 64;
constexpr unsigned kMaxPending = 100000;
// Each stuck destination is a mailbox of the sinks' one process.
constexpr unsigned kMaxStuck = 5000;
// Counts interleaved rounds for figures and ipp, and rounds of the flood as well.
constexpr unsigned kMaxRounds = 1000;
// A worker reports every round trip of a block in one line.
constexpr unsigned kMaxBlock = 100000;
constexpr unsigned kMaxTrips = 1000000;
constexpr unsigned kMaxRequests = 100000000;
constexpr unsigned kMaxWindow = 1000;
// What the peers' buffers hold: the floor's bare mailboxes, the echo's
// communicator and the pipe's messages.
constexpr unsigned kMaxMailboxBytes = 4096;
constexpr unsigned kMaxPipeBytes = 65536;

// Written out by hand for the message about an unknown mode; a mode added in Describe has to be
// added here too.
const char kModes[] = "figures, soak, wscount, ipp, flood";

using kq::Range;

// Decimal digits only: no sign, so "-5" cannot wrap round to a large count.
bool ParseCount(const std::string& text, unsigned low, unsigned high, unsigned* value) {
    // Ten digits at most, so the 64-bit sum below cannot overflow, and every limit in this file
    // fits. Leading zeros count: "0000000005" is 5, but one more zero is refused.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Checked before narrowing to unsigned. On failure *value keeps what it had, which is how a
    // default survives.
    if (v < low || v > high) return false;
    *value = static_cast<unsigned>(v);
    return true;
}

// "1,4,16" into numbers within [low, high], sorted, each once.
bool ParseList(const std::string& text, unsigned low, unsigned high, std::vector<unsigned>* out) {
    // Collected on the side, so *out is unchanged when a later entry turns out bad.
    std::vector<unsigned> list;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        unsigned v = 0;
        // An empty entry, as in "1,,4" or "4,", reaches ParseCount as an empty string and is
        // refused there.
        if (!ParseCount(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), low, high,
                        &v))
            return false;
        list.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Sorting comes first because unique removes only neighbours that are equal: "16,4,1,4"
    // becomes 1, 4, 16.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    *out = list;
    return true;
}

// For CLI11 an empty string means accepted, and other text is the error shown. The parsed number
// is thrown away here; the option's callback parses the text again to store it.
CLI::Validator CountCheck(unsigned low, unsigned high) {
    return CLI::Validator(
        [low, high](std::string& text) {
            unsigned v;
            if (ParseCount(text, low, high, &v)) return std::string();
            return "'" + text + "' is not a number from " + Range(low, high);
        },
        "", "number");
}

CLI::Validator ListCheck(unsigned low, unsigned high, bool noneAllowed) {
    return CLI::Validator(
        [low, high, noneAllowed](std::string& text) {
            std::vector<unsigned> v;
            // "0" stands for an empty list only when it is the whole text. "0,5" goes to ParseList
            // and fails, as the callers' lower limit is 1.
            if ((noneAllowed && text == "0") || ParseList(text, low, high, &v)) return std::string();
            return "'" + text + "' is not a list of numbers from " + Range(low, high) + " (for instance 1,4,16)";
        },
        "", "list");
}

CLI::Validator NameCheck() { return kq::CommNameCheck("names have 1 to 31 characters and no backslash"); }

CLI::Validator UriCheck() {
    return CLI::Validator(
        [](std::string& text) {
            // Filled only to find out whether the URL parses; the option keeps the text itself.
            kqipp::PrinterUri uri;
            switch (kqipp::ParsePrinterUri(text, &uri)) {
            case kqipp::UriResult::Ok: return std::string();
            case kqipp::UriResult::NotUrl: return "'" + text + "' is not a printer URL (ipp://HOST:PORT/PATH)";
            case kqipp::UriResult::Malformed:
                return "'" + text + "' is not a usable printer URL (no host, a bad port or bad characters)";
            // Leaves the URL out, unlike the two messages above, so a password typed into it is
            // not repeated on the screen.
            case kqipp::UriResult::Refused: return std::string("a printer URL may not carry a user name or password");
            case kqipp::UriResult::TooLong: return std::string("the printer URL is too long");
            }
            // Covers a result that matches none of the cases, so the validator never accepts by
            // falling through.
            return std::string("not a printer URL");
        },
        "", "url");
}

// Ties a count to a field of the caller's Options. The default in the help is read from *target
// now, so the field must already hold it. The callback keeps the pointer and runs during parsing,
// so the target has to live until then.
CLI::Option* AddCount(CLI::App* app, const std::string& name, unsigned* target, unsigned low, unsigned high,
                      const std::string& what) {
    return app
        ->add_option_function<std::string>(
            name, [target, low, high](const std::string& text) { ParseCount(text, low, high, target); },
            what + ", " + Range(low, high) + " (default " + std::to_string(*target) + ")")
        ->check(CountCheck(low, high))
        ->type_name("N");
}

// Writes a list the way the option accepts it, {1, 4} as "1,4". An empty list gives an empty text.
std::string ListText(const std::vector<unsigned>& list) {
    std::string out;
    for (unsigned v : list) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// Handles to the options that --quick may fill in, so ApplyQuick can ask which were given. CLI11
// owns the options, so the pointers are good only as long as the app. A mode without one of these
// options leaves its pointer null.
struct Quick {
    CLI::Option* flag;
    CLI::Option* rounds;
    CLI::Option* block;
    CLI::Option* warmup;
    CLI::Option* clients;
    CLI::Option* pending;
    CLI::Option* stuck;
};

CLI::App* AddFigures(CLI::App& app, Options* o, Quick* q) {
    // The callbacks below run after this function has returned. They may hold f because it refers
    // to the caller's Options, not to a local.
    FiguresOptions& f = o->figures;
    CLI::App* sub = app.add_subcommand(
        "figures", "the device's round trips beside their floor, an echo and a pipe (the default)");
    sub->group("Modes");
    q->rounds = AddCount(sub, "--rounds", &f.rounds, 1, kMaxRounds, "interleaved rounds of every figure");
    q->block = AddCount(sub, "--block", &f.block, 1, kMaxBlock, "round trips of each figure in a round");
    q->warmup = AddCount(sub, "--warmup", &f.warmup, 0, kMaxBlock, "round trips before the first round");
    q->clients = sub->add_option_function<std::string>(
                        "--clients",
                        [&f](const std::string& text) {
                            ParseList(text, 1, kMaxClients, &f.clients);
                            // The list is sorted and has at least one entry, so its front is the
                            // smallest: "4,16" becomes 1, 4, 16, while "1,4" stays as it is.
                            if (f.clients.front() != 1) f.clients.insert(f.clients.begin(), 1);
                        },
                        "client processes of the status figures, each " + Range(1, kMaxClients) + " (default " +
                            ListText(f.clients) + ")")
                     ->check(ListCheck(1, kMaxClients, false))
                     ->type_name("LIST");
    // "0" is handled before ParseList, which would refuse it and leave the default list standing
    // instead of an empty one.
    q->pending = sub->add_option_function<std::string>(
                        "--pending",
                        [&f](const std::string& text) {
                            if (text == "0")
                                f.pending.clear();
                            else
                                ParseList(text, 1, kMaxPending, &f.pending);
                        },
                        "requests left waiting in the device, each " + Range(1, kMaxPending) + " (default " +
                            ListText(f.pending) + ")")
                     ->check(ListCheck(1, kMaxPending, true))
                     ->type_name("LIST");
    q->stuck = sub->add_option_function<std::string>(
                      "--stuck",
                      [&f](const std::string& text) {
                          if (text == "0")
                              f.stuck.clear();
                          else
                              ParseList(text, 1, kMaxStuck, &f.stuck);
                      },
                      "never-reading mailboxes with answers waiting beside one client, each " + Range(1, kMaxStuck) +
                          " (default " + ListText(f.stuck) + ")")
                   ->check(ListCheck(1, kMaxStuck, true))
                   ->type_name("LIST");
    // The flag changes nothing while parsing. ApplyQuick acts on it afterwards, so its place among
    // the other options does not matter.
    q->flag = sub->add_flag("--quick", "a short run: rounds 2, warm-up 100, clients 1,4, pending 10,1000, stuck 100; "
                                       "options given win");
    sub->footer(
        "--clients: 1 is always measured too, the base of the others' ratios. --pending 0 and --stuck 0\n"
        "leave the figures of a growing destination table and of stuck destinations out. Lists are\n"
        "measured in ascending order.\n"
        "Without a mode kqbench takes these options: kqbench --quick is kqbench figures --quick.");
    return sub;
}

// Takes no Quick, since the soak has no short form; what is not given keeps the value already in
// *o.
CLI::App* AddSoak(CLI::App& app, Options* o) {
    SoakOptions& s = o->soak;
    CLI::App* sub = app.add_subcommand(
        "soak", "mixed requests and releases from several clients; checks answers, handles, memory");
    sub->group("Modes");
    AddCount(sub, "--requests", &s.requests, 1, kMaxRequests, "requests after the warm-up");
    AddCount(sub, "--clients", &s.clients, 1, kMaxClients, "client processes");
    AddCount(sub, "--batch", &s.batch, 1, kMaxBlock, "requests each client sends in one stretch");
    AddCount(sub, "--window", &s.window, 1, kMaxWindow, "requests each client keeps in flight");
    sub->footer("Exit code 0 when every check passed, 1 when one did not or the soak could not run.");
    return sub;
}

CLI::App* AddWsCount(CLI::App& app, Options* o) {
    CLI::App* sub = app.add_subcommand(
        "wscount", "floor and device round trips between landmarks, for scripts/wscount.sh");
    sub->group("Modes");
    // A name without dashes makes this a positional argument. It is not marked required, so a bare
    // "wscount" runs with the default number.
    sub->add_option_function<std::string>(
           "TRIPS", [o](const std::string& text) { ParseCount(text, 1, kMaxTrips, &o->trips); },
           "round trips of each block, " + Range(1, kMaxTrips) + " (default " + std::to_string(o->trips) + ")")
        ->check(CountCheck(1, kMaxTrips))
        ->type_name("");
    sub->footer("scripts/wscount.sh runs it under a wineserver that logs every request.");
    return sub;
}

CLI::App* AddIpp(CLI::App& app, Options* o, Quick* q) {
    IppOptions& i = o->ipp;
    CLI::App* sub = app.add_subcommand(
        "ipp", "status through the IPP provider and a printer beside the simulated provider");
    sub->group("Modes");
    // Required applies when the ipp mode is the one parsed; the other modes run without a URL. The
    // text is stored as typed once UriCheck has passed it.
    sub->add_option("--uri", i.uri, "the printer, for instance ipp://localhost:8631/ipp/print")
        ->check(UriCheck())
        ->type_name("URL")
        ->required();
    q->rounds = AddCount(sub, "--rounds", &i.rounds, 1, kMaxRounds, "interleaved rounds of every figure");
    q->block = AddCount(sub, "--block", &i.block, 1, kMaxBlock, "status requests of each figure in a round");
    q->warmup = AddCount(sub, "--warmup", &i.warmup, 0, kMaxBlock, "status requests before each block");
    // Shares the Quick type with figures but fills only flag, rounds, block and warmup. ApplyQuick
    // must not touch the other three for this mode.
    q->flag = sub->add_flag("--quick", "a short run: rounds 3, block 100, warm-up 20; options given win");
    sub->footer("scripts/bench.sh --ipp starts a printer (ippeveprinter) on loopback and passes its URL.");
    return sub;
}

// Its warm-up may be 0, like that of figures, while the other counts start at 1.
CLI::App* AddFlood(CLI::App& app, Options* o) {
    FloodOptions& f = o->flood;
    CLI::App* sub = app.add_subcommand(
        "flood", "a healthy module's round trips while the device works off requests from names without mailboxes");
    sub->group("Modes");
    AddCount(sub, "--requests", &f.requests, 1, kMaxRequests, "flood requests in all, each from a name of its own");
    AddCount(sub, "--rounds", &f.rounds, 1, kMaxRounds, "rounds: the client alone, then beside a share of the flood");
    AddCount(sub, "--block", &f.block, 1, kMaxBlock, "the client's round trips in each half of a round");
    AddCount(sub, "--warmup", &f.warmup, 0, kMaxBlock, "the client's round trips before the first round");
    return sub;
}

const char kRoles[] = "Internal roles (kqbench starts these itself)";

// A role is an ordinary subcommand; the group merely lists it under a heading of its own in the
// help.
CLI::App* AddRole(CLI::App& app, const char* name, const char* description) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group(kRoles);
    return sub;
}

// A peer that meets its partner under NAME and sends BYTES with each message.
CLI::App* AddPeer(CLI::App& app, Options* o, const char* name, const char* description, unsigned maxBytes) {
    CLI::App* sub = AddRole(app, name, description);
    // CLI11 fills positionals in the order they are added, so NAME has to come before BYTES:
    // "floor-echo w42 128" meets under w42 with 128 bytes.
    sub->add_option("NAME", o->peer.name, "name the pair meets under")->check(NameCheck())->required()->type_name("");
    sub->add_option_function<std::string>(
           "BYTES", [o, maxBytes](const std::string& t) { ParseCount(t, 0, maxBytes, &o->peer.bytes); },
           "bytes of each message, " + Range(0, maxBytes))
        ->check(CountCheck(0, maxBytes))
        ->required()
        ->type_name("");
    return sub;
}

// The one table that links a parsed subcommand to its Mode. Chosen, IsMode and ParseOptions all
// walk it, so a subcommand left out would parse but never be run. The Quick members start with
// null pointers.
struct Modes {
    std::vector<std::pair<CLI::App*, Mode>> all;
    Quick figures{};
    Quick ipp{};
};

void Describe(CLI::App& app, Options* o, Modes* m) {
    app.description("Benchmarks and soak of the printer communication device \"LocalDevice\".");
    app.get_formatter()->column_width(24);
    app.get_formatter()->label("SUBCOMMAND", "MODE");
    // Whatever no option or positional takes is reported with a message of
    // our own (Leftover); an option given twice takes its last value, so a
    // script's defaults can be overridden after them.
    app.allow_extras();
    // This default and allow_extras are set before the first mode is added, because a CLI11
    // subcommand copies them from its parent when it is created. Set later, they would not reach
    // the modes.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", KQ_VERSION, "print the version and exit");

    // Filling the table also registers the mode: each Add function returns the subcommand it has
    // just created in app.
    m->all.push_back({AddFigures(app, o, &m->figures), Mode::Figures});
    m->all.push_back({AddSoak(app, o), Mode::Soak});
    m->all.push_back({AddWsCount(app, o), Mode::WsCount});
    m->all.push_back({AddIpp(app, o, &m->ipp), Mode::Ipp});
    m->all.push_back({AddFlood(app, o), Mode::Flood});

    CLI::App* client = AddRole(app, "client", "a module that sends the round trips its input asks for");
    client->add_option("DEST", o->destination, "communicator to send to (default LocalDevice)")
        ->check(NameCheck())
        ->type_name("");
    m->all.push_back({client, Mode::Client});
    m->all.push_back({AddPeer(app, o, "floor-echo", "the floor's bare mailbox that answers", kMaxMailboxBytes),
                      Mode::FloorEcho});
    m->all.push_back({AddPeer(app, o, "floor-client", "the floor's bare mailbox that asks", kMaxMailboxBytes),
                      Mode::FloorClient});
    m->all.push_back({AddPeer(app, o, "pipe-server", "the named pipe that answers", kMaxPipeBytes), Mode::PipeServer});
    m->all.push_back({AddPeer(app, o, "pipe-client", "the named pipe that asks", kMaxPipeBytes), Mode::PipeClient});
    m->all.push_back(
        {AddPeer(app, o, "comm-echo", "a communicator that answers like the device", kMaxMailboxBytes), Mode::CommEcho});
    m->all.push_back({AddRole(app, "soak-client", "a module that sends the soak's mix"), Mode::SoakClient});
    m->all.push_back({AddRole(app, "stall-client", "a module that never reads its mailbox"), Mode::StallClient});
    m->all.push_back(
        {AddRole(app, "flood-writer", "writes requests from names without mailboxes into the device's"),
         Mode::FloodWriter});
    m->all.push_back(
        {AddRole(app, "holder-client", "a module that holds its mailbox's lock 40 ms of every 41"), Mode::HolderClient});
    m->all.push_back({AddRole(app, "stuck-sinks", "many never-reading mailboxes with answers waiting"), Mode::StuckSinks});

    // Set after the modes, which would take it over.
    app.require_subcommand(0, 1);
    app.footer(
        "Without a mode kqbench runs figures, with the options of figures.\n"
        "  kqbench MODE --help   the options of one mode\n"
        "Exit codes: 0 the run finished (figures whether or not each goal is met; soak: every check passed),\n"
        "  1 the run could not finish or a soak check did not pass, 4 usage error.");
}

// The quick settings, for what was not given.
void ApplyQuick(const Quick& q, Options* o) {
    // The flag's count stays 0 unless its own mode was parsed with --quick, so the call made for
    // the mode not chosen ends here.
    if (q.flag == nullptr || q.flag->count() == 0) return;
    if (o->mode == Mode::Figures) {
        FiguresOptions& f = o->figures;
        // A count of 0 means the option was not on the command line. With "--quick --rounds 5" the
        // rounds stay 5 and the warm-up becomes 100. The block of figures is not shortened.
        if (!q.rounds->count()) f.rounds = 2;
        if (!q.warmup->count()) f.warmup = 100;
        if (!q.clients->count()) f.clients = {1, 4};
        if (!q.pending->count()) f.pending = {10, 1000};
        if (!q.stuck->count()) f.stuck = {100};
    } else if (o->mode == Mode::Ipp) {
        IppOptions& i = o->ipp;
        // Only these three are looked at, as ipp has no clients, pending or stuck options and
        // their pointers are null.
        if (!q.rounds->count()) i.rounds = 3;
        if (!q.block->count()) i.block = 100;
        if (!q.warmup->count()) i.warmup = 20;
    }
}

ParseOutcome UsageError(const std::string& text, const std::string& mode) {
    return kq::UsageError("kqbench", text, mode);
}

// Null before parsing and when no mode was recognised; callers tell the two cases apart by when
// they ask.
CLI::App* Chosen(const Modes& m) {
    for (const auto& e : m.all)
        if (e.first->parsed()) return e.first;
    return nullptr;
}

// Knows the internal roles as well as the public modes, since both are in the table.
bool IsMode(const Modes& m, const std::string& word) {
    for (const auto& e : m.all)
        if (e.first->get_name() == word) return true;
    return false;
}


// What no option or positional took: an unknown mode, an option that is not
// one of this mode's, or one argument too many.
ParseOutcome Leftover(const std::vector<std::string>& rest, const Modes& m, CLI::App* chosen,
                      const kq::Leftovers& args) {
    // No mode was recognised, so the hint names none. An option is reported before a stray word,
    // and front needs rest to be non-empty, which ParseOptions has checked.
    if (chosen == nullptr) {
        for (const std::string& a : rest)
            if (args.LooksLikeOption(a)) return UsageError("unknown option " + a, std::string());
        return UsageError("unknown mode '" + rest.front() + "' (modes: " + kModes + ")", std::string());
    }
    const std::string& mode = chosen->get_name();
    // Options come first here too: "soak extra --foo" complains about --foo, not about the word
    // before it.
    for (const std::string& a : rest) {
        if (!args.LooksLikeOption(a)) continue;
        // Cuts off a value, so "--foo=3" is reported as --foo; without "=" the whole text is kept.
        return UsageError(a.substr(0, a.find('=')) + " is not an option of " + mode, mode);
    }
    // At most one mode is taken, so a second one ends up among the leftovers: "figures soak" gets
    // this message instead of the general one.
    if (IsMode(m, rest.front()))
        return UsageError("unexpected argument '" + rest.front() + "' (the mode comes first, and only one)", mode);
    return UsageError("unexpected argument '" + rest.front() + "'", mode);
}

// Without a mode the arguments are those of figures; only a request for the
// whole help or the version stands alone.
std::vector<const char*> WithMode(int argc, const char* const* argv) {
    // Copies pointers, not text, so the result is good as long as argv is. The program name must
    // be present, because the mode is inserted right after it.
    std::vector<const char*> out(argv, argv + argc);
    const char* first = argc > 1 ? argv[1] : nullptr;
    const bool alone = first && (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0 ||
                                 std::strcmp(first, "--version") == 0);
    // "kqbench" and "kqbench --quick" gain the word figures, "kqbench soak" is left alone, and so
    // is "kqbench --help". In "kqbench --quick --help" the first argument decides, so the help is
    // that of figures.
    if (first == nullptr || (first[0] == '-' && !alone)) out.insert(out.begin() + 1, "figures");
    return out;
}

}  // namespace

// The values in *o on entry serve as defaults and are overwritten only where an option was given.
// The app lives just for this call, and with it the option pointers in modes.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options* o) {
    CLI::App app("", "kqbench");
    Modes modes;
    Describe(app, o, &modes);
    std::vector<const char*> args = WithMode(argc, argv);
    // Taken after WithMode, as the inserted word makes the list one longer than argc.
    const int count = static_cast<int>(args.size());
    // The mode is looked up through a function because there is none to find until parsing has
    // run.
    ParseOutcome parsed = kq::Parse(app, count, args.data(), "kqbench", [&modes] { return Chosen(modes); });
    if (parsed.kind != ParseOutcome::Run) return parsed;
    CLI::App* chosen = Chosen(modes);
    kq::Leftovers rest = kq::TakeLeftovers(app, count, args.data());
    // Leftovers are refused before the mode is set, so an argument nobody understood never starts
    // a run.
    if (!rest.rest.empty()) return Leftover(rest.rest, modes, chosen, rest);
    for (const auto& e : modes.all)
        if (e.first == chosen) o->mode = e.second;
    // Needs o->mode from the loop above, which decides whose settings are filled in.
    ApplyQuick(modes.figures, o);
    ApplyQuick(modes.ipp, o);
    return ParseOutcome();
}

}  // namespace kqbench
