// How the tool ends on SIGINT, SIGTERM and SIGHUP.
//
// A save writes a temporary file beside its target and renames it at the end; a
// signal that ends the tool in between would leave the temporary behind (up to the
// size of the image). So every ending signal first removes the temporaries of the
// saves in progress (CAtomicFile::DiscardPendingTemporaries, async-signal-safe), then
// restores the signal's default action and raises it again: the parent still sees
// the tool killed by that signal.
//
// A batch of several files is gentler: the first SIGINT or SIGTERM only asks it to
// stop between two files (status 130); a second one, or SIGHUP, ends the tool at once
// as above.
#pragma once

namespace tool {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, except for a signal that was
// ignored when the tool started (nohup, a background job): it stays ignored. Also
// ignores SIGXFSZ, so that a write beyond the file size limit (ulimit -f) fails with
// EFBIG and becomes a failed save that cleans up, instead of killing the tool.
void InstallSignalHandlers();

// While an object lives, the first SIGINT or SIGTERM only sets StopRequested().
class StopBetweenFiles {
public:
    StopBetweenFiles();
    ~StopBetweenFiles();
    StopBetweenFiles(StopBetweenFiles const&) = delete;
    StopBetweenFiles& operator=(StopBetweenFiles const&) = delete;
};

// A SIGINT or SIGTERM arrived while a StopBetweenFiles was alive.
bool StopRequested();

} // namespace tool
