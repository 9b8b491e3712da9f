// The tessera tool's command registry. Each command lives in its own cmd_<name>.cpp
// and registers itself with a static CommandRegistrar.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tool {

struct Command {
    std::string name;
    std::string summary; // one line for `tessera --help`
    std::string usage;   // full text for `tessera <name> --help`: synopsis, options, example
    std::function<int(std::vector<std::string> const& args)> run; // args after the command name
};

std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(Command command) { Commands().push_back(std::move(command)); }
};

} // namespace tool
