// tessera: the toolkit's command-line tool. `tessera --help` lists the commands;
// without arguments it prints the same list.
#include "tools/Command.h"
#include "tools/Messages.h"
#include "tools/Options.h"
#include "tools/Signals.h"
#include "tools/Versions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>

namespace tool {

// A function-local static is built on its first call, so any code that adds commands while other
// files are still being initialised finds the vector ready, whatever order those files start in.
std::vector<Command>& Commands()
{
    static std::vector<Command> commands;
    return commands;
}

} // namespace tool

namespace {

// The first example line of a command's usage text: the line after "Examples:" or
// the rest of an "example:" line.
std::string FirstExample(std::string const& usage)
{
    // Goes through the usage text line by line, skipping lines that are blank or only spaces; the
    // label is matched on a lower-cased copy, but the returned text keeps its case.
    std::istringstream lines(usage);
    std::string line;
    bool next = false;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        std::string trimmed = line.substr(first);
        if (next)
            return trimmed;
        std::string lower = trimmed;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Example: "Example: tessera crc x.png" gives "tessera crc x.png", while "  Examples:"
        // alone sets next, so the following non-blank line, trimmed, is returned.
        for (const char* label : {"examples:", "example:"}) {
            if (lower.compare(0, std::strlen(label), label) != 0)
                continue;
            std::string rest = trimmed.substr(std::strlen(label));
            rest.erase(0, rest.find_first_not_of(' '));
            if (!rest.empty())
                return rest;
            next = true;
            break;
        }
    }
    // Returns empty when no label is found or the label ends the text; PrintHelp then prints no
    // "e.g." line.
    return std::string();
}

void PrintHelp()
{
    // auto makes a copy, so sorting by name for display leaves the registry's order untouched for
    // main's lookup.
    auto commands = tool::Commands();
    std::sort(commands.begin(), commands.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
    std::printf("usage: tessera COMMAND [OPTIONS] [FILE...]\n"
                "       tessera COMMAND --help\n"
                "       tessera --help | --version\n\n"
                "The Tessera image toolkit's tool; `tessera demo` draws a sample and writes it in\n"
                "every format.\n\n"
                "Commands:\n");
    for (auto const& c : commands) {
        // Names are padded to ten columns so summaries line up; a longer name pushes its summary
        // right.
        std::printf("  %-10s %s\n", c.name.c_str(), c.summary.c_str());
        std::string example = FirstExample(c.usage);
        if (!example.empty())
            std::printf("  %-10s   e.g. %s\n", "", example.c_str());
    }
    // The single %s takes tool::kLimitPixelsHelp, so any literal percent sign in this text would
    // have to be written as %%.
    std::printf("\n"
                "Options accepted by every command:\n"
                "  -h, --help   describe the command, its options and examples\n"
                "Options take their value as the next word or after '=' (--size=64x64); '--' ends\n"
                "the options. convert, resize, rotate and thumbnail take one IN OUT pair or, with --to EXT or\n"
                "--out-dir DIR, any number of files; info, crc and animated take any number of\n"
                "files. A folder given as a file stands for the image files in it (by content;\n"
                "names starting with '.' skipped; -r adds its subfolders). '-' as IN reads\n"
                "standard input, '-' as OUT writes standard output (the format from --to).\n"
                "On a terminal a progress bar shows on stderr when the work takes longer\n"
                "than about a second.\n\n"
                "Commands that read or make images (all but crc) also take:\n"
                "%s"
                "\n"
                "Errors: one line on stderr, \"tessera: FILE: reason\"; a file that fails does not\n"
                "stop the others, and an output is either written whole or not at all.\n"
                "Exit status: 0 success, 1 a file could not be processed, 2 a wrong command line,\n"
                "130 interrupted (between two files). In a batch of several files the first\n"
                "SIGINT or SIGTERM stops it between two files; a second one, SIGHUP, or any of them\n"
                "during a single file ends the tool at once, its unfinished outputs removed.\n\n"
                "Environment:\n"
                "  TESSERA_PROGRESS_DELAY   milliseconds of work before the progress bar shows\n"
                "                           (default 1000)\n"
                "  TESSERA_LIMIT_PIXELS     the pixel limit when --limit-pixels is not given\n",
                tool::kLimitPixelsHelp);
}

} // namespace

int main(int argc, char** argv)
{
    // Handlers are installed before any argument is read or any command runs.
    tool::InstallSignalHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    // No arguments, or any of the three help words, prints the command list and exits 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintHelp();
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("%s", tool::VersionText().c_str());
        return 0;
    }
    // The first registered command whose name matches args[0] exactly takes the rest of the words;
    // later duplicates are never reached.
    for (auto const& c : tool::Commands()) {
        if (c.name != args[0])
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // When tool::WantsHelp accepts the remaining words, the usage text is printed and the
        // command does not run.
        if (tool::WantsHelp(rest)) {
            std::printf("%s", c.usage.c_str());
            return 0;
        }
        // The command's own return value is the exit status; any exception, whatever its type,
        // becomes a line from tool::Fail.
        try {
            return c.run(rest);
        } catch (...) {
            // A command that did not name the file itself: at least one line and status 1.
            return tool::Fail(c.name, tool::CurrentExceptionText());
        }
    }
    // A word starting with '-' gets a message saying options must follow the command; both cases
    // end with the usage status.
    if (!args[0].empty() && args[0][0] == '-')
        std::fprintf(stderr, "tessera: unknown option '%s' before the command (see tessera --help)\n", args[0].c_str());
    else
        std::fprintf(stderr, "tessera: unknown command '%s' (see tessera --help)\n", args[0].c_str());
    return tool::kStatusUsage;
}
