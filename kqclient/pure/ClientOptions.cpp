/*
 * Reads the command line into an Options and turns what is wrong with it into a usage error.
 * ParseOptions describes the commands to CLI11, whose callbacks write straight into the Options
 * while it parses, then finds the chosen command, reports words nothing took and checks names and
 * payload. Validators and callbacks share ParseNumber and ParseHexBytes, so a value that passed
 * the check converts again without failing. The command must be set before Leftover and CheckNames
 * run, as both word their messages by it.
 */
#include "ClientOptions.h"

#include "ToolParse.h"
#include "eKQModule.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

namespace kqclient {

namespace {

constexpr uint64_t kMaxWord = 0xFFFFFFFFull;
constexpr uint64_t kMaxTimeoutMs = 3600000;

using kq::Range;

// Numbers are checked here rather than by CLI11's own conversion, which reads
// a leading 0 as octal and reports "-5" only as "could not convert".
CLI::Validator NumberCheck(uint64_t low, uint64_t high) {
    // CLI11 takes an empty string as a pass and other text as the error message. The bounds are
    // captured by value, since the validator is used after this function has returned.
    return CLI::Validator(
        [low, high](std::string& text) {
            uint32_t v;
            if (ParseNumber(text, low, high, &v)) return std::string();
            return "'" + text + "' is not a number from " + Range(low, high);
        },
        "", "number");
}

CLI::Validator CommNameCheck() {
    return kq::CommNameCheck("communicator names have 1 to 31 characters and no backslash");
}

CLI::Validator HexCheck() {
    return CLI::Validator(
        [](std::string& text) {
            std::string bytes;
            if (ParseHexBytes(text, &bytes)) return std::string();
            return "'" + text + "' is not hex bytes (pairs of hex digits, blank, ':' or '-' between bytes)";
        },
        "", "hex");
}

CLI::Option* AddNumber(CLI::App* app, const std::string& name, uint32_t* target, uint64_t low, uint64_t high,
                       const std::string& what) {
    const std::string description = what + ", " + Range(low, high) + " (default " + std::to_string(*target) + ")";
    // The check runs before the callback and has the same bounds, so the callback can ignore
    // ParseNumber's result. target has to stay valid until parsing ends.
    return app
        ->add_option_function<std::string>(
            name, [target, low, high](const std::string& text) { ParseNumber(text, low, high, target); },
            description)
        ->check(NumberCheck(low, high))
        ->type_name("N");
}

// The subcommands belong to the CLI::App, so these pointers are good only as long as it lives.
struct Commands {
    CLI::App* printers;
    CLI::App* resolve;
    CLI::App* deviceid;
    CLI::App* channels;
    CLI::App* status;
    CLI::App* send;
};

const char kSharedNote[] =
    "--json, --timeout, --device and --name (kqclient --help) may stand before or after the command.";

CLI::App* AddCommand(CLI::App& app, const char* name, const char* description, Options* o,
                     const char* printerText = "printer name, 1 to 255 characters") {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group("Commands");
    // Not marked as required, so a missing name reaches CheckNames and gets its message there. The
    // commands that take a printer share o->printer as their target.
    sub->add_option("PRINTER", o->printer, printerText)->type_name("");
    return sub;
}

void AddSharedOptions(CLI::App& app, Options* o) {
    app.description("Sends one request to the printer communication device \"LocalDevice\" and prints its answers.");
    app.get_formatter()->column_width(26);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND PRINTER");
    // Shared options may follow the command too, and whatever no one takes
    // is reported with a message of our own (Leftover).
    app.fallthrough();
    app.allow_extras();
    app.set_version_flag("-V,--version", KQ_VERSION, "print the version and exit");
    app.add_flag("--json", o->json, "print the outcome as one JSON object (usage errors too)");
    app.add_option_function<std::string>(
           "--timeout",
           [o](const std::string& text) {
               uint32_t v = o->timeoutMs;
               ParseNumber(text, 1, kMaxTimeoutMs, &v);
               o->timeoutMs = v;
           },
           "wait this long for each answer, " + Range(1, kMaxTimeoutMs) + " ms (default 5000)")
        ->check(NumberCheck(1, kMaxTimeoutMs))
        ->type_name("MS");
    app.add_option("--device", o->device, "communicator to send to (default LocalDevice)")
        ->check(CommNameCheck())
        ->type_name("NAME");
    app.add_option("--name", o->ownName, "own communicator name (default kqclient-<process id>)")
        ->check(CommNameCheck())
        ->type_name("NAME");
    app.footer(
        "Each command takes the printer name and options of its own; the options above may stand before or "
        "after it.\n"
        "  kqclient COMMAND --help   the options of one command\n"
        "Exit codes: 0 success, 1 the device answered a failure code, 2 no answer in time,\n"
        "  3 device not running, 4 usage error, 5 local failure, 130 interrupted (Ctrl+C).");
}

CLI::App* AddResolve(CLI::App& app, Options* o) {
    CLI::App* sub = AddCommand(app, "resolve", "resolve the printer's composite name; answers the printer name", o,
                               "printer name, 1 to 255 characters (with --raw: the composite name, up to 511)");
    auto* nameOnly = sub->add_flag_callback(
        "--name-only", [o] { o->resolveMode = ekq::RESOLVE_NAME_ONLY; },
        "check the name against the printer list only (resolve mode 1), no connection query");
    // Both options write resolveMode, so they exclude each other; together, one would silently
    // replace the other.
    AddNumber(sub, "--mode", &o->resolveMode, 0, kMaxWord, "resolve mode (1: name only)")->excludes(nameOnly);
    auto* embedded = sub->add_option("--embedded", o->embedded, "embedded name of the composite form (default empty)")
                         ->type_name("TEXT");
    // With --raw, PRINTER is already the whole composite name, which leaves no place for an
    // embedded part.
    sub->add_flag("--raw", o->raw, "send PRINTER as the composite name as it stands")->excludes(embedded);
    return sub;
}

CLI::App* AddSend(CLI::App& app, Options* o) {
    CLI::App* sub =
        AddCommand(app, "send", "send data to the printer; waits for the response and then the notification", o);
    // Makes the callback for one payload option. kind and into are copied into it, because they
    // are gone when CLI11 calls it. Recording the kind lets CheckNames tell a missing source from
    // an empty one.
    auto source = [o](PayloadSource kind, std::string* into) {
        return [o, kind, into](const std::string& t) {
            if (kind == PayloadSource::Hex)
                ParseHexBytes(t, into);
            else
                *into = t;
            o->source = kind;
        };
    };
    auto* text = sub->add_option_function<std::string>("--text", source(PayloadSource::Text, &o->payload),
                                                       "the bytes of TEXT")
                     ->type_name("TEXT");
    auto* hex = sub->add_option_function<std::string>("--hex", source(PayloadSource::Hex, &o->payload),
                                                      "bytes as hex, for instance \"1b 40\"")
                    ->check(HexCheck())
                    ->type_name("HEX");
    auto* file = sub->add_option_function<std::string>("--data-file", source(PayloadSource::File, &o->dataFile),
                                                       "the bytes of a file; - reads standard input")
                     ->type_name("PATH");
    // Exclusion in CLI11 works both ways, so these calls cover the three pairs and at most one
    // source is set.
    text->excludes(hex)->excludes(file);
    hex->excludes(file);
    AddNumber(sub, "--send-id", &o->sendId, 0, kMaxWord, "id the notification carries");
    AddNumber(sub, "--arg", &o->argument, 0, kMaxWord, "send argument");
    // With the default size of 8192 and a printer name of ten characters, that leaves 8192 - 17 -
    // 10 = 8165 bytes.
    sub->footer(
        "The largest payload is the device's receiver size (registry value ReceiverSize, default 8192 bytes)\n"
        "less 17 bytes and the length of the printer name.\n" +
        std::string(kSharedNote));
    return sub;
}

Commands Describe(CLI::App& app, Options* o) {
    AddSharedOptions(app, o);
    Commands c;
    c.printers = app.add_subcommand("printers", "list the machine's printers with their port and what the device answers "
                                                "for each (resolved, maker and model, status)");
    c.printers->group("Commands");
    c.printers->footer(
        "Each printer of the spooler (local and connected) is resolved, and its device id and status read, in turn.\n"
        "With --json: one array, an object per printer. " +
        std::string(kSharedNote));
    c.resolve = AddResolve(app, o);
    c.deviceid = AddCommand(app, "deviceid", "read the printer's device id", o);
    c.channels = AddCommand(app, "channels", "read the printer's channel list", o);
    c.status = AddCommand(app, "status", "read the printer's status bytes", o);
    AddNumber(c.status, "--arg", &o->argument, 0, kMaxWord, "status argument");
    c.send = AddSend(app, o);
    // printers and send are left out, because they have set footers of their own and this call
    // would replace them.
    for (CLI::App* sub : {c.resolve, c.deviceid, c.channels, c.status}) sub->footer(kSharedNote);
    return c;
}

// A fixed order decides, not the command line: if two count as parsed, the first tested here wins.
// None means that no command was recognised.
Command Chosen(const Commands& c) {
    if (c.printers->parsed()) return Command::Printers;
    if (c.resolve->parsed()) return Command::Resolve;
    if (c.deviceid->parsed()) return Command::DeviceId;
    if (c.channels->parsed()) return Command::Channels;
    if (c.status->parsed()) return Command::Status;
    if (c.send->parsed()) return Command::Send;
    return Command::None;
}

CLI::App* Sub(const Commands& c, Command command) {
    switch (command) {
    case Command::Resolve: return c.resolve;
    case Command::DeviceId: return c.deviceid;
    case Command::Channels: return c.channels;
    case Command::Status: return c.status;
    case Command::Send: return c.send;
    case Command::Printers: return c.printers;
    case Command::None: break;
    }
    return nullptr;
}

ParseOutcome UsageError(const std::string& text, Command command) {
    return kq::UsageError("kqclient", text, command == Command::None ? std::string() : CommandWord(command));
}

// What no option or positional took: an unknown command, an option that is
// not one of this command's, or one argument too many.
ParseOutcome Leftover(const std::vector<std::string>& rest, Command command, const kq::Leftovers& args) {
    if (command == Command::None) {
        // An option-like word is named ahead of an unknown command wherever it stands: foo --bar
        // reports --bar.
        for (const std::string& a : rest)
            if (args.LooksLikeOption(a)) return UsageError("unknown option " + a, command);
        return UsageError("unknown command '" + rest.front() +
                              "' (commands: printers, resolve, deviceid, channels, status, send)",
                          command);
    }
    for (const std::string& a : rest) {
        if (!args.LooksLikeOption(a)) continue;
        // Cuts off an attached value, so --mode=3 after status is reported as --mode. Without '=',
        // find gives npos and the whole word stays.
        std::string name = a.substr(0, a.find('='));
        return UsageError(name + " is not an option of " + CommandWord(command), command);
    }
    if (command == Command::Printers)
        return UsageError("unexpected argument '" + rest.front() + "' (printers takes no printer name)", command);
    return UsageError("unexpected argument '" + rest.front() + "' (a printer name with blanks needs quotes)", command);
}

ParseOutcome CheckNames(const Options& o) {
    if (o.command == Command::Printers) return ParseOutcome();
    // A raw PRINTER is a composite name already, so it gets the composite limit and skips the
    // trial build below.
    const size_t limit = o.command == Command::Resolve && o.raw ? ekq::kMaxCompositeName : ekq::kMaxPrinterName;
    const char* what = o.command == Command::Resolve && o.raw ? "composite name" : "printer name";
    if (o.printer.empty()) return UsageError(std::string(CommandWord(o.command)) + " needs a printer name", o.command);
    if (o.printer.size() > limit)
        return UsageError(std::string(what) + " of " + std::to_string(o.printer.size()) + " characters; at most " +
                              std::to_string(limit) + " are allowed",
                          o.command);
    if (o.command == Command::Resolve && !o.raw) {
        // Built for the length test alone and then dropped: the two parts can be within bounds
        // while together they are not. The extra byte is for the terminator.
        char composite[ekq::kMaxCompositeName + 1];
        if (!ekq::BuildComposite(composite, sizeof composite, o.embedded.c_str(), o.printer.c_str()))
            return UsageError("embedded and printer name together make the composite name longer than 511 characters",
                              o.command);
    }
    if (o.command == Command::Send) {
        // The source is tested before the payload, so --text "" is told that it has no bytes
        // rather than that the option is missing. A file's content is not known yet and is not
        // tested.
        if (o.source == PayloadSource::None)
            return UsageError("send needs its bytes: --text TEXT, --hex HEX or --data-file PATH", o.command);
        if (o.source != PayloadSource::File && o.payload.empty())
            return UsageError("send needs at least one byte to send", o.command);
    }
    return ParseOutcome();
}

// Returns -1 for other characters. ParseNumber uses it for decimal too, and rejects a to f there
// by comparing with the base.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseNumber(const std::string& text, uint64_t low, uint64_t high, uint32_t* value) {
    size_t i = 0;
    unsigned base = 10;
    // The text must go past the prefix: a bare 0x is read as decimal and fails at the x. A leading
    // 0 alone stays decimal, so 010 is 10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int d = HexDigit(text[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        // v is at most 0xFFFFFFFF before this step, so v * 16 + 15 fits in 64 bits. The test below
        // keeps it so for the next digit.
        v = v * base + static_cast<unsigned>(d);
        if (v > kMaxWord) return false;
    }
    if (v < low || v > high) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseHexBytes(const std::string& text, std::string* out) {
    std::string bytes;
    // -1 means no half byte is pending. For "1b 40" the 1 waits, b completes 1 * 16 + 11 = 27, the
    // blank passes, and 4 and 0 make 64.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            // A separator may not split a byte.
            if (high >= 0) return false;
            continue;
        }
        int d = HexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    // A pending digit means an odd count, such as "1b4", and separators alone give no bytes; both
    // fail, and *out keeps its old value.
    if (high >= 0 || bytes.empty()) return false;
    *out = bytes;
    return true;
}

bool WantsJson(int argc, const char* const* argv) {
    // Reads the raw words without CLI11, so it can answer even when parsing fails. Words after --
    // are plain arguments and do not count.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

// These words must match the names Describe registers, which are separate literals; they also go
// into the usage messages and the printed answers.
const char* CommandWord(Command command) {
    switch (command) {
    case Command::Resolve: return "resolve";
    case Command::DeviceId: return "deviceid";
    case Command::Channels: return "channels";
    case Command::Status: return "status";
    case Command::Send: return "send";
    case Command::Printers: return "printers";
    case Command::None: break;
    }
    return "";
}

ParseOutcome ParseOptions(int argc, const char* const* argv, Options* o) {
    CLI::App app("", "kqclient");
    Commands commands = Describe(app, o);
    // "/?" as Windows users ask for help; not after "--", where it is a name.
    std::vector<const char*> words(argv, argv + argc);
    // Just the copied pointers change; argv stays as given, and TakeLeftovers reads that.
    for (size_t i = 1; i < words.size(); ++i) {
        if (std::strcmp(words[i], "--") == 0) break;
        if (std::strcmp(words[i], "/?") == 0) words[i] = "--help";
    }
    // The lambda looks up the command when kq::Parse calls it, not now, when nothing is parsed
    // yet.
    ParseOutcome parsed = kq::Parse(app, argc, words.data(), "kqclient",
                                        [&commands] { return Sub(commands, Chosen(commands)); });
    if (parsed.kind != ParseOutcome::Run) return parsed;
    o->command = Chosen(commands);
    kq::Leftovers args = kq::TakeLeftovers(app, argc, argv);
    // Comes before the test for a missing command, so kqclient foo is told that foo is unknown and
    // not that no command was given.
    if (!args.rest.empty()) return Leftover(args.rest, o->command, args);
    if (o->command == Command::None)
        return UsageError("no command given (commands: printers, resolve, deviceid, channels, status, send)",
                          o->command);
    return CheckNames(*o);
}

}  // namespace kqclient
