// The tessera tool's command lines: one option parser for every command, sizes, and
// the pixel limit that every command reading or making images takes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tool {

struct OptionSpec {
    std::string name; // with the dashes: "--size"
    bool takesValue;
};

struct Options {
    std::vector<std::pair<std::string, std::string>> given; // in command-line order
    std::vector<std::string> positional;

    bool Has(std::string const& name) const;
    // The value of the last occurrence; "" when the option is absent.
    std::string Value(std::string const& name) const;
};

// Splits a command's arguments into the options of `specs` and positional words.
// "--name VALUE" and "--name=VALUE" both give a value; "--" ends the options; "-"
// and words such as "-2.5" are positional. On an unknown option, a missing value or
// a value given to a flag it prints a usage error, sets status and returns false.
// When specs holds kLimitPixelsOption it also sets the process's pixel limit
// (CPixelLimit) from --limit-pixels or, without it, from TESSERA_LIMIT_PIXELS; a
// value that is not a whole number of pixels, at least 1, is a usage error.
bool ParseOptions(std::string const& command, std::vector<std::string> const& args,
                  std::vector<OptionSpec> const& specs, Options& options, int& status);

// True when args has --help or -h.
bool WantsHelp(std::vector<std::string> const& args);

// Parses "WxH" with both parts at least 1 (and at most 1000000).
bool ParseSize(std::string const& text, int& width, int& height);

// -r (also --recursive): folders given as inputs are searched with their
// subfolders (Inputs.h). Accepted by every command whose specs hold it or
// kLimitPixelsOption, and recorded by ParseOptions (SetRecursiveInputs); the
// options then hold it as "--recursive".
extern const OptionSpec kRecursiveOption;

// The option of every command that reads or makes images: the largest image, in
// pixels (width x height), the command will allocate. Default 2^28.
extern const OptionSpec kLimitPixelsOption;
extern const char* const kLimitPixelsHelp; // its line of the --help text
extern const char* const kLimitPixelsEnv;  // "TESSERA_LIMIT_PIXELS"

// The help line of --limit-pixels as a literal, so that other option texts can join
// it at compile time (kWriterOptionsHelp): the registrars that print them run during
// static initialization.
#define TESSERA_LIMIT_PIXELS_HELP                                                                                      \
    "  --limit-pixels N    refuse images of more than N pixels (width x height) before\n"                              \
    "                      allocating them (default 268435456; also TESSERA_LIMIT_PIXELS)\n"

// Whether a width x height image is within the pixel limit; when not, `reason` says
// so: "20000 x 20000 is larger than the pixel limit (268435456 pixels; see --limit-pixels)".
bool WithinPixelLimit(long long width, long long height, std::string& reason);

} // namespace tool
