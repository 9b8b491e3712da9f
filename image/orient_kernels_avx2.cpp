// AVX2 form of the column-to-row copies (Rotate90, Rotate270, Transpose, Transverse)
// and of the reversed row copies (Rotate180, FlipLeftRight; at the end of the file)
// for every pixel size of the modes: 1, 2, 3, 4, 6 and 8 bytes. Chosen at run time on
// processors that report AVX2; the functions carry the target attribute, so the file
// builds without -mavx2.
//
// The unit is a block: C runs (result columns) of R pixels (result rows), a register
// transpose. Run i of a block is the R source pixels of result column x + i, adjacent
// in one source row; it is loaded from its lowest address whichever way the turn
// walks it, so element k of a run is result row k (walking forwards) or R - 1 - k
// (backwards). After the transpose, register k holds element k of every run: a
// result row segment, stored to the row it belongs to. No load touches a byte
// outside the block's runs; 6-byte pixels (24-byte runs) move with masked 6-word
// loads and stores, widened in registers to 8-byte lanes and narrowed back.
//
//   pixel bytes   block (C x R)   transpose                       registers
//   1             16 x 16         bytes, unpack ladder            16-byte
//   2             8 x 8           16-bit words, unpack ladder     16-byte
//   3             4 x 8           two 4 x 4 of widened pixels,    32-byte
//                                 blends (see Kernel<3>)
//   4             8 x 8           32-bit words, unpack ladder     32-byte
//   6, 8          4 x 4           64-bit words (6: wide)          32-byte
//
// Blocks go in tiles of T x T result pixels (T = Kernel<N>::kTile, 32 to 128), each
// tile's blocks row by row, the tiles in squares of 512 x 512 result pixels (left to
// right, then down, within a square; the squares in the same order). While a tile
// is copied, the lines of the next one (its T source runs and its T result
// segments) are prefetched, a slice per block row: the source side walks across
// rows, where the hardware prefetcher sees no stream, and the result side would
// otherwise wait for each line's read-for-ownership. Measured on 4000 x 3000 RGB
// (single thread, a loaded two-core virtual machine, the least of 100 runs, memcpy
// of the bytes 2.45 ms): the unpack-ladder 8 x 8 kernel in 32-pixel bands 13 ms, the
// blend kernel 6 ms in the same bands with 128-pixel tiles, 5.2 to 5.5 ms in squares;
// without the prefetches 14 ms, with only one side's 7 to 9 ms. A staging tile
// written out with streaming stores was slower (the result then leaves the cache),
// as were tall strips with row-ahead prefetches and prefetchw for the result lines.
// The pixels outside whole blocks (the last width % C columns and height % R rows)
// are copied one by one.
#include "image/orient_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#define AVX2 __attribute__((target("avx2")))

namespace orient {

namespace {

// ---- register transposes: in[k] holds element k of each run after the call ----

AVX2 inline void Transpose16x16Bytes(__m128i r[16])
{
    __m128i a[16], b[16];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi32(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi32(b[2 * i], b[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi64(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi64(a[2 * i], a[2 * i + 1]);
    }
    // Four rounds of pairing leave element k at the bit-reversed position of k.
    static constexpr int kBitReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int k = 0; k < 16; ++k)
        r[k] = b[kBitReversed[k]];
}

AVX2 inline void Transpose8x8Words(__m128i r[8])
{
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[i + 4] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
        a[i + 4] = _mm_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
    }
    static constexpr int kBitReversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; ++k)
        r[k] = a[kBitReversed[k]];
}

AVX2 inline void Transpose8x8Dwords(__m256i r[8])
{
    __m256i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        a[i + 4] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm256_unpacklo_epi64(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm256_unpackhi_epi64(a[2 * i], a[2 * i + 1]);
    }
    // b[2p] holds runs 0-3, b[2p + 1] runs 4-7 of element e (low lane) and e + 4
    // (high lane), e = 0, 2, 1, 3 for p = 0 to 3.
    static constexpr int kElement[4] = {0, 2, 1, 3};
    for (int p = 0; p < 4; ++p) {
        r[kElement[p]] = _mm256_permute2x128_si256(b[2 * p], b[2 * p + 1], 0x20);
        r[kElement[p] + 4] = _mm256_permute2x128_si256(b[2 * p], b[2 * p + 1], 0x31);
    }
}

AVX2 inline void Transpose4x4Qwords(__m256i r[4])
{
    const __m256i a0 = _mm256_unpacklo_epi64(r[0], r[1]), a1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi64(r[2], r[3]), a3 = _mm256_unpackhi_epi64(r[2], r[3]);
    r[0] = _mm256_permute2x128_si256(a0, a2, 0x20);
    r[1] = _mm256_permute2x128_si256(a1, a3, 0x20);
    r[2] = _mm256_permute2x128_si256(a0, a2, 0x31);
    r[3] = _mm256_permute2x128_si256(a1, a3, 0x31);
}

// ---- 24-byte runs: 8 three-byte or 4 six-byte pixels, 12 bytes per 128-bit lane ----

AVX2 inline __m256i SixWords()
{
    return _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
}

// Bytes 0-11 of the run to the low lane, 12-23 to the high lane, then each lane's
// pixels spread to 4- (N = 3) or 8-byte (N = 6) lanes; the padding bytes are zero.
template <size_t N>
AVX2 inline __m256i LoadWide(const unsigned char* from)
{
    const __m256i raw = _mm256_maskload_epi32(reinterpret_cast<const int*>(from), SixWords());
    const __m256i split = _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
    const __m256i widen = N == 3 ? _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                                                    3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
                                 : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1, 0, 1, 2, 3, 4,
                                                    5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    return _mm256_shuffle_epi8(split, widen);
}

template <size_t N>
AVX2 inline void StoreNarrow(unsigned char* to, __m256i wide)
{
    const __m256i narrow = N == 3 ? _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                                     5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                                  : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3,
                                                     4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(wide, narrow), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_maskstore_epi32(reinterpret_cast<int*>(to), SixWords(), packed);
}

// ---- one block per pixel size: from[i] is run i's lowest byte, to[k] the result
// row segment that element k of the runs goes to ----

template <size_t N>
struct Kernel;

template <>
struct Kernel<1> {
    static constexpr int kTile = 64;
    static constexpr int kRuns = 16, kElements = 16;
    AVX2 static void Block(const unsigned char* const* from, unsigned char* const* to)
    {
        __m128i r[16];
        for (int i = 0; i < 16; ++i)
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from[i]));
        Transpose16x16Bytes(r);
        for (int k = 0; k < 16; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to[k]), r[k]);
    }
};

template <>
struct Kernel<2> {
    static constexpr int kTile = 64;
    static constexpr int kRuns = 8, kElements = 8;
    AVX2 static void Block(const unsigned char* const* from, unsigned char* const* to)
    {
        __m128i r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from[i]));
        Transpose8x8Words(r);
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to[k]), r[k]);
    }
};

// 3-byte pixels: 4 runs of 8 pixels (24 bytes each) make 8 result row segments of 4
// pixels. Each 128-bit lane works on half the block: lane 0 on elements 0-3 of the
// runs, lane 1 on elements 4-7, so a lane is a 4 x 4 transpose. A run is loaded as
// its bytes 0-15 (lane 0) and 8-23 (lane 1), inside the run, and one byte shuffle
// per run widens its four pixels to 32-bit lanes in the order of a Latin square:
// run i puts element e at lane position e ^ i. Result row k then takes position p
// from run p ^ k, so the transpose is 8 dword blends (no shuffle port), and the
// narrowing shuffle of row k puts the pixels back in run order. Four shuffles per
// 16 pixels in all, against fourteen for an unpack ladder over widened 8 x 8 blocks.
template <>
struct Kernel<3> {
    static constexpr int kTile = 128;
    static constexpr int kRuns = 4, kElements = 8;
    // Whether a segment store may write 16 bytes, 4 past its 12: the pixels after it
    // in its row are written later (a block to its right or the scalar tail).
    bool wideStores = true;
    __m256i widen[4], narrow[4];

    AVX2 Kernel()
    {
        alignas(32) int8_t bytes[32];
        for (int i = 0; i < 4; ++i) {
            for (int lane = 0; lane < 2; ++lane)
                for (int p = 0; p < 4; ++p) {
                    const int element = 4 * lane + (p ^ i), offset = 3 * element - 8 * lane;
                    for (int c = 0; c < 4; ++c)
                        bytes[16 * lane + 4 * p + c] = static_cast<int8_t>(c < 3 ? offset + c : -1);
                }
            widen[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
            for (int lane = 0; lane < 2; ++lane)
                for (int b = 0; b < 16; ++b) {
                    const int run = b / 3, c = b % 3;
                    bytes[16 * lane + b] = static_cast<int8_t>(b < 12 ? 4 * (run ^ i) + c : -1);
                }
            narrow[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
        }
    }

    AVX2 void Block(const unsigned char* const* from, unsigned char* const* to) const
    {
        __m256i r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(from[i] + 8),
                                                           reinterpret_cast<const __m128i*>(from[i])),
                                       widen[i]);
        const __m256i a = _mm256_blend_epi32(r[0], r[1], 0xAA), b = _mm256_blend_epi32(r[2], r[3], 0xAA);
        const __m256i aSwapped = _mm256_blend_epi32(r[1], r[0], 0xAA), bSwapped = _mm256_blend_epi32(r[3], r[2], 0xAA);
        const __m256i rows[4] = {_mm256_blend_epi32(a, b, 0xCC), _mm256_blend_epi32(aSwapped, bSwapped, 0xCC),
                                 _mm256_blend_epi32(b, a, 0xCC), _mm256_blend_epi32(bSwapped, aSwapped, 0xCC)};
        for (int k = 0; k < 4; ++k) {
            const __m256i row = _mm256_shuffle_epi8(rows[k], narrow[k]);
            Store12(to[k], _mm256_castsi256_si128(row));
            Store12(to[k + 4], _mm256_extracti128_si256(row, 1));
        }
    }

    AVX2 void Store12(unsigned char* to, __m128i segment) const
    {
        if (wideStores) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), segment);
            return;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), segment);
        const int tail = _mm_extract_epi32(segment, 2);
        std::memcpy(to + 8, &tail, 4);
    }
};

template <>
struct Kernel<4> {
    static constexpr int kTile = 32;
    static constexpr int kRuns = 8, kElements = 8;
    AVX2 static void Block(const unsigned char* const* from, unsigned char* const* to)
    {
        __m256i r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from[i]));
        Transpose8x8Dwords(r);
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[k]), r[k]);
    }
};

template <>
struct Kernel<6> {
    static constexpr int kTile = 64;
    static constexpr int kRuns = 4, kElements = 4;
    AVX2 static void Block(const unsigned char* const* from, unsigned char* const* to)
    {
        __m256i r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = LoadWide<6>(from[i]);
        Transpose4x4Qwords(r);
        for (int k = 0; k < 4; ++k)
            StoreNarrow<6>(to[k], r[k]);
    }
};

template <>
struct Kernel<8> {
    static constexpr int kTile = 64;
    static constexpr int kRuns = 4, kElements = 4;
    AVX2 static void Block(const unsigned char* const* from, unsigned char* const* to)
    {
        __m256i r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from[i]));
        Transpose4x4Qwords(r);
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[k]), r[k]);
    }
};

// Result pixels x0..x1-1 of rows y0..y1-1, one at a time.
template <size_t N>
inline void CopyPixels(TurnJob const& job, size_t rowBytes, int x0, int x1, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        const std::ptrdiff_t first = job.walk.origin + y * job.walk.yStep;
        unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes;
        for (int x = x0; x < x1; ++x)
            std::memcpy(to + static_cast<size_t>(x) * N, job.source + (first + x * job.walk.xStep), N);
    }
}

// Brings the lines of bytes [from, from + bytes) into the first-level cache. Written
// as prefetcht0 in assembly: within functions of this file's target GCC turns
// _mm_prefetch into prefetchw or drops it, and prefetchw (for the result lines too)
// measured slower than prefetcht0.
inline void PrefetchLines(const unsigned char* from, size_t bytes)
{
    const uintptr_t end = reinterpret_cast<uintptr_t>(from) + bytes;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(63); line < end; line += 64)
        asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(line)));
}

template <size_t N>
AVX2 void Tiles(TurnJob const& job)
{
    // A block is C runs (result columns) of R elements (result rows).
    constexpr int C = Kernel<N>::kRuns, R = Kernel<N>::kElements, T = Kernel<N>::kTile;
    // Tiles go in squares of S x S result pixels: a square's S source rows and S
    // result rows, a few pages each, stay in the second-level translation buffer
    // (the buffers are rarely in huge pages), where a band of whole result rows walks
    // every source row once per tile.
    constexpr int S = 512;
    static_assert(T % C == 0 && T % R == 0 && S % T == 0, "a tile holds whole blocks, a square whole tiles");
    Kernel<N> kernel;
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * N;
    const std::ptrdiff_t xStep = job.walk.xStep, yStep = job.walk.yStep;
    const bool backward = yStep < 0;
    // A run's lowest byte, from the source offset of its result pixel in the block's
    // first row.
    const std::ptrdiff_t lowest = backward ? (R - 1) * yStep : 0;
    const int blockWidth = job.resultWidth / C * C, blockHeight = job.resultHeight / R * R;
    // Prefetches slice `part` of `parts` of the tile at (x0, y0): its source runs
    // (result columns) and its result segments (rows).
    auto prefetchTile = [&](int x0, int y0, int part, int parts) {
        const int x1 = std::min(blockWidth, x0 + T), y1 = std::min(blockHeight, y0 + T);
        const size_t runBytes = static_cast<size_t>(y1 - y0) * N, segmentBytes = static_cast<size_t>(x1 - x0) * N;
        for (int x = x0 + (x1 - x0) * part / parts, end = x0 + (x1 - x0) * (part + 1) / parts; x < end; ++x) {
            const std::ptrdiff_t first = job.walk.origin + x * xStep + y0 * yStep;
            PrefetchLines(job.source + std::min(first, first + (y1 - y0 - 1) * yStep), runBytes);
        }
        for (int y = y0 + (y1 - y0) * part / parts, end = y0 + (y1 - y0) * (part + 1) / parts; y < end; ++y)
            PrefetchLines(job.result + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x0) * N, segmentBytes);
    };
    // The tile after (tx, ty): tiles go left to right and then down within a square
    // of S x S result pixels, the squares in the same order. False after the last.
    auto nextTile = [&](int tx, int ty, int& nextX, int& nextY) {
        const int sx0 = tx / S * S, sy0 = ty / S * S;
        const int sx1 = std::min(blockWidth, sx0 + S), sy1 = std::min(blockHeight, sy0 + S);
        if (tx + T < sx1)
            nextX = tx + T, nextY = ty;
        else if (ty + T < sy1)
            nextX = sx0, nextY = ty + T;
        else if (sx1 < blockWidth)
            nextX = sx1, nextY = sy0;
        else if (sy1 < blockHeight)
            nextX = 0, nextY = sy1;
        else
            return false;
        return true;
    };
    const unsigned char* from[C];
    unsigned char* to[R];
    unsigned char* target[R];
    for (int tx = 0, ty = 0; blockWidth > 0 && blockHeight > 0;) {
        const int tx1 = std::min(blockWidth, tx + T), ty1 = std::min(blockHeight, ty + T);
        int nextX = 0, nextY = 0;
        const bool more = nextTile(tx, ty, nextX, nextY);
        const int blockRows = (ty1 - ty) / R;
        for (int y = ty, part = 0; y < ty1; y += R, ++part) {
            if (more)
                prefetchTile(nextX, nextY, part, blockRows);
            for (int k = 0; k < R; ++k) {
                const int row = y + (backward ? R - 1 - k : k);
                to[k] = job.result + static_cast<size_t>(row) * rowBytes;
            }
            const std::ptrdiff_t rowFirst = job.walk.origin + y * yStep + lowest;
            for (int x = tx; x < tx1; x += C) {
                for (int i = 0; i < C; ++i)
                    from[i] = job.source + (rowFirst + (x + i) * xStep);
                for (int k = 0; k < R; ++k)
                    target[k] = to[k] + static_cast<size_t>(x) * N;
                if constexpr (N == 3)
                    kernel.wideStores = x + C + 2 <= job.resultWidth;
                kernel.Block(from, target);
            }
        }
        if (!more)
            break;
        tx = nextX, ty = nextY;
    }
    CopyPixels<N>(job, rowBytes, blockWidth, job.resultWidth, 0, blockHeight);
    CopyPixels<N>(job, rowBytes, 0, job.resultWidth, blockHeight, job.resultHeight);
}

// ---- rows kept but reversed (Rotate180, FlipLeftRight) ----

// A byte shuffle that reverses the order of the N-byte pixels in each 128-bit lane:
// all 16 bytes for N = 1, 2, 4 and 8; for N = 3 and 6 the 12 bytes at 4 to 15 go to
// 0 to 11, bytes 12 to 15 are zero.
template <size_t N>
AVX2 inline __m256i ReverseInLanes()
{
    constexpr int kWhole = 16 % N == 0, kPixels = (kWhole ? 16 : 12) / N, kFrom = kWhole ? 0 : 4;
    alignas(32) int8_t bytes[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int b = 0; b < 16; ++b) {
            const int pixel = b / static_cast<int>(N), c = b % static_cast<int>(N);
            bytes[16 * lane + b] = static_cast<int8_t>(pixel < kPixels ? kFrom + (kPixels - 1 - pixel) * N + c : -1);
        }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// 3- and 6-byte pixels 48 result bytes at a time: four 12-byte groups, each loaded
// as 16 bytes ending at its last byte and reversed by one shuffle straight to where
// its bytes fall in the three 16-byte stores (group g's byte j at 12 g + j, modulo 16
// within its register), then joined by dword blends: no store overlaps another.
template <size_t N>
AVX2 inline void SpreadMasks(__m128i spread[4])
{
    constexpr int kPixels = 12 / static_cast<int>(N);
    for (int g = 0; g < 4; ++g) {
        alignas(16) int8_t bytes[16];
        std::memset(bytes, -1, sizeof bytes);
        for (int j = 0; j < 12; ++j)
            bytes[(12 * g + j) & 15] =
                static_cast<int8_t>(4 + (kPixels - 1 - j / static_cast<int>(N)) * N + j % static_cast<int>(N));
        spread[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    }
}

// Result pixels from 0 while whole 48-byte runs fit the row and their loads the
// source store; returns the first pixel not written.
template <size_t N>
AVX2 inline int ReverseRuns48(unsigned char* to, const unsigned char* source, std::ptrdiff_t first, int width,
                              const __m128i spread[4])
{
    constexpr int kRun = 48 / static_cast<int>(N), kGroup = kRun / 4;
    int x = 0;
    for (; x + kRun <= width; x += kRun) {
        const std::ptrdiff_t lowest = first - static_cast<std::ptrdiff_t>(x + kRun - 1) * N;
        if (lowest < 4)
            break;
        __m128i g[4];
        for (int i = 0; i < 4; ++i)
            g[i] =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                     source + first - static_cast<std::ptrdiff_t>(x + kGroup * (i + 1) - 1) * N - 4)),
                                 spread[i]);
        unsigned char* at = to + static_cast<size_t>(x) * N;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_blend_epi32(g[0], g[1], 0x8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_blend_epi32(g[1], g[2], 0xC));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), _mm_blend_epi32(g[2], g[3], 0xE));
    }
    return x;
}

// Each result row is a source row read backwards (xStep = -N). Pixel sizes that
// divide 16 go 32 bytes at a time: one load from the lowest source byte of the group,
// the pixels reversed in each lane, the lanes swapped, one store. 3- and 6-byte
// pixels go 12 bytes at a time: a 16-byte load ending at the group's last byte (its
// first 4 bytes belong to the pixel before, inside the source store whenever the
// group does not start it), and a 16-byte store whose last 4 bytes fall on the next
// result pixels, written next; the last group of a row that has fewer than 4 bytes
// after it stores exactly.
template <size_t N>
AVX2 void ReverseRows(TurnJob const& job)
{
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * N;
    const __m256i reverse = ReverseInLanes<N>();
    constexpr bool kWhole = 16 % N == 0;
    constexpr int kGroupBytes = kWhole ? 32 : 12, kGroup = kGroupBytes / static_cast<int>(N);
    __m128i spread[4];
    if constexpr (!kWhole)
        SpreadMasks<N>(spread);
    for (int y = 0; y < job.resultHeight; ++y) {
        const std::ptrdiff_t first = job.walk.origin + y * job.walk.yStep; // result pixel 0
        unsigned char* to = job.result + static_cast<size_t>(y) * rowBytes;
        int x = 0;
        if constexpr (!kWhole)
            x = ReverseRuns48<N>(to, job.source, first, job.resultWidth, spread);
        for (; x + kGroup <= job.resultWidth; x += kGroup) {
            const std::ptrdiff_t lowest = first - static_cast<std::ptrdiff_t>(x + kGroup - 1) * N;
            if constexpr (kWhole) {
                const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.source + lowest));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + static_cast<size_t>(x) * N),
                                    _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pixels, reverse), 0x4E));
            } else {
                if (lowest < 4)
                    break;
                const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(job.source + lowest - 4));
                const __m128i reversed = _mm_shuffle_epi8(pixels, _mm256_castsi256_si128(reverse));
                unsigned char* at = to + static_cast<size_t>(x) * N;
                if (static_cast<size_t>(x + kGroup) * N + 4 <= rowBytes) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), reversed);
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), reversed);
                    const int tail = _mm_extract_epi32(reversed, 2);
                    std::memcpy(at + 8, &tail, 4);
                }
            }
        }
        for (; x < job.resultWidth; ++x)
            std::memcpy(to + static_cast<size_t>(x) * N, job.source + (first - static_cast<std::ptrdiff_t>(x) * N), N);
    }
}

bool ProbeAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

bool TurnTilesAvx2(TurnJob const& job)
{
    static const bool available = ProbeAvx2();
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(job.pixelBytes);
    if (!available || (job.walk.yStep != pixel && job.walk.yStep != -pixel))
        return false;
    switch (job.pixelBytes) {
    case 1: Tiles<1>(job); return true;
    case 2: Tiles<2>(job); return true;
    case 3: Tiles<3>(job); return true;
    case 4: Tiles<4>(job); return true;
    case 6: Tiles<6>(job); return true;
    case 8: Tiles<8>(job); return true;
    default: return false;
    }
}

bool ReverseRowsAvx2(TurnJob const& job)
{
    static const bool available = ProbeAvx2();
    if (!available || job.walk.xStep != -static_cast<std::ptrdiff_t>(job.pixelBytes))
        return false;
    switch (job.pixelBytes) {
    case 1: ReverseRows<1>(job); return true;
    case 2: ReverseRows<2>(job); return true;
    case 3: ReverseRows<3>(job); return true;
    case 4: ReverseRows<4>(job); return true;
    case 6: ReverseRows<6>(job); return true;
    case 8: ReverseRows<8>(job); return true;
    default: return false;
    }
}

} // namespace orient

#else

namespace orient {

bool TurnTilesAvx2(TurnJob const&)
{
    return false;
}

bool ReverseRowsAvx2(TurnJob const&)
{
    return false;
}

} // namespace orient

#endif
