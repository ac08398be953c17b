/*
 * Turns the argument list into one checked mode with its options, or into a text to print. Each
 * parse builds a CLI11 parser whose options and callbacks write into a local HostOptions. Words
 * the parser does not know are kept as leftovers, so that the checks after the parse can name the
 * mode in their message. The options reach the caller only after those checks have passed. The
 * opposite direction is here as well: the command line stored for the service is put together in
 * the form this parser reads back.
 */
#include "HostArgs.h"

#include "ServiceNames.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace kqhost {

// A const pointer at namespace scope is private to its file by default; the extern declaration in
// HostArgs.h is what makes it visible to other files.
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

// The numbers are typed by hand and have to follow the HostExit enum.
const char kExitCodes[] =
    "Exit codes: 0 success, 1 the device library cannot be loaded or a service manager call failed,\n"
    "  2 the device did not start (no mailbox) or the service is not running, 3 another device is already\n"
    "  running, 4 usage error, 5 the service is not installed.";

// The subcommands belong to the CLI::App that created them, so these pointers are good only as
// long as that object lives.
struct Modes {
    CLI::App* install;
    CLI::App* uninstall;
    CLI::App* service;
    CLI::App* status;
    CLI::App* start;
    CLI::App* stop;
    std::vector<CLI::App*> All() const { return {install, uninstall, service, status, start, stop}; }
};

// CLI11 takes an empty string from a validator as consent and any other as the error to report.
// The account resolved here is thrown away; the option's callback resolves the text again to store
// it.
CLI::Validator AccountCheck() {
    return CLI::Validator(
        [](std::string& text) {
            ServiceAccount a;
            std::string error;
            return ResolveAccount(text, &a, &error) ? std::string() : error;
        },
        "", "account");
}

CLI::Validator StartCheck() {
    return CLI::Validator(
        [](std::string& text) {
            StartKind k;
            return ParseStartKind(text, &k) ? std::string() : "'" + text + "' is not a start type: auto, demand or delayed";
        },
        "", "start");
}

// The validator is called after this function has returned, so it holds its own copy of the
// wording.
CLI::Validator NotEmpty(const std::string& what) {
    return CLI::Validator(
        [what](std::string& text) { return text.empty() ? "needs " + what : std::string(); }, "", "");
}

void AddDll(CLI::App* app, std::string* target) {
    app->add_option("--dll", *target, "the device library to load (default eKQLPDEV.dll beside kqhost.exe)")
        ->check(NotEmpty("a path"))
        ->type_name("PATH");
}

void DescribeInstall(CLI::App* install, HostOptions* o) {
    AddDll(install, &o->dll);
    install
        ->add_option_function<std::string>(
            "--account",
            [o](const std::string& v) {
                std::string error;
                ResolveAccount(v, &o->account, &error);
            },
            "the service's account: localservice (the default), networkservice, localsystem, NT SERVICE\\" KQHOST_SERVICE_NAME
            " (its virtual account), or DOMAIN\\user")
        ->check(AccountCheck())
        ->type_name("ACCOUNT");
    install->add_flag("--password-stdin", o->passwordStdin,
                      "read the named account's password from the first line of standard input (never from the "
                      "command line)");
    install
        ->add_option_function<std::string>(
            "--start", [o](const std::string& v) { ParseStartKind(v, &o->start); },
            "when the service starts: demand (the default), auto (with the system) or delayed (auto, shortly after "
            "the system has started)")
        ->check(StartCheck())
        ->type_name("TYPE");
    install->footer(std::string("Installing again updates the settings of the installed service. The service is "
                                "restarted after its first and second failure.\n") +
                    kExitCodes);
}

Modes Describe(CLI::App& app, HostOptions* o, const std::string& version) {
    app.description(
        "Service host of the printer communication device \"LocalDevice\": loads the device library, starts it,\n"
        "checks that its mailbox \"KQReceiver@LocalDevice\" is there, then reads commands on standard input.");
    app.get_formatter()->column_width(24);
    app.get_formatter()->label("SUBCOMMAND", "MODE");
    // Without this CLI11 would throw on an unknown word with its own message; now such words wait
    // in remaining() for ParseHostArgs to judge.
    app.allow_extras();
    // No mode word or one; none means the console host.
    app.require_subcommand(0, 1);
    app.set_version_flag("-V,--version", version, "print the version and exit");
    // The option is registered here and again on install and service, each time with the same
    // target, so the path may stand before or after those mode words.
    AddDll(&app, &o->dll);
    app.add_option("--stop-event", o->stopEvent, "a named event; setting it stops the host")
        ->check(NotEmpty("an event name"))
        ->type_name("NAME");
    app.add_flag_callback("--no-stdin", [o] { o->useStdin = false; }, "read no commands; run until stopped");
    app.add_flag("--stay", o->stay, "keep running and reading commands when the device did not start");
    app.footer(std::string(kHostCommands) + "\n" + kExitCodes);

    Modes m;
    m.install = app.add_subcommand("install", "register kqhost as the Windows service " KQHOST_SERVICE_NAME " (elevated)");
    DescribeInstall(m.install, o);
    m.uninstall = app.add_subcommand("uninstall", "stop and remove the service (elevated)");
    m.service = app.add_subcommand("service", "run as the service; started by the service manager");
    AddDll(m.service, &o->dll);
    m.status = app.add_subcommand("status", "the service's state, process id, exit codes and settings");
    m.start = app.add_subcommand("start", "start the service and wait until it runs or has stopped again");
    m.stop = app.add_subcommand("stop", "stop the service and wait until it has stopped");
    for (CLI::App* sub : m.All()) {
        sub->group("Modes (none: the console host)");
        // Leftovers stay with the subcommand that met them, so each one needs the permission too.
        sub->allow_extras();
        // DescribeInstall has already given install a footer that ends with the same exit codes.
        if (sub != m.install) sub->footer(kExitCodes);
    }
    return m;
}

// The hint leads to the help that fits the mistake: mode "install" gives "kqhost install --help",
// a null mode gives "kqhost --help".
HostParse Usage(const std::string& text, const char* mode) {
    HostParse r;
    r.kind = HostParse::Usage;
    r.text = text;
    r.hint = mode ? std::string("kqhost ") + mode + " --help" : "kqhost --help";
    return r;
}

// Null for the console host, which has no mode word. ParseHostArgs uses that null to choose
// between its "unknown" messages and those that name a mode.
const char* ModeName(HostMode mode) {
    switch (mode) {
    case HostMode::Install: return "install";
    case HostMode::Uninstall: return "uninstall";
    case HostMode::Service: return "service";
    case HostMode::Status: return "status";
    case HostMode::Start: return "start";
    case HostMode::Stop: return "stop";
    case HostMode::Console: break;
    }
    return nullptr;
}

// A lone "-" is a plain argument, not an option.
bool LooksLikeOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

}  // namespace

HostParse ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, const std::string& version) {
    // Everything is parsed into this local, so *out is left as it was on help, version or a usage
    // error. It is declared before the app because the app's options and callbacks point into it.
    HostOptions o;
    CLI::App app("", "kqhost");
    Modes modes = Describe(app, &o, version);
    // "/?" is how Windows users ask; CLI11 takes a vector from its end.
    std::vector<std::string> reversed;
    // Turns false at "--": behind the separator "/?" is an ordinary argument and is not replaced.
    bool options = true;
    for (const std::string& a : args) {
        if (a == "--") options = false;
        reversed.push_back(options && a == "/?" ? std::string("--help") : a);
    }
    // CLI11 pops arguments off the back of the vector, so the first one has to come last.
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        HostParse r;
        r.kind = HostParse::Help;
        // The mode word given along with the help request picks the page: "kqhost install /?"
        // shows the help of install, "kqhost /?" the general one. CallForHelp and CallForVersion
        // derive from ParseError, so their handlers have to stand before the general one.
        CLI::App* chosen = nullptr;
        for (CLI::App* sub : modes.All())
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
    // At most one of these is true, so their order does not matter. When none is, the mode keeps
    // its default, Console.
    if (modes.install->parsed()) o.mode = HostMode::Install;
    if (modes.uninstall->parsed()) o.mode = HostMode::Uninstall;
    if (modes.service->parsed()) o.mode = HostMode::Service;
    if (modes.status->parsed()) o.mode = HostMode::Status;
    if (modes.start->parsed()) o.mode = HostMode::Start;
    if (modes.stop->parsed()) o.mode = HostMode::Stop;
    const char* mode = ModeName(o.mode);

    // Console options given before a mode word belong to no mode.
    if (o.mode != HostMode::Console) {
        // app.count sees only what stood before the mode word, as in "kqhost --stay install". In
        // "kqhost install --stay" the option is a leftover of install and gets the same message
        // further down.
        for (const char* name : {"--stop-event", "--no-stdin", "--stay"})
            if (app.count(name)) return Usage(std::string(name) + " is not an option of " + mode, mode);
        const bool takesDll = o.mode == HostMode::Install || o.mode == HostMode::Service;
        if (!takesDll && app.count("--dll")) return Usage(std::string("--dll is not an option of ") + mode, mode);
    }
    if (o.mode == HostMode::Install) {
        // The default account needs no password, so "install --password-stdin" without --account
        // ends here too. Together with the next check this makes the flag present exactly when the
        // account needs a password.
        if (o.passwordStdin && !o.account.needsPassword)
            return Usage("--password-stdin is only for a named account with a password (" + o.account.startName +
                             " has none)",
                         mode);
        if (o.account.needsPassword && !o.passwordStdin)
            return Usage("the account " + o.account.startName +
                             " needs its password: give it on standard input with --password-stdin",
                         mode);
    }
    // true collects the leftovers of the chosen subcommand along with those of the app itself.
    std::vector<std::string> rest = app.remaining(true);
    // CLI11 keeps the separator among the leftovers.
    rest.erase(std::remove(rest.begin(), rest.end(), std::string("--")), rest.end());
    if (!rest.empty()) {
        // Only the first leftover is reported.
        const std::string& a = rest.front();
        if (LooksLikeOption(a)) {
            // Cuts a value off the name: "--foo=3" is reported as "--foo". Without "=" find
            // returns npos and the whole word is kept.
            std::string name = a.substr(0, a.find('='));
            return Usage(mode ? name + " is not an option of " + mode : "unknown option " + name, mode);
        }
        // Without a mode the word was most likely meant as one: "kqhost instal" is answered with
        // the list of modes.
        if (!mode)
            return Usage("unknown mode '" + a +
                             "' (modes: install, uninstall, status, start, stop, service; none: the console host)",
                         mode);
        return Usage(std::string("unexpected argument '") + a + "' after " + mode, mode);
    }
    *out = o;
    return HostParse();
}

namespace {

// A trailing backslash would escape the closing quote for the CRT's parser.
bool Quotable(const std::string& path) {
    // The empty test has to come first, as back() must not be called on an empty string.
    return !path.empty() && path.find('"') == std::string::npos && path.back() != '\\';
}

} // namespace

// Both paths are tested before *out is written, so it is unchanged on false. C:\a b\kqhost.exe and
// C:\a b\x.dll give "C:\a b\kqhost.exe" service --dll "C:\a b\x.dll". The mode word comes first,
// and ParseHostArgs then reads --dll as an option of service.
bool ServiceCommandLine(const std::string& exe, const std::string& dll, std::string* out) {
    if (!Quotable(exe) || !Quotable(dll)) return false;
    *out = "\"" + exe + "\" service --dll \"" + dll + "\"";
    return true;
}

}  // namespace kqhost
