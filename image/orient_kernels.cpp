// Pixel copies of the lossless turns: the plain reference and the fast kernels.
//
// Turns that keep rows (identity, the flips, 180) copy or reverse whole rows. The
// other four read a source column for each result row; done naively, every pixel
// read touches a new cache line and, on a wide image, a new page. They go in bands of
// kBandRows result rows, each band in tiles of kTilePixels result columns: a tile's
// source runs and result lines stay in the first-level cache and its pages in the
// translation buffer while it is copied, so each line crosses the memory bus about
// once. On processors with AVX2 both kinds take the kernels of
// orient_kernels_avx2.cpp; without it, 3- and 4-byte pixels take the SSSE3 blocks of
// orient_kernels_ssse3.cpp where the processor has them.
#include "image/orient_kernels.h"

#include "image/Parallel.h"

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

// A band of 16 result rows (16 source pixels per source run: whole cache lines for 4-
// and 8-byte pixels), tiles of 64 result columns. Sixteen rows suit the translation
// buffer as orient_kernels_ssse3.cpp explains.
constexpr int kBandRows = 16;
constexpr int kTilePixels = 64;

// The word a pixel of N bytes moves as: 3-byte pixels as 4-byte words, 6-byte ones as
// 8-byte words (one load and one store instead of two of each); N = 0 stands for a
// size known only at run time, moved with memcpy.
template <size_t N>
constexpr size_t kWordBytes = N == 3   ? 4
                              : N == 6 ? 8
                                       : N;

// Copies `count` pixels to consecutive places of a result row from source pixels
// `step` bytes apart. A wide word reads bytes past its pixel and writes the first
// bytes of the next result pixel, which the next move then writes correctly; the last
// pixel moves exactly, so nothing past the segment is written. `wideReadsFit`: every
// wide read stays inside the source store.
template <size_t N>
inline void CopySegment(unsigned char* to, const unsigned char* from, std::ptrdiff_t step, int count, bool wideReadsFit,
                        size_t pixelBytes)
{
    if constexpr (N == 0) {
        for (int i = 0; i < count; ++i)
            std::memcpy(to + static_cast<size_t>(i) * pixelBytes, from + i * step, pixelBytes);
    } else {
        int i = 0;
        if (kWordBytes<N> != N && wideReadsFit)
            for (; i + 1 < count; ++i)
                std::memcpy(to + static_cast<size_t>(i) * N, from + i * step, kWordBytes<N>);
        for (; i < count; ++i)
            std::memcpy(to + static_cast<size_t>(i) * N, from + i * step, N);
    }
}

// Result row y starts at source offset first and walks xStep per pixel; whether wide
// reads of all its `count` pixels fit a store of storeBytes bytes.
inline bool WideReadsFit(std::ptrdiff_t first, std::ptrdiff_t xStep, int count, size_t wordBytes, size_t storeBytes)
{
    const std::ptrdiff_t last = first + (count - 1) * xStep;
    return static_cast<size_t>(std::max(first, last)) + wordBytes <= storeBytes;
}

// Rows kept: result row y is a source row, in order (xStep > 0, one memcpy) or
// reversed (xStep < 0).
template <size_t N>
void CopyRows(TurnJob const& job)
{
    const size_t pixelBytes = N ? N : job.pixelBytes;
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * pixelBytes;
    const size_t storeBytes = rowBytes * static_cast<size_t>(job.resultHeight);
    for (int y = 0; y < job.resultHeight; ++y) {
        const std::ptrdiff_t first = job.walk.origin + y * job.walk.yStep;
        unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes;
        if (job.walk.xStep > 0)
            std::memcpy(to, job.source + first, rowBytes);
        else
            CopySegment<N>(to, job.source + first, job.walk.xStep, job.resultWidth,
                           WideReadsFit(first, job.walk.xStep, job.resultWidth, kWordBytes<N>, storeBytes), pixelBytes);
    }
}

// Columns become rows: tile by tile, as the file's opening comment explains. Within a
// tile each source run (one result column of the band) is copied whole before the
// next, so its page and lines are used while they are at hand; the result pixels of a
// row are still written in increasing x, as the wide moves need.
template <size_t N>
void CopyTiles(TurnJob const& job)
{
    const size_t pixelBytes = N ? N : job.pixelBytes;
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * pixelBytes;
    const size_t storeBytes = rowBytes * static_cast<size_t>(job.resultHeight);
    const std::ptrdiff_t xStep = job.walk.xStep, yStep = job.walk.yStep;
    for (int y0 = 0; y0 < job.resultHeight; y0 += kBandRows) {
        const int y1 = std::min(job.resultHeight, y0 + kBandRows);
        for (int x0 = 0; x0 < job.resultWidth; x0 += kTilePixels) {
            const int x1 = std::min(job.resultWidth, x0 + kTilePixels);
            for (int x = x0; x < x1; ++x) {
                const std::ptrdiff_t first = job.walk.origin + x * xStep + y0 * yStep;
                // A wide move may write into pixel x + 1 of its row, written next.
                const bool wide =
                    x + 1 < job.resultWidth && WideReadsFit(first, yStep, y1 - y0, kWordBytes<N>, storeBytes);
                unsigned char* to =
                    job.result + static_cast<size_t>(y0) * rowBytes + static_cast<size_t>(x) * pixelBytes;
                for (int y = 0; y < y1 - y0; ++y) {
                    if constexpr (N == 0)
                        std::memcpy(to + static_cast<size_t>(y) * rowBytes, job.source + (first + y * yStep),
                                    pixelBytes);
                    else if (wide)
                        std::memcpy(to + static_cast<size_t>(y) * rowBytes, job.source + (first + y * yStep),
                                    kWordBytes<N>);
                    else
                        std::memcpy(to + static_cast<size_t>(y) * rowBytes, job.source + (first + y * yStep), N);
                }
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

void TurnPortable(TurnJob const& job)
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

void TurnFast(TurnJob const& job)
{
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(job.pixelBytes);
    const bool keepsRows = job.walk.xStep == pixel || job.walk.xStep == -pixel;
    if (keepsRows ? ReverseRowsAvx2(job) : (TurnTilesAvx2(job) || TurnTilesSsse3(job)))
        return;
    TurnPortable(job);
}

TurnJob RowRange(TurnJob const& job, int y0, int y1)
{
    TurnJob part = job;
    part.walk.origin += y0 * job.walk.yStep;
    part.result += static_cast<size_t>(y0) * job.resultWidth * job.pixelBytes;
    part.resultHeight = y1 - y0;
    return part;
}

void TurnThreaded(TurnJob const& job, unsigned threads, size_t minPartBytes)
{
    constexpr int kBandRows = 64; // a whole number of every kernel's tiles
    const size_t bandBytes = static_cast<size_t>(kBandRows) * job.resultWidth * job.pixelBytes;
    const size_t bands = (static_cast<size_t>(job.resultHeight) + kBandRows - 1) / kBandRows;
    const size_t minBands = bandBytes ? std::max<size_t>(1, (minPartBytes + bandBytes - 1) / bandBytes) : 1;
    CParallel::ForRanges(bands, threads, minBands, [&](size_t begin, size_t end) {
        const int y0 = static_cast<int>(begin) * kBandRows;
        const int y1 = std::min(job.resultHeight, static_cast<int>(end) * kBandRows);
        TurnFast(RowRange(job, y0, y1));
    });
}

} // namespace orient
