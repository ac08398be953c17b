/*
 * Turns a CLI11 parse into a ParseOutcome, so that help, version and usage errors reach the tool
 * as data and not as exceptions. TakeLeftovers comes after Parse, since it asks the app what the
 * parse did not use.
 */
#include "ToolParse.h"

#include "eKQModule.h"

#include <algorithm>
#include <cstring>

namespace kq {

std::string Range(uint64_t low, uint64_t high) { return std::to_string(low) + " to " + std::to_string(high); }

ParseOutcome UsageError(const std::string& program, const std::string& text, const std::string& sub) {
    ParseOutcome r;
    r.kind = ParseOutcome::Usage;
    r.text = text;
    r.hint = sub.empty() ? program + " --help" : program + " " + sub + " --help";
    return r;
}

ParseOutcome Parse(CLI::App& app, int argc, const char* const* argv, const std::string& program,
                   const std::function<CLI::App*()>& chosen) {
    ParseOutcome r;
    // The help and version requests derive from CLI::ParseError too, so their handlers must stand
    // before the general one.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        r.kind = ParseOutcome::Help;
        CLI::App* sub = chosen();
        // A null from chosen means that no subcommand was named, and the app's own help is given.
        r.text = sub ? sub->help(program) : app.help();
    } catch (const CLI::CallForAllHelp&) {
        r.kind = ParseOutcome::Help;
        r.text = app.help("", CLI::AppFormatMode::All);
    } catch (const CLI::CallForVersion&) {
        r.kind = ParseOutcome::Version;
        r.text = program + " " + KQ_VERSION + "\n";
    } catch (const CLI::ParseError& e) {
        CLI::App* sub = chosen();
        r = UsageError(program, e.what(), sub ? sub->get_name() : std::string());
    }
    return r;
}

CLI::Validator CommNameCheck(const std::string& message) {
    // CLI11 takes an empty returned string as success and any other as the error text.
    return CLI::Validator(
        [message](std::string& text) {
            if (text.empty() || text.size() > ekq::kMaxCommName || text.find('\\') != std::string::npos)
                return message;
            return std::string();
        },
        "", "name");
}

bool Leftovers::LooksLikeOption(const std::string& a) const {
    // A lone "-" does not count as an option.
    return a.size() > 1 && a[0] == '-' && std::find(afterDashes.begin(), afterDashes.end(), a) == afterDashes.end();
}

Leftovers TakeLeftovers(CLI::App& app, int argc, const char* const* argv) {
    Leftovers l;
    l.rest = app.remaining(true);
    // Only the first "--" separates: for "sub a -- -x -- b", afterDashes becomes "-x", "--", "b",
    // and one "--" is taken out of rest if it is there.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            l.afterDashes.assign(argv + i + 1, argv + argc);
            auto dashes = std::find(l.rest.begin(), l.rest.end(), "--");
            if (dashes != l.rest.end()) l.rest.erase(dashes);
            break;
        }
    return l;
}

}  // namespace kq
