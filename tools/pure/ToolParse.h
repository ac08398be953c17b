// The parse that the command-line tools share, with CLI11: the answers to
// --help and --version, and what no option took.
#pragma once
#include "ToolArgs.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kq {

// Parses; --help (the chosen subcommand's where one was named), --help-all
// and --version come back answered, a parse error as Usage with the chosen
// subcommand's help as its hint, Run otherwise. chosen is asked after the
// parse.
ParseOutcome Parse(CLI::App& app, int argc, const char* const* argv, const std::string& program,
                   const std::function<CLI::App*()>& chosen);

// A communicator name: 1 to 31 characters and no backslash; message when not.
CLI::Validator CommNameCheck(const std::string& message);

// What no option or positional took. Arguments after "--" are never options,
// however they look; the separator itself, which CLI11 hands on with the
// leftovers of a subcommand, is dropped.
struct Leftovers {
    std::vector<std::string> rest;
    std::vector<std::string> afterDashes;
    bool LooksLikeOption(const std::string& a) const;
};
Leftovers TakeLeftovers(CLI::App& app, int argc, const char* const* argv);

}  // namespace kq
