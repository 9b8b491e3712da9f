// CParallel: splitting work over the machine's cores.
//
// A loop over independent items (rows, tiles, files) is cut into as many contiguous
// ranges as there are threads, one std::thread per range, the caller's thread taking
// the first. Each item is computed the same way whatever range it falls in, so a
// result made with N threads is byte for byte the one made with one. There is no
// queue and no pool kept between calls: a call starts its threads and joins them
// before it returns, which costs some tens of microseconds, so it is meant for work
// of a millisecond or more.
#pragma once

#include "platform/Export.h"

#include <cstddef>
#include <functional>

class TESSERA_EXPORT CParallel {
public:
    // The number of threads a call with threads = 0 uses: the calling thread's
    // ScopedThreads value, else SetThreads' value, else the number of cores (at
    // least 1).
    static unsigned Threads();
    // Sets that default for the process; 0 goes back to the number of cores.
    static void SetThreads(unsigned threads);

    // While an object lives, Threads() on the thread that made it returns `threads`
    // (0: no override), whatever the process default; the previous override comes
    // back when it ends. A worker that is one of several running at once sets 1, so
    // that the work it calls does not start threads of its own.
    class TESSERA_EXPORT ScopedThreads {
    public:
        explicit ScopedThreads(unsigned threads);
        ~ScopedThreads();
        ScopedThreads(ScopedThreads const&) = delete;
        ScopedThreads& operator=(ScopedThreads const&) = delete;

    private:
        unsigned previous_;
    };

    // Runs body(begin, end) over [0, count) cut into at most `threads` contiguous
    // ranges (0: Threads()) of at least minItems items each (fewer only when count
    // itself is smaller). The first exception a range throws is rethrown once every
    // thread has finished; the other ranges run to their end. With count 0 body is
    // not called.
    static void ForRanges(size_t count, unsigned threads, size_t minItems,
                          std::function<void(size_t begin, size_t end)> const& body);
};
