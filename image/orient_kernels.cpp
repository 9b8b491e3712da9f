// Pixel copies of the lossless turns: the plain reference and the fast kernels.
//
// Turns that keep rows (identity, the flips, 180) copy or reverse whole rows. The
// other four read a source column for each result row; done naively, every pixel
// read touches a new cache line (and, on a wide image, a new page). They are done in
// square tiles of kTilePixels x kTilePixels result pixels: the source lines a tile
// reads and the result lines it writes stay in the first-level cache while the tile is
// copied, so each line crosses the memory bus once. Result rows are written in order
// within a tile, and tiles go along a band of result rows before the next band.
#include "image/orient_kernels.h"

#include <algorithm>
#include <cstring>

namespace orient {

SourceWalk WalkOf(COrient::Turn turn, int sourceWidth, int sourceHeight, size_t pixelBytes)
{
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(pixelBytes);
    const std::ptrdiff_t row = pixel * sourceWidth;
    const std::ptrdiff_t lastColumn = pixel * (sourceWidth - 1);
    const std::ptrdiff_t lastRow = row * (sourceHeight - 1);
    switch (turn) {
    case COrient::Turn::Identity: return {0, pixel, row};
    case COrient::Turn::Rotate90: return {lastRow, -row, pixel};
    case COrient::Turn::Rotate180: return {lastRow + lastColumn, -pixel, -row};
    case COrient::Turn::Rotate270: return {lastColumn, row, -pixel};
    case COrient::Turn::FlipLeftRight: return {lastColumn, -pixel, row};
    case COrient::Turn::FlipTopBottom: return {lastRow, pixel, -row};
    case COrient::Turn::Transpose: return {0, row, pixel};
    case COrient::Turn::Transverse: return {lastRow + lastColumn, -row, -pixel};
    }
    return {0, pixel, row};
}

void TurnPlain(TurnJob const& job)
{
    for (int y = 0; y < job.resultHeight; ++y)
        for (int x = 0; x < job.resultWidth; ++x) {
            const std::ptrdiff_t from = job.walk.origin + x * job.walk.xStep + y * job.walk.yStep;
            unsigned char* to = job.result + (static_cast<size_t>(y) * job.resultWidth + x) * job.pixelBytes;
            std::memcpy(to, job.source + from, job.pixelBytes);
        }
}

namespace {

// 64 pixels of up to 8 bytes: a tile's source lines and result lines (2 x 32 KiB at
// most, 2 x 12 KiB for RGB) fit a first-level data cache, and 64 pixels of 1, 2, 4
// or 8 bytes are whole cache lines.
constexpr int kTilePixels = 64;

// Copies one pixel of N bytes; N = 0 stands for a size known only at run time.
template <size_t N>
inline void CopyPixel(unsigned char* to, const unsigned char* from, size_t pixelBytes)
{
    if constexpr (N == 0)
        std::memcpy(to, from, pixelBytes);
    else
        std::memcpy(to, from, N);
}

// Rows kept: result row y is source row (walk.origin + y * yStep) / rowBytes, in
// order (xStep > 0) or reversed (xStep < 0).
template <size_t N>
void CopyRows(TurnJob const& job)
{
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * job.pixelBytes;
    for (int y = 0; y < job.resultHeight; ++y) {
        const unsigned char* from = job.source + (job.walk.origin + y * job.walk.yStep);
        unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes;
        if (job.walk.xStep > 0) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        // from is the row's last pixel: read backwards, write forwards.
        const unsigned char* last = from;
        for (int x = 0; x < job.resultWidth; ++x)
            CopyPixel<N>(to + static_cast<size_t>(x) * job.pixelBytes, last - static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(job.pixelBytes), job.pixelBytes);
    }
}

// Columns become rows: tile by tile, as the file's opening comment explains.
template <size_t N>
void CopyTiles(TurnJob const& job)
{
    const size_t pixelBytes = N ? N : job.pixelBytes;
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * pixelBytes;
    const std::ptrdiff_t xStep = job.walk.xStep, yStep = job.walk.yStep;
    for (int y0 = 0; y0 < job.resultHeight; y0 += kTilePixels) {
        const int y1 = std::min(job.resultHeight, y0 + kTilePixels);
        for (int x0 = 0; x0 < job.resultWidth; x0 += kTilePixels) {
            const int count = std::min(job.resultWidth, x0 + kTilePixels) - x0;
            for (int y = y0; y < y1; ++y) {
                const unsigned char* from = job.source + (job.walk.origin + x0 * xStep + y * yStep);
                unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x0) * pixelBytes;
                for (int i = 0; i < count; ++i)
                    CopyPixel<N>(to + static_cast<size_t>(i) * pixelBytes, from + i * xStep, pixelBytes);
            }
        }
    }
}

template <size_t N>
void TurnSized(TurnJob const& job)
{
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(job.pixelBytes);
    if (job.walk.xStep == pixel || job.walk.xStep == -pixel)
        CopyRows<N>(job);
    else
        CopyTiles<N>(job);
}

} // namespace

void TurnFast(TurnJob const& job)
{
    switch (job.pixelBytes) {
    case 1: TurnSized<1>(job); break;
    case 2: TurnSized<2>(job); break;
    case 3: TurnSized<3>(job); break;
    case 4: TurnSized<4>(job); break;
    case 6: TurnSized<6>(job); break;
    case 8: TurnSized<8>(job); break;
    default: TurnSized<0>(job); break;
    }
}

} // namespace orient
