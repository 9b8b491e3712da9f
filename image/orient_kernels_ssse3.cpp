// SSSE3 form of the column-to-row copies (Rotate90, Rotate270, Transpose, Transverse)
// for 3- and 4-byte pixels. Chosen at run time on processors that report SSSE3; the
// functions carry the target attribute, so the file builds without -mssse3.
//
// The unit is a block of 4 x 4 result pixels. Its four source runs (4 adjacent source
// pixels each, one per result column, read forwards or backwards) are loaded as 16
// bytes, 3-byte pixels widened to 4 bytes with one byte shuffle (which also reverses
// a backward run), transposed as 32-bit lanes with unpack steps, narrowed back and
// stored as result rows. A 3-byte run loads 4 bytes past its end: a block does so only
// when those bytes are inside the source store. A 3-byte result row stores 4 bytes
// past its end, into the next two result pixels of that row, which a later block or
// the scalar tail writes; a block with fewer than two pixels after it in its row
// stores exactly 12 bytes.
#include "image/orient_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#define SSSE3 __attribute__((target("ssse3")))

namespace orient {

namespace {

// Result rows per band and result pixels per tile along a band. Within a tile the
// blocks go down a column of blocks before the next column: the four source rows of a
// block column are read for all kBandRows result rows while their pages are in the
// translation buffer, and the band's kBandRows result rows stay there across the
// tile. Each source row is thus visited once per band, kBandRows * N bytes at a time.
// Measured on 4000 x 3000 RGB (a virtual machine, whose strided accesses pay for
// address translation): 16 rows beat 8, 24, 32 and 64; the tile width matters little.
constexpr int kBandRows = 16;
constexpr int kTileColumns = 256;

template <size_t N>
SSSE3 inline __m128i LoadRun(const unsigned char* lowest, bool backward)
{
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowest));
    if (N == 4)
        return backward ? _mm_shuffle_epi32(raw, 0x1B) : raw;
    // -1 lanes are zeroed; the narrowing shuffle drops them.
    const __m128i widen = backward ? _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1)
                                   : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm_shuffle_epi8(raw, widen);
}

template <size_t N>
SSSE3 inline void StoreRow(unsigned char* to, __m128i row, bool exact)
{
    if (N == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), row);
        return;
    }
    const __m128i narrow = _mm_shuffle_epi8(row, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    if (!exact) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), narrow);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), narrow);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(narrow, 8));
    std::memcpy(to + 8, &tail, 4);
}

// Result pixels (x, y) .. (x + 3, y + 3).
template <size_t N>
SSSE3 inline void Block(TurnJob const& job, size_t rowBytes, int x, int y, bool exactStores)
{
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(N);
    const bool backward = job.walk.yStep < 0;
    // Source of result pixel (x + i, y): run i starts there and goes on with yStep.
    const std::ptrdiff_t first = job.walk.origin + x * job.walk.xStep + y * job.walk.yStep;
    const std::ptrdiff_t lowestOffset = backward ? -3 * pixel : 0;
    __m128i run[4];
    for (int i = 0; i < 4; ++i)
        run[i] = LoadRun<N>(job.source + (first + i * job.walk.xStep + lowestOffset), backward);
    const __m128i t0 = _mm_unpacklo_epi32(run[0], run[1]), t1 = _mm_unpacklo_epi32(run[2], run[3]);
    const __m128i t2 = _mm_unpackhi_epi32(run[0], run[1]), t3 = _mm_unpackhi_epi32(run[2], run[3]);
    unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * N;
    StoreRow<N>(to, _mm_unpacklo_epi64(t0, t1), exactStores);
    StoreRow<N>(to + rowBytes, _mm_unpackhi_epi64(t0, t1), exactStores);
    StoreRow<N>(to + 2 * rowBytes, _mm_unpacklo_epi64(t2, t3), exactStores);
    StoreRow<N>(to + 3 * rowBytes, _mm_unpackhi_epi64(t2, t3), exactStores);
}

// The scalar copy of result row y, pixels x to x1 - 1.
template <size_t N>
inline void ScalarRun(TurnJob const& job, size_t rowBytes, int x, int x1, int y)
{
    const std::ptrdiff_t first = job.walk.origin + x * job.walk.xStep + y * job.walk.yStep;
    unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * N;
    for (int i = 0; i < x1 - x; ++i)
        std::memcpy(to + static_cast<size_t>(i) * N, job.source + (first + i * job.walk.xStep), N);
}

template <size_t N>
SSSE3 void Tiles(TurnJob const& job)
{
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * N;
    const size_t storeBytes = rowBytes * static_cast<size_t>(job.resultHeight);
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(N);
    const bool backward = job.walk.yStep < 0;
    // Whether the 16-byte loads of the block at (x, y) stay inside the source store:
    // its lowest run address plus 16, at the first or the last run.
    auto loadsFit = [&](int x, int y) {
        const std::ptrdiff_t first =
            job.walk.origin + x * job.walk.xStep + y * job.walk.yStep + (backward ? -3 * pixel : 0);
        const std::ptrdiff_t last = first + 3 * job.walk.xStep;
        return static_cast<size_t>(std::max(first, last)) + 16 <= storeBytes;
    };
    for (int y0 = 0; y0 < job.resultHeight; y0 += kBandRows) {
        const int y1 = std::min(job.resultHeight, y0 + kBandRows);
        const int blockRowsEnd = y0 + (y1 - y0) / 4 * 4;
        for (int x0 = 0; x0 < job.resultWidth; x0 += kTileColumns) {
            const int x1 = std::min(job.resultWidth, x0 + kTileColumns);
            const int blockColumnsEnd = x0 + (x1 - x0) / 4 * 4;
            int x = x0;
            if (blockRowsEnd > y0) {
                for (; x < blockColumnsEnd; x += 4) {
                    if (N == 3 && !(loadsFit(x, y0) && loadsFit(x, blockRowsEnd - 4)))
                        break;
                    for (int y = y0; y < blockRowsEnd; y += 4)
                        Block<N>(job, rowBytes, x, y, x + 6 > job.resultWidth);
                }
            }
            for (int y = y0; y < blockRowsEnd; ++y)
                ScalarRun<N>(job, rowBytes, x, x1, y);
            for (int y = blockRowsEnd; y < y1; ++y)
                ScalarRun<N>(job, rowBytes, x0, x1, y);
        }
    }
}

bool ProbeSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

} // namespace

bool TurnTilesSsse3(TurnJob const& job)
{
    static const bool available = ProbeSsse3();
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(job.pixelBytes);
    if (!available || (job.pixelBytes != 3 && job.pixelBytes != 4) || job.walk.yStep == 0 ||
        (job.walk.yStep != pixel && job.walk.yStep != -pixel))
        return false;
    if (job.pixelBytes == 3)
        Tiles<3>(job);
    else
        Tiles<4>(job);
    return true;
}

} // namespace orient

#else

namespace orient {

bool TurnTilesSsse3(TurnJob const&)
{
    return false;
}

} // namespace orient

#endif
