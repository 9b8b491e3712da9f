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
// The same result, fast.
void TurnFast(TurnJob const& job);

} // namespace orient
