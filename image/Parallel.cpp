/*
 * Resolves how many threads a call uses and splits a count of items into contiguous ranges run on
 * short-lived threads. Threads() checks the calling thread's ScopedThreads override first, then
 * the process-wide value from SetThreads, then the core count; ForRanges uses it when asked for 0
 * threads.
 */
#include "image/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> g_threads{0};
thread_local unsigned t_threads = 0; // the ScopedThreads override of this thread; 0: none

} // namespace

unsigned CParallel::Threads()
{
    if (t_threads != 0)
        return t_threads;
    const unsigned set = g_threads.load(std::memory_order_relaxed);
    if (set != 0)
        return set;
    // hardware_concurrency may report 0 when unknown; the max keeps the result at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void CParallel::SetThreads(unsigned threads)
{
    g_threads.store(threads, std::memory_order_relaxed);
}

// Saving the previous override lets nested scopes restore in reverse order.
CParallel::ScopedThreads::ScopedThreads(unsigned threads) : previous_(t_threads)
{
    t_threads = threads;
}

CParallel::ScopedThreads::~ScopedThreads()
{
    t_threads = previous_;
}

void CParallel::ForRanges(size_t count, unsigned threads, size_t minItems,
                          std::function<void(size_t begin, size_t end)> const& body)
{
    if (count == 0)
        return;
    if (threads == 0)
        threads = Threads();
    const size_t perRange = std::max<size_t>(1, minItems);
    // Example: count 10, minItems 4, threads 8 gives min(8, 2) = 2 ranges, [0,5) and [5,10); count
    // 3 gives 0, raised to 1 and run inline.
    const size_t ranges = std::max<size_t>(1, std::min<size_t>(threads, count / perRange));
    if (ranges == 1) {
        body(0, count);
        return;
    }
    // Range r covers [count * r / ranges, count * (r + 1) / ranges): sizes differ by at most one.
    auto begin = [&](size_t r) { return static_cast<size_t>(static_cast<unsigned long long>(count) * r / ranges); };
    std::exception_ptr first;
    std::mutex firstLock;
    auto run = [&](size_t r) {
        try {
            body(begin(r), begin(r + 1));
        } catch (...) {
            std::lock_guard<std::mutex> hold(firstLock);
            if (!first)
                first = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(ranges - 1);
    try {
        for (size_t r = 1; r < ranges; ++r)
            workers.emplace_back(run, r);
    } catch (...) {
        // No thread for the rest: the caller runs them itself, after its own range.
        for (size_t r = workers.size() + 1; r < ranges; ++r)
            run(r);
    }
    // The caller's range runs only after the workers start, so it overlaps them.
    run(0);
    for (std::thread& worker : workers)
        worker.join();
    // Rethrown only after every join, so no thread still uses this frame's locals.
    if (first)
        std::rethrow_exception(first);
}
