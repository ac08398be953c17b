/*
 * Turns the argument list into checked options, or into a help, version or usage-error result with
 * the text to show. Describe builds a CLI11 parser whose options write straight into a
 * HostOptions; ParseHostArgs runs it, then applies rules of its own on which option fits which
 * mode. Unknown words are collected rather than rejected by CLI11, so the messages can name the
 * mode. ServiceCommandLine goes the other way and builds the quoted line that starts the service
 * mode.
 */
#include "HostArgs.h"

#include <CLI/CLI.hpp>

#include <algorithm>

const char* const kHostCommands =
    "Commands read on standard input, one per line, each answered by one line:\n"
    "  release NAME   release the pending requests of the client module NAME\n"
    "  sim TEXT       script the simulated provider (sim ping, sim printers, sim config, ...)\n"
    "  stats          handle count, private bytes, working set and CPU milliseconds of this process\n"
    "  shutdown       shut the device down\n"
    "  unload         unload the device library\n"
    "  help           list these commands\n"
    "  quit           shut down, unload and exit (also end of input, Ctrl+C, --stop-event)\n";

namespace {

const char kExitCodes[] =
    "Exit codes: 0 success, 1 the device library cannot be loaded or a service manager call failed,\n"
    "  2 the device did not start (no mailbox), 3 another device is already running, 4 usage error.";

// The pointers belong to the CLI::App that created them and are valid only while it lives.
struct Modes {
    CLI::App* install;
    CLI::App* uninstall;
    CLI::App* service;
};

// A CLI11 validator accepts by returning an empty string; other text is the error. The comparison
// is exact, so "LocalSystem" is refused.
CLI::Validator AccountCheck() {
    return CLI::Validator(
        [](std::string& text) {
            if (text == "localservice" || text == "localsystem") return std::string();
            return "'" + text + "' is not an account: localservice or localsystem";
        },
        "", "account");
}

// Refuses an empty value. The lambda copies what, because the validator outlives this call.
CLI::Validator NotEmpty(const std::string& what) {
    return CLI::Validator(
        [what](std::string& text) { return text.empty() ? "needs " + what : std::string(); }, "", "");
}

// Called for the main parser and two of the modes with the same target, so --dll fills the same
// field before or after the mode word.
void AddDll(CLI::App* app, std::string* target) {
    app->add_option("--dll", *target, "the device library to load (default eKQLPDEV.dll beside kqhost.exe)")
        ->check(NotEmpty("a path"))
        ->type_name("PATH");
}

// Options and callbacks keep the pointer o, so the HostOptions must outlive the parse.
Modes Describe(CLI::App& app, HostOptions* o, const std::string& version) {
    app.description(
        "Service host of the printer communication device \"LocalDevice\": loads the device library, starts it,\n"
        "checks that its mailbox \"KQReceiver@LocalDevice\" is there, then reads commands on standard input.");
    app.get_formatter()->column_width(24);
    app.get_formatter()->label("SUBCOMMAND", "MODE");
    // Unknown arguments go to remaining() instead of raising an error; the subcommands do the same
    // below.
    app.allow_extras();
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", version, "print the version and exit");
    AddDll(&app, &o->dll);
    app.add_option("--stop-event", o->stopEvent, "a named event; setting it stops the host")
        ->check(NotEmpty("an event name"))
        ->type_name("NAME");
    app.add_flag_callback("--no-stdin", [o] { o->useStdin = false; }, "read no commands; run until stopped");
    app.add_flag("--stay", o->stay, "keep running and reading commands when the device did not start");
    app.footer(std::string(kHostCommands) + "\n" + kExitCodes);

    Modes m;
    m.install = app.add_subcommand("install", "register kqhost as the Windows service eKQLocalDevice (elevated)");
    AddDll(m.install, &o->dll);
    m.install
        ->add_option_function<std::string>(
            "--account",
            [o](const std::string& v) {
                // The check has already refused other words, so whatever is not localsystem is
                // localservice here.
                o->account = v == "localsystem" ? ServiceAccount::LocalSystem : ServiceAccount::LocalService;
            },
            "the service's account: localservice or localsystem (default localservice)")
        ->check(AccountCheck())
        ->type_name("ACCOUNT");
    m.uninstall = app.add_subcommand("uninstall", "stop and remove the service (elevated)");
    m.service = app.add_subcommand("service", "run as the service; started by the service manager");
    AddDll(m.service, &o->dll);
    for (CLI::App* sub : {m.install, m.uninstall, m.service}) {
        sub->group("Modes (none: the console host)");
        sub->allow_extras();
        sub->footer(kExitCodes);
    }
    return m;
}

HostParse Usage(const std::string& text, const char* mode) {
    HostParse r;
    r.kind = HostParse::Usage;
    r.text = text;
    r.hint = mode ? std::string("kqhost ") + mode + " --help" : "kqhost --help";
    return r;
}

// Null for the console host; callers test it to tell "no mode" from a mode word.
const char* ModeName(HostMode mode) {
    switch (mode) {
    case HostMode::Install: return "install";
    case HostMode::Uninstall: return "uninstall";
    case HostMode::Service: return "service";
    case HostMode::Console: break;
    }
    return nullptr;
}

// A lone "-" is a plain argument.
bool LooksLikeOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

}  // namespace

// Parses into a local copy and writes *out only on success, so a rejected line leaves the caller's
// options untouched.
HostParse ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, const std::string& version) {
    HostOptions o;
    CLI::App app("", "kqhost");
    Modes modes = Describe(app, &o, version);
    // CLI11 takes a vector from its end.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 reports help and version by exception. Both types derive from ParseError, so their
    // handlers must come first or they would turn into usage errors.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        HostParse r;
        r.kind = HostParse::Help;
        CLI::App* chosen = nullptr;
        for (CLI::App* sub : {modes.install, modes.uninstall, modes.service})
            if (sub->parsed()) chosen = sub;
        r.text = chosen ? chosen->help("kqhost") : app.help();
        return r;
    } catch (const CLI::CallForVersion&) {
        HostParse r;
        r.kind = HostParse::Version;
        r.text = "kqhost " + version + "\n";
        return r;
    } catch (const CLI::ParseError& e) {
        return Usage(e.what(), nullptr);
    }
    if (modes.install->parsed()) o.mode = HostMode::Install;
    if (modes.uninstall->parsed()) o.mode = HostMode::Uninstall;
    if (modes.service->parsed()) o.mode = HostMode::Service;
    const char* mode = ModeName(o.mode);

    // Console options given before a mode word belong to no mode.
    if (o.mode != HostMode::Console) {
        // count() on the main parser sees only what came before the mode word; after it these
        // options end up among the leftovers, which are refused below.
        for (const char* name : {"--stop-event", "--no-stdin", "--stay"})
            if (app.count(name)) return Usage(std::string(name) + " is not an option of " + mode, mode);
        // For install and service a leading --dll is fine, as it fills the same field.
        if (o.mode == HostMode::Uninstall && app.count("--dll")) return Usage("--dll is not an option of uninstall", mode);
    }
    std::vector<std::string> rest = app.remaining(true);
    // CLI11 keeps the separator among the leftovers.
    rest.erase(std::remove(rest.begin(), rest.end(), std::string("--")), rest.end());
    // Only the first leftover is reported. "kqhost uninstall --dll=x.dll" leaves "--dll=x.dll",
    // which is cut at '=' and gives "--dll is not an option of uninstall".
    if (!rest.empty()) {
        const std::string& a = rest.front();
        if (LooksLikeOption(a)) {
            std::string name = a.substr(0, a.find('='));
            return Usage(mode ? name + " is not an option of " + mode : "unknown option " + name, mode);
        }
        if (!mode) return Usage("unknown mode '" + a + "' (modes: install, uninstall, service; none: the console host)", mode);
        return Usage(std::string("unexpected argument '") + a + "' after " + mode, mode);
    }
    *out = o;
    return HostParse();
}

namespace {

// A trailing backslash would escape the closing quote for the CRT's parser.
bool Quotable(const std::string& path) {
    return !path.empty() && path.find('"') == std::string::npos && path.back() != '\\';
}

} // namespace

// For C:\a b\kqhost.exe and C:\d.dll the result is "C:\a b\kqhost.exe" service --dll "C:\d.dll". A
// refused path leaves *out unchanged.
bool ServiceCommandLine(const std::string& exe, const std::string& dll, std::string* out) {
    if (!Quotable(exe) || !Quotable(dll)) return false;
    *out = "\"" + exe + "\" service --dll \"" + dll + "\"";
    return true;
}
