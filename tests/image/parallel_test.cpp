/*
 * Checks how CParallel::ForRanges splits a count of items into contiguous ranges run on threads,
 * and that an exception thrown by one range reaches the caller only after the other ranges ended.
 * Also checks how the thread count is chosen: SetThreads sets a process-wide value, where 0 still
 * gives at least one, and nested ScopedThreads override it on the current thread alone. That
 * process-wide value outlives each test, so tests that set it put 0 back at the end.
 */
#include "image/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The ranges a call made, in the order of their begin.
std::vector<std::pair<size_t, size_t>> RangesOf(size_t count, unsigned threads, size_t minItems)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    std::mutex lock;
    // The body may run on several threads at once, hence the lock around each push; sorting
    // afterwards gives the order of begin whatever order the threads finished in.
    CParallel::ForRanges(count, threads, minItems, [&](size_t begin, size_t end) {
        std::lock_guard<std::mutex> hold(lock);
        ranges.emplace_back(begin, end);
    });
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

} // namespace

TEST(Parallel, RangesCoverEveryItemOnceInNearlyEqualParts)
{
    struct Case {
        size_t count;
        unsigned threads;
        size_t minItems;
        size_t ranges;
    };
    const Case cases[] = {
        {0, 4, 1, 0},    // nothing to do: body never called
        {1, 4, 1, 1},    // fewer items than threads
        {10, 3, 1, 3},   // 3, 3, 4
        {10, 4, 4, 2},   // the minimum per range limits the split
        {1000, 2, 1, 2}, //
        {7, 1, 1, 1},    // one thread: one range on the caller's thread
    };
    for (Case const& c : cases) {
        auto ranges = RangesOf(c.count, c.threads, c.minItems);
        ASSERT_EQ(ranges.size(), c.ranges) << c.count << " items, " << c.threads << " threads";
        size_t next = 0;
        for (auto const& r : ranges) {
            EXPECT_EQ(r.first, next);
            EXPECT_GE(r.second - r.first, std::min(c.minItems, c.count));
            // No range exceeds the ceiling share: 10 items in 3 ranges allow (10 + 3 - 1) / 3 = 4,
            // the 3, 3, 4 split. With 0 ranges the loop never runs, so this division is never
            // reached.
            EXPECT_LE(r.second - r.first, (c.count + c.ranges - 1) / c.ranges);
            next = r.second;
        }
        EXPECT_EQ(next, c.ranges ? c.count : 0);
    }
}

TEST(Parallel, AThrownExceptionReachesTheCallerAfterEveryRangeEnded)
{
    std::atomic<int> finished{0};
    EXPECT_THROW(CParallel::ForRanges(4, 4, 1,
                                      [&](size_t begin, size_t) {
                                          if (begin == 2)
                                              throw std::runtime_error("range 2");
                                          ++finished;
                                      }),
                 std::runtime_error);
    // Four items on four threads give four one-item ranges, and the three that did not throw have
    // all counted before the call returns.
    EXPECT_EQ(finished.load(), 3);
}

TEST(Parallel, TheDefaultIsTheSetValueOrTheCores)
{
    CParallel::SetThreads(3);
    EXPECT_EQ(CParallel::Threads(), 3u);
    CParallel::SetThreads(0);
    EXPECT_GE(CParallel::Threads(), 1u);
}

TEST(Parallel, AScopedValueHoldsOnItsOwnThreadOnlyAndNests)
{
    CParallel::SetThreads(3);
    {
        CParallel::ScopedThreads one(1);
        EXPECT_EQ(CParallel::Threads(), 1u);
        // A call with the default runs as one range on the caller's thread.
        EXPECT_EQ(RangesOf(100, 0, 1).size(), 1u);
        unsigned other = 0;
        std::thread([&] { other = CParallel::Threads(); }).join();
        EXPECT_EQ(other, 3u);
        {
            CParallel::ScopedThreads two(2);
            EXPECT_EQ(CParallel::Threads(), 2u);
        }
        EXPECT_EQ(CParallel::Threads(), 1u);
    }
    EXPECT_EQ(CParallel::Threads(), 3u);
    CParallel::SetThreads(0);
}
