// The pixel copies behind COrient (internal): a plain reference that walks the result
// pixel by pixel, and the fast kernels (row copies for the turns that keep rows,
// cache-blocked tiles for the ones that turn source columns into result rows). The
// tests compare the two on odd sizes and every pixel size.
#pragma once

#include "image/Orient.h"

#include <cstddef>

namespace orient {

// Where the result's pixels come from: result pixel (x, y) is the pixelBytes bytes at
// source byte offset origin + x * xStep + y * yStep. The steps are signed byte counts,
// one of them +-pixelBytes and the other +-sourceRowBytes.
struct SourceWalk {
    std::ptrdiff_t origin;
    std::ptrdiff_t xStep;
    std::ptrdiff_t yStep;
};

// The walk of `turn` over a sourceWidth x sourceHeight source of packed rows.
SourceWalk WalkOf(COrient::Turn turn, int sourceWidth, int sourceHeight, size_t pixelBytes);

struct TurnJob {
    const unsigned char* source;
    SourceWalk walk;
    unsigned char* result; // resultHeight rows of resultWidth * pixelBytes bytes, packed
    int resultWidth;
    int resultHeight;
    size_t pixelBytes; // at least 1
};

// One pixel at a time, in result order.
void TurnPlain(TurnJob const& job);
// The same result, fast: TurnTilesAvx2 or else TurnTilesSsse3, or ReverseRowsAvx2,
// where it applies, else TurnPortable.
void TurnFast(TurnJob const& job);
// Row copies and cache-blocked scalar tiles, for every pixel size and processor.
void TurnPortable(TurnJob const& job);
// The turns that make source columns into result rows, for 3- and 4-byte pixels, in
// SSSE3 (orient_kernels_ssse3.cpp); false, with nothing written, for any other job or
// on a processor without SSSE3.
bool TurnTilesSsse3(TurnJob const& job);
// The same turns for 1-, 2-, 3-, 4-, 6- and 8-byte pixels in AVX2
// (orient_kernels_avx2.cpp); false, with nothing written, for any other job or on a
// processor without AVX2.
bool TurnTilesAvx2(TurnJob const& job);
// The turns that keep rows but reverse them (Rotate180, FlipLeftRight) for 1-, 2-, 3-,
// 4-, 6- and 8-byte pixels in AVX2 (orient_kernels_avx2.cpp); false, with nothing
// written, for any other job or on a processor without AVX2.
bool ReverseRowsAvx2(TurnJob const& job);

// Result rows [y0, y1) of `job` as a job of their own: the same source and walk, the
// origin moved on y0 rows.
TurnJob RowRange(TurnJob const& job, int y0, int y1);
// TurnFast over up to `threads` threads (0: CParallel::Threads()), each taking whole
// bands of 64 result rows and at least minPartBytes result bytes (fewer threads on a
// small image, where starting one costs more than it saves); the same bytes with any
// number of threads.
constexpr size_t kMinPartBytes = size_t(4) << 20;
void TurnThreaded(TurnJob const& job, unsigned threads, size_t minPartBytes = kMinPartBytes);

} // namespace orient
