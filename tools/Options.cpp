/*
 * Parses every command's words against a list of OptionSpec into ordered (name, value) pairs and
 * positional words. Two options are handled here as well: it sets the process-wide recursive flag
 * that Inputs reads, and it applies the pixel limit from the flag or the environment. ParseOptions
 * first rewrites -j forms into --jobs for commands that take images, then ParseWords does the
 * parsing, and ApplyJobs runs only if that succeeds.
 */
#include "tools/Options.h"

#include "image/PixelLimit.h"
#include "tools/Batch.h"
#include "tools/Inputs.h"
#include "tools/Messages.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace tool {

bool Options::Has(std::string const& name) const
{
    for (auto const& g : given)
        if (g.first == name)
            return true;
    return false;
}

std::string Options::Value(std::string const& name) const
{
    // The last occurrence wins: "--quality 50 --quality 80" gives "80".
    std::string value;
    for (auto const& g : given)
        if (g.first == name)
            value = g.second;
    return value;
}

const OptionSpec kLimitPixelsOption{"--limit-pixels", true};
const OptionSpec kRecursiveOption{"--recursive", false};
const char* const kLimitPixelsHelp = TESSERA_LIMIT_PIXELS_HELP;
const char* const kLimitPixelsEnv = "TESSERA_LIMIT_PIXELS";

namespace {

// A whole number of pixels, at least 1: decimal digits only (no sign, no spaces).
bool ParsePixelCount(std::string const& text, uint64_t& pixels)
{
    // Rejects signs, spaces and anything over 20 digits before strtoull, which would otherwise
    // accept a leading "-" or blanks.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // A 20-digit number above ULLONG_MAX is caught by ERANGE; "0" is refused because a limit must
    // allow at least one pixel.
    if (errno == ERANGE || value < 1)
        return false;
    pixels = value;
    return true;
}

// The flag wins over the environment; without either the library's default stays.
bool ApplyPixelLimit(std::string const& command, Options const& options, int& status)
{
    std::string text, source;
    if (options.Has(kLimitPixelsOption.name)) {
        text = options.Value(kLimitPixelsOption.name);
        source = kLimitPixelsOption.name;
    } else if (const char* env = std::getenv(kLimitPixelsEnv); env && *env) {
        text = env;
        source = kLimitPixelsEnv;
    } else {
        return true;
    }
    uint64_t pixels = 0;
    if (!ParsePixelCount(text, pixels)) {
        // For example: "TESSERA_LIMIT_PIXELS: 'abc' is not a number of pixels (a whole number, 1
        // or more)".
        status = UsageError(command, source + ": '" + text + "' is not a number of pixels (a whole number, 1 or more)");
        return false;
    }
    // The limit changes only after the value has been validated.
    CPixelLimit::Set(pixels);
    return true;
}

} // namespace

bool WithinPixelLimit(long long width, long long height, std::string& reason)
{
    if (CPixelLimit::Allows(width, height))
        return true;
    // For example: "20000 x 20000 is larger than the pixel limit (268435456 pixels; see
    // --limit-pixels)".
    reason = std::to_string(width) + " x " + std::to_string(height) + " is larger than the pixel limit (" +
             std::to_string(CPixelLimit::Get()) + " pixels; see --limit-pixels)";
    return false;
}

static bool ParseWords(std::string const& command, std::vector<std::string> const& args,
                       std::vector<OptionSpec> const& specs, Options& options, int& status)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string const& a = args[i];
        // "-", "-2.5" and anything after "--" are words, not options.
        const bool number = a.size() > 1 && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
        const bool looksLikeOption = !optionsEnded && a.size() > 1 && a[0] == '-' && !number;
        if (!looksLikeOption) {
            options.positional.push_back(a);
            continue;
        }
        // "--" itself is dropped; every later word is positional even when it starts with '-'.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = a.find('=');
        // "-r" is mapped to "--recursive", so "-r=1" then fails as a flag given a value.
        const std::string name = a.substr(0, equals) == "-r" ? kRecursiveOption.name : a.substr(0, equals);
        const OptionSpec* found = nullptr;
        // --recursive is accepted whenever the specs hold --limit-pixels, even without its own
        // spec.
        for (auto const& o : specs)
            if (o.name == name || (name == kRecursiveOption.name && o.name == kLimitPixelsOption.name))
                found = name == kRecursiveOption.name ? &kRecursiveOption : &o;
        if (!found) {
            status = UsageError(command, "unknown option " + a.substr(0, equals));
            return false;
        }
        if (!found->takesValue) {
            if (equals != std::string::npos) {
                status = UsageError(command, name + " takes no value");
                return false;
            }
            // A flag's value is stored as "", so Value cannot tell absent from present; use Has.
            options.given.emplace_back(name, std::string());
        } else if (equals != std::string::npos) {
            options.given.emplace_back(name, a.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next word is taken as the value even when it starts with '-': "--size -r" gives
            // the value "-r".
            options.given.emplace_back(name, args[++i]);
        } else {
            status = UsageError(command, name + " needs a value");
            return false;
        }
    }
    // Runs on every successful parse, so a command without -r resets the flag to false.
    SetRecursiveInputs(options.Has(kRecursiveOption.name));
    // The limit is applied only after all words are parsed, so an unknown option is reported
    // before a bad limit.
    for (auto const& o : specs)
        if (o.name == kLimitPixelsOption.name)
            return ApplyPixelLimit(command, options, status);
    return true;
}

// Every command that reads images or folders also takes -j / --jobs (Batch.h): -j N
// and -jN become --jobs N before the words are parsed.
bool ParseOptions(std::string const& command, std::vector<std::string> const& args,
                  std::vector<OptionSpec> const& specs, Options& options, int& status)
{
    // --jobs is added only to commands that read or make images, which are recognised by one of
    // these three specs.
    bool jobs = false;
    for (auto const& o : specs)
        jobs = jobs || o.name == kLimitPixelsOption.name || o.name == "--recursive" || o.name == kJobsOption.name;
    if (!jobs)
        return ParseWords(command, args, specs, options, status);
    std::vector<OptionSpec> withJobs = specs;
    withJobs.push_back(kJobsOption);
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (auto const& a : args) {
        // "--" is tracked here as well, so words after it are never rewritten; ParseWords still
        // sees the "--" and ends options itself.
        optionsEnded = optionsEnded || a == "--";
        // "-j4" becomes "--jobs", "4", and a bare "-j" becomes "--jobs" so that the next word is
        // its value.
        if (!optionsEnded && a.compare(0, 2, "-j") == 0) {
            words.push_back(kJobsOption.name);
            if (a.size() > 2)
                words.push_back(a.substr(2));
        } else {
            words.push_back(a);
        }
    }
    return ParseWords(command, words, withJobs, options, status) && ApplyJobs(command, options, status);
}

bool WantsHelp(std::vector<std::string> const& args)
{
    // Any word counts, including option values and words after "--".
    for (auto const& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

bool ParseSize(std::string const& text, int& width, int& height)
{
    // The first 'x' or 'X' splits the text; "x10" and "10x" are rejected by the position checks.
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size())
        return false;
    char* end = nullptr;
    long w = std::strtol(text.c_str(), &end, 10);
    // The width must end exactly at the separator. strtol accepts leading spaces and a sign, and
    // the bounds below then reject zero or negative sizes.
    if (end != text.c_str() + x)
        return false;
    long h = std::strtol(text.c_str() + x + 1, &end, 10);
    // The upper bound keeps the int casts exact. "640x480" gives width 640 and height 480.
    if (*end != '\0' || w < 1 || h < 1 || w > 1000000 || h > 1000000)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

} // namespace tool
