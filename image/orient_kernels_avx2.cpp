// AVX2 form of the column-to-row copies (Rotate90, Rotate270, Transpose, Transverse)
// for every pixel size of the modes: 1, 2, 3, 4, 6 and 8 bytes. Chosen at run time on
// processors that report AVX2; the functions carry the target attribute, so the file
// builds without -mavx2.
//
// The unit is a block of B x B result pixels, a register transpose. Run i of a block
// is the B source pixels of result column x + i, adjacent in one source row; it is
// loaded from its lowest address whichever way the turn walks it, so element k of a
// run is result row k (walking forwards) or B - 1 - k (backwards). After the
// transpose, register k holds element k of every run: a result row segment, stored
// to the row it belongs to. Neither the loads nor the stores touch a byte outside the
// block: 3- and 6-byte pixels (24-byte runs) move with masked 6-word loads and
// stores, and are widened in registers to 4- and 8-byte lanes and narrowed back.
//
//   pixel bytes   block      transpose of             registers
//   1             16 x 16    bytes                    16-byte
//   2             8 x 8      16-bit words             16-byte
//   3, 4          8 x 8      32-bit words (3: wide)   32-byte
//   6, 8          4 x 4      64-bit words (6: wide)   32-byte
//
// Blocks go in tiles of T x T result pixels (T = Kernel<N>::kTile, 32 or 64: source
// runs and result segments of 96 to 512 bytes), each tile's blocks row by row, the
// tiles of a band of T result rows left to right. While a tile is copied, the lines of
// the next one (its T source runs and its T result segments) are prefetched, a
// slice per block row: the source side walks across rows, where the hardware
// prefetcher sees no stream, and the result side would otherwise wait for each
// line's read-for-ownership. Measured on 4000 x 3000 RGB (a loaded two-core virtual
// machine, memcpy of the bytes 5.2 to 5.7 ms): about 20 ms without the prefetches,
// 12 ms with them; the older SSSE3 kernel 14 to 16 ms. Tiles of 16 to 128 pixels were
// tried; a band buffer written out with streaming stores was slower here. The pixels
// outside whole blocks (the last width % B columns and height % B rows) are copied
// one by one.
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
    static constexpr int B = 16;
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
    static constexpr int B = 8;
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

template <>
struct Kernel<3> {
    static constexpr int kTile = 32;
    static constexpr int B = 8;
    AVX2 static void Block(const unsigned char* const* from, unsigned char* const* to)
    {
        __m256i r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = LoadWide<3>(from[i]);
        Transpose8x8Dwords(r);
        for (int k = 0; k < 8; ++k)
            StoreNarrow<3>(to[k], r[k]);
    }
};

template <>
struct Kernel<4> {
    static constexpr int kTile = 32;
    static constexpr int B = 8;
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
    static constexpr int B = 4;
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
    static constexpr int B = 4;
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
    constexpr int B = Kernel<N>::B, T = Kernel<N>::kTile;
    const size_t rowBytes = static_cast<size_t>(job.resultWidth) * N;
    const std::ptrdiff_t xStep = job.walk.xStep, yStep = job.walk.yStep;
    const bool backward = yStep < 0;
    // A run's lowest byte, from the source offset of its result pixel in the block's
    // first row.
    const std::ptrdiff_t lowest = backward ? (B - 1) * yStep : 0;
    const int blockWidth = job.resultWidth / B * B, blockHeight = job.resultHeight / B * B;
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
    const unsigned char* from[B];
    unsigned char* to[B];
    unsigned char* target[B];
    for (int ty = 0; ty < blockHeight; ty += T) {
        const int ty1 = std::min(blockHeight, ty + T);
        for (int tx = 0; tx < blockWidth; tx += T) {
            const int tx1 = std::min(blockWidth, tx + T);
            const bool lastInBand = tx1 >= blockWidth;
            const int nextX = lastInBand ? 0 : tx1, nextY = lastInBand ? ty1 : ty;
            const int blockRows = (ty1 - ty) / B;
            for (int y = ty, part = 0; y < ty1; y += B, ++part) {
                if (nextY < blockHeight)
                    prefetchTile(nextX, nextY, part, blockRows);
                for (int k = 0; k < B; ++k)
                    to[k] = job.result + static_cast<size_t>(y + (backward ? B - 1 - k : k)) * rowBytes;
                const std::ptrdiff_t rowFirst = job.walk.origin + y * yStep + lowest;
                for (int x = tx; x < tx1; x += B) {
                    for (int k = 0; k < B; ++k) {
                        from[k] = job.source + (rowFirst + (x + k) * xStep);
                        target[k] = to[k] + static_cast<size_t>(x) * N;
                    }
                    Kernel<N>::Block(from, target);
                }
            }
        }
    }
    CopyPixels<N>(job, rowBytes, blockWidth, job.resultWidth, 0, blockHeight);
    CopyPixels<N>(job, rowBytes, 0, job.resultWidth, blockHeight, job.resultHeight);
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

} // namespace orient

#else

namespace orient {

bool TurnTilesAvx2(TurnJob const&)
{
    return false;
}

} // namespace orient

#endif
