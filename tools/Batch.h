// The batch runner of the tessera tool: every command that works file by file (info,
// crc, animated, and convert, resize, rotate and thumbnail) runs its job over a list
// of items, several files at once (-j), with one error line per failed file in the
// order of the inputs, a progress bar on a terminal and a gentle stop between files
// on the first SIGINT or SIGTERM (see Signals.h).
#pragma once

#include "tools/Messages.h"
#include "tools/Options.h"

#include <functional>
#include <string>
#include <vector>

namespace tool {

// One input and the file it becomes ("" for commands that write nothing).
struct BatchItem {
    std::string input;
    std::string output;
};

// Every input read-only: output "".
std::vector<BatchItem> ReadOnlyItems(std::vector<std::string> const& files);

// The work of one item. `report` collects whole lines for stdout; `progress(f)` may
// be called with the fraction of this item done so far.
using BatchJob = std::function<bool(BatchItem const& item, std::string& report, FileFailure& failure,
                                    std::function<void(double)> const& progress)>;

struct Batch {
    std::string command;
    std::vector<BatchItem> items;
    std::string outDir; // created (with its parents) before the first item; "" for none
    std::string verb;   // "converted": with several items a closing line "N of M files converted"
};

// -j N, -jN, --jobs N: how many files a batch works on at once, and how many threads
// the work on one image may use (CParallel); default the number of cores, -j 1 one
// file after another. ParseOptions takes it for every command that reads images or
// folders (specs holding --limit-pixels or --recursive) and calls ApplyJobs, which
// sets CParallel's default; a value that is not a whole number from 1 to 1024 is a
// usage error.
extern const OptionSpec kJobsOption;
bool ApplyJobs(std::string const& command, Options const& options, int& status);
#define TESSERA_JOBS_HELP                                                                                              \
    "  -j, --jobs N        work on N files at once, or on one image with N threads\n"                                  \
    "                      (default: the number of cores; -j 1: one file after another)\n"

// Runs the job over the items, CParallel::Threads() of them at once (each one's own
// work then on a share of the threads, one thread each when there are at least as
// many items), at most that many in flight. Reports, error lines and the closing
// line come in the order of the items, as one after another would print them. A
// failed item gets one error line naming its file and the others still run; so does
// an item whose job throws (the reason is the exception's). A successful one prints
// its report. On a terminal a progress bar shows while the batch lasts more than
// about a second. The first SIGINT or SIGTERM starts no new item and lets those in
// flight finish, so no output is left half-written; a second one, or SIGHUP, ends
// the tool at once, every unfinished output removed (Signals.h: the workers block
// those signals, so the handler runs on the main thread, which only waits and
// prints). A folder the batch made and wrote nothing into is removed again. Returns
// 0 when every item succeeded, kStatusFailed when one failed, kStatusInterrupted
// after a signal.
int RunBatch(Batch const& batch, BatchJob const& job);

} // namespace tool
