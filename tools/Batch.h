// The batch runner of the tessera tool: every command that works file by file (info,
// crc, animated, and convert, resize and rotate) runs its job over a list of items,
// with one error line per failed file, a progress bar on a terminal and a gentle
// stop between two files on the first SIGINT or SIGTERM (see Signals.h).
#pragma once

#include "tools/Messages.h"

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

// Runs the job over the items in order. A failed item gets one error line naming its
// file and the others still run; so does an item whose job throws (the reason is the
// exception's). A successful one prints its report. On a terminal a progress bar
// shows while the batch lasts more than about a second. The first SIGINT or SIGTERM
// stops the batch between two items, so no output is left half-written; a second
// one, or SIGHUP, ends the tool at once, its unfinished outputs removed (Signals.h).
// A folder the batch made and wrote nothing into is removed again. Returns 0 when every item succeeded,
// kStatusFailed when one failed, kStatusInterrupted after a signal.
int RunBatch(Batch const& batch, BatchJob const& job);

} // namespace tool
