// The batch runner: items one after another, or several at once on worker threads.
//
// Several at once: each worker takes the next item by an atomic index and runs it to
// its end, so the items in flight are at most the workers and the items started are
// always a prefix of the list. The main thread prints each item's outcome as soon as
// it and every item before it are done (so the output is the one a single worker
// would print), and draws the progress bar; it never runs an item itself. Ending
// signals are blocked in the workers, so that the handler always runs on the main
// thread: a gentle stop just lets the workers take no new item, and an abrupt one
// removes the temporaries of every save in flight.
#include "tools/Batch.h"

#include "image/Parallel.h"
#include "tools/Inputs.h"
#include "tools/Progress.h"
#include "tools/Signals.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace tool {

namespace {

// The most files at once; more would only add threads that wait for the disk.
constexpr unsigned kMostJobs = 1024;

// How often the main thread redraws the progress bar while it waits for an item.
constexpr std::chrono::milliseconds kProgressInterval(100);

// One item's result, kept until every item before it has been printed.
struct Outcome {
    bool done = false;
    bool ok = false;
    std::string report;
    FileFailure failure;
    std::string notices; // lines for stderr that come before the outcome (Notice)
};

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread while it lives; threads
// started meanwhile inherit the blocked set.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, signal);
        pthread_sigmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsBlocked(EndingSignalsBlocked const&) = delete;
    EndingSignalsBlocked& operator=(EndingSignalsBlocked const&) = delete;

private:
    sigset_t previous_;
};

// Runs one item; never throws.
Outcome RunItem(BatchItem const& item, BatchJob const& job, std::function<void(double)> const& progress)
{
    Outcome outcome;
    outcome.failure = {item.input, std::string()};
    CollectNotices(&outcome.notices);
    try {
        outcome.ok = job(item, outcome.report, outcome.failure, progress);
    } catch (...) {
        outcome.ok = false;
        outcome.failure.reason = CurrentExceptionText();
    }
    CollectNotices(nullptr);
    outcome.done = true;
    return outcome;
}

// Counts and prints one finished item as the batch always has.
void PrintOutcome(Outcome const& outcome, size_t& succeeded, size_t& failed)
{
    std::fputs(outcome.notices.c_str(), stderr);
    if (outcome.ok) {
        ++succeeded;
        std::fputs(outcome.report.c_str(), stdout);
        std::fflush(stdout);
    } else {
        ++failed;
        Fail(outcome.failure.file, outcome.failure.reason.empty() ? std::string("failed") : outcome.failure.reason);
    }
}

// The items one after another on the calling thread; returns how many were started.
size_t RunInTurn(Batch const& batch, BatchJob const& job, Progress& progress, size_t& succeeded, size_t& failed)
{
    for (size_t i = 0; i < batch.items.size(); ++i) {
        if (StopRequested())
            return i;
        BatchItem const& item = batch.items[i];
        const std::string label = batch.command + " " + item.input;
        progress.Update(static_cast<double>(i), label);
        const Outcome outcome =
            RunItem(item, job, [&](double fraction) { progress.Update(static_cast<double>(i) + fraction, label); });
        progress.Clear();
        PrintOutcome(outcome, succeeded, failed);
    }
    return batch.items.size();
}

// The items on `workers` threads; returns how many were started (all of them unless
// a stop was asked for).
size_t RunAtOnce(Batch const& batch, BatchJob const& job, unsigned workers, unsigned threadsPerItem, Progress& progress,
                 size_t& succeeded, size_t& failed)
{
    const size_t count = batch.items.size();
    std::vector<Outcome> outcomes(count);
    std::unique_ptr<std::atomic<double>[]> fractions(new std::atomic<double>[workers]);
    for (unsigned w = 0; w < workers; ++w)
        fractions[w].store(0.0);
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    size_t finished = 0;        // items done, printed or not (under lock)
    unsigned running = workers; // workers not yet ended (under lock)

    auto work = [&](unsigned w) {
        CParallel::ScopedThreads share(threadsPerItem);
        for (;;) {
            if (StopRequested())
                break;
            const size_t i = next.fetch_add(1);
            if (i >= count)
                break;
            fractions[w].store(0.0, std::memory_order_relaxed);
            Outcome outcome = RunItem(
                batch.items[i], job, [&](double fraction) { fractions[w].store(fraction, std::memory_order_relaxed); });
            fractions[w].store(0.0, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> hold(lock);
                outcomes[i] = std::move(outcome);
                ++finished;
            }
            changed.notify_one();
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            --running;
        }
        changed.notify_one();
    };

    progress.Update(0.0, batch.command + " " + batch.items[0].input);
    std::vector<std::thread> threads;
    {
        EndingSignalsBlocked blocked; // inherited by the workers only
        threads.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) {
            try {
                threads.emplace_back(work, w);
            } catch (std::system_error const&) {
                // No thread for this worker: the ones started share its items.
                std::lock_guard<std::mutex> hold(lock);
                running -= workers - w;
                break;
            }
        }
    }
    if (threads.empty()) {
        // Not even one thread: the items one after another here.
        return RunInTurn(batch, job, progress, succeeded, failed);
    }

    size_t printed = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        while (printed < count && outcomes[printed].done) {
            Outcome outcome = std::move(outcomes[printed]);
            ++printed;
            hold.unlock();
            progress.Clear();
            PrintOutcome(outcome, succeeded, failed);
            hold.lock();
        }
        if (printed == count || running == 0)
            break;
        double done = static_cast<double>(finished);
        for (unsigned w = 0; w < workers; ++w)
            done += fractions[w].load(std::memory_order_relaxed);
        const std::string label = batch.command + " " + batch.items[printed].input;
        hold.unlock();
        progress.Update(std::min(done, static_cast<double>(count)), label);
        hold.lock();
        changed.wait_for(hold, kProgressInterval);
    }
    hold.unlock();
    for (std::thread& t : threads)
        t.join();
    // Items started are a prefix of the list and every one of them is printed.
    return printed;
}

} // namespace

const OptionSpec kJobsOption{"--jobs", true};

bool ApplyJobs(std::string const& command, Options const& options, int& status)
{
    if (!options.Has(kJobsOption.name))
        return true;
    const std::string text = options.Value(kJobsOption.name);
    unsigned long value = 0;
    const bool digits = !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits)
        value = std::stoul(text);
    if (!digits || value < 1 || value > kMostJobs) {
        status = UsageError(command,
                            "--jobs: '" + text + "' is not a number of jobs from 1 to " + std::to_string(kMostJobs));
        return false;
    }
    CParallel::SetThreads(static_cast<unsigned>(value));
    return true;
}

std::vector<BatchItem> ReadOnlyItems(std::vector<std::string> const& files)
{
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (auto const& f : ExpandInputPaths(files)) // folders as their image files (Inputs.h)
        items.push_back({f, std::string()});
    return items;
}

int RunBatch(Batch const& batch, BatchJob const& job)
{
    namespace fs = std::filesystem;
    // The folder and those of its parents that do not exist yet, outermost first.
    std::vector<fs::path> made;
    if (!batch.outDir.empty()) {
        std::error_code ec;
        for (fs::path p = fs::absolute(batch.outDir, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
             p = p.parent_path()) {
            made.insert(made.begin(), p);
            if (p == p.parent_path())
                break;
        }
        ec.clear();
        fs::create_directories(batch.outDir, ec);
        if (ec || !fs::is_directory(batch.outDir))
            return Fail(batch.outDir, "cannot make the output folder: " +
                                          (ec ? ec.message() : std::string("a file of that name is in the way")));
    }

    // One file is not a batch: a signal ends it at once, as any other command.
    std::unique_ptr<StopBetweenFiles> gentle;
    if (batch.items.size() > 1)
        gentle = std::make_unique<StopBetweenFiles>();
    Progress progress(static_cast<double>(batch.items.size()));
    size_t succeeded = 0, failed = 0;
    // Files at once: the threads CParallel would use, at most one per file; each file
    // then has an equal share of the threads for its own work.
    const unsigned threads = CParallel::Threads();
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(std::min(threads, kMostJobs), batch.items.size()));
    const size_t started =
        workers > 1 ? RunAtOnce(batch, job, workers, std::max(1u, threads / workers), progress, succeeded, failed)
                    : RunInTurn(batch, job, progress, succeeded, failed);
    const bool interrupted = started < batch.items.size();
    progress.Clear();
    if (!batch.verb.empty() && batch.items.size() > 1)
        std::printf("%zu of %zu files %s%s\n", succeeded, batch.items.size(), batch.verb.c_str(),
                    failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    if (interrupted)
        std::fprintf(stderr, "tessera: %s: interrupted; %zu of %zu files done, the rest not started\n",
                     batch.command.c_str(), succeeded + failed, batch.items.size());
    if (succeeded == 0) {
        // Remove the folders the batch made, innermost first, when they stayed empty.
        std::error_code ec;
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (fs::is_empty(*it, ec) && !ec)
                fs::remove(*it, ec);
    }
    if (interrupted)
        return kStatusInterrupted;
    return failed ? kStatusFailed : 0;
}

} // namespace tool
