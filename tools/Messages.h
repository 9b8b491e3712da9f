// What the tessera tool tells its user: the error line, the exit statuses and the
// names it prints for error codes, pixel modes and exceptions.
//
// Every failure is one line on stderr, "tessera: <subject>: <reason>", where the
// subject is the file that failed (or "standard input", "standard output") or, for a
// wrong command line, the command. Reasons are lower case and say why: the operating
// system's reason for a file that cannot be opened or written ("no such file", "is
// a folder", "permission denied", "read-only file system", "disk full"), the format
// of content that is not supported ("a HEIF file, which is not supported"), or the
// reader's own ("BMP: top-down bitmaps are not supported").
#pragma once

#include "image/Image.h"
#include "io/IO.h"

#include <string>

namespace tool {

// ---- Exit statuses ----
constexpr int kStatusFailed = 1;        // a file could not be read, written or processed
constexpr int kStatusUsage = 2;         // the command line itself is wrong
constexpr int kStatusInterrupted = 130; // stopped by SIGINT or SIGTERM between two files

// The usage error of a command given no file to work on.
extern const char* const kNoInputText; // "no input file"

// Prints "tessera: <subject>: <reason>" on stderr and returns kStatusFailed.
int Fail(std::string const& subject, std::string const& reason);

// Prints "tessera: <subject>: <text>" on stderr for something the user should know
// that does not fail the file (a cut file read in part). On a thread that collects
// notices (a batch item's) the line is kept instead and printed with the item's
// outcome, in the order of the inputs.
void Notice(std::string const& subject, std::string const& text);
// Makes the calling thread's notices go into *lines (null: straight to stderr again).
void CollectNotices(std::string* lines);

// Prints "tessera: <command>: <reason> (see tessera <command> --help)" and returns
// kStatusUsage.
int UsageError(std::string const& command, std::string const& reason);

// What went wrong with one file: the file named on the error line and why.
struct FileFailure {
    std::string file;
    std::string reason;
};

// The reason behind an error code, as a short phrase ("file not found").
const char* IOErrorText(CIO::IOError error);

// Mode names: "RGB", "RGB+alpha", "indexed", ...
std::string ModeName(IMAGE_MODE mode);

// The reason behind the exception being handled, for an error line: "out of memory",
// "disk full", the text of a std::exception. Call only inside a catch block.
std::string CurrentExceptionText();

} // namespace tool
