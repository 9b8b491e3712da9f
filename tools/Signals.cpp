// The tool's handler of SIGINT, SIGTERM and SIGHUP; see Signals.h.
#include "tools/Signals.h"

#include "platform/File.h"

#include <csignal>
#include <unistd.h>

namespace tool {

namespace {

// Written by the main flow and read by the handler, or the other way round; plain
// sig_atomic_t flags, the only objects a handler may share with the program.
volatile std::sig_atomic_t g_gentle = 0;        // a StopBetweenFiles is alive
volatile std::sig_atomic_t g_stopRequested = 0; // its first SIGINT or SIGTERM came

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls from here on.
extern "C" void OnEndingSignal(int signal)
{
    if (g_gentle && !g_stopRequested && signal != SIGHUP) {
        g_stopRequested = 1;
        return;
    }
    CAtomicFile::DiscardPendingTemporaries();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs: raised now it stays pending, and
    // unblocking it delivers it at once with the default action, which ends the tool.
    raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal); // not reached: the default action of these signals ends the process
}

} // namespace

void InstallSignalHandlers()
{
    for (int signal : kEndingSignals) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        // Block the other ending signals too while one is handled, so that a SIGHUP
        // cannot interrupt the removal a SIGTERM started.
        for (int other : kEndingSignals)
            sigaddset(&action.sa_mask, other);
        // A gentle stop lets the current file finish: its reads and writes go on.
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

StopBetweenFiles::StopBetweenFiles()
{
    g_stopRequested = 0;
    g_gentle = 1;
}

StopBetweenFiles::~StopBetweenFiles()
{
    g_gentle = 0;
}

bool StopRequested()
{
    return g_stopRequested != 0;
}

} // namespace tool
