// tessera crc FILE...: the checksum of each file, as CCRC::ComputeCRC computes it.
#include "crc/CRC.h"
#include "tools/Batch.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Inputs.h"
#include "tools/Options.h"

#include <cstdio>

namespace {

// Used only when the operating system gives no reason for the failure. CRCERR_NONE and any code
// the switch does not list both end in "unknown error".
const char* CrcErrorText(CCRC::CRCError error)
{
    switch (error) {
    case CCRC::CRCERR_NO_FILE: return "no such file";
    case CCRC::CRCERR_ACCESS: return "cannot open or read the file";
    case CCRC::CRCERR_NONE: break;
    }
    return "unknown error";
}

int RunCrc(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    // Accepts only the recursive option; every positional becomes a read-only item, so nothing is
    // written.
    if (!tool::ParseOptions("crc", args, {tool::kRecursiveOption}, options, status))
        return status;
    if (options.positional.empty())
        return tool::UsageError("crc", tool::kNoInputText);
    auto job = [](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                  std::function<void(double)> const&) {
        unsigned long checksum = 0;
        CCRC::CRCError error = CCRC::CRCERR_NONE;
        // "-" stands for standard input, which ComputeCRC cannot read, since it takes a file name.
        if (item.input == tool::kStandardStream) {
            failure = {tool::kStandardInputName, "crc reads files only"};
            return false;
        }
        if (!CCRC::ComputeCRC(CString(item.input), checksum, error)) {
            // The checksum's codes are coarse; the operating system says why.
            std::string why = tool::OpenFailureText(item.input);
            failure = {item.input, why.empty() ? CrcErrorText(error) : why};
            return false;
        }
        char hex[32];
        // Pads to at least eight hex digits and adds two spaces before the name, for example
        // "0000abcd  photo.bmp"; 32 bytes also hold the 16 digits of a 64-bit unsigned long.
        std::snprintf(hex, sizeof hex, "%08lx  ", checksum);
        report = hex + item.input + "\n";
        return true;
    };
    return tool::RunBatch({"crc", tool::ReadOnlyItems(options.positional), "", ""}, job);
}

// Registered at static initialization; the help states that a failing file sets exit status 1
// while the others are still checked.
tool::CommandRegistrar registrar({
    "crc",
    "print the toolkit's checksum of each file",
    "usage: tessera crc FILE...\n"
    "\n"
    "Prints the checksum of each file as eight hex digits followed by the file name.\n"
    "The checksum is the CRC-32 table register (start 0, no final inversion) over the\n"
    "first 1024 bytes of every 2048-byte block of the file; it is not the CRC-32 of\n"
    "zip or cksum. A file that cannot be checked gets an error line on stderr and the\n"
    "exit status is 1; the other files are still checked.\n"
    "\n"
    "Examples:\n"
    "  tessera crc photo.bmp logo.gif\n",
    RunCrc,
});

} // namespace
