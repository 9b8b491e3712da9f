// Bank filters and the bicubic rotation walk: the plain loops, and the SSE2 forms
// (x86-64 baseline) that must give exactly the same bytes. The AVX2 forms live in
// scale_kernels_avx2.cpp.
//
// Vector forms use pmaddwd on int16 samples and weights. 8-bit samples fit as they
// are; a 16-bit sample s is fed as s - 32768 (its top bit flipped) and the sum
// corrected by 32768 * (sum of weights), which is exact in 32-bit arithmetic because
// the true sum fits. Clamping to 0..255 is the pair of saturating packs.
#include "transform/scale_kernels.h"

#include "image/Clamp.h"
#include "image/Fixed16.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace transform_internal {

namespace {

// Sets the bank's shared fields and allocates 256 phases of `stride` int16 weights. calloc zeroes
// them, and the vector dot products rely on that: they read weights in blocks of 8 or 16 past a
// phase's taps, and the zero padding makes those extra products vanish. Returns false only when
// allocation fails, which leaves bank.w null.
bool AllocBank(WeightBank& bank, int stride, int round)
{
    bank.stride = stride;
    // maxTaps starts at 0 and only grows as StorePhase records each phase, so every phase must be
    // stored before a kernel reads it.
    bank.maxTaps = 0;
    bank.round = round;
    bank.w = static_cast<int16_t*>(std::calloc(static_cast<size_t>(stride) * 256, sizeof(int16_t)));
    return bank.w != nullptr;
}

// Trims zero weights at both ends of one phase (logical weights in `logical`).
void StorePhase(WeightBank& bank, int phase, const int* logical, int taps, int offset)
{
    // Worked example: logical {0, 512, 3584, 0} with offset 1 gives lo 1, hi 3, stored weights
    // {512, 3584}, taps 2, offset 0 and sum 4096. The first stored tap then sits at the integer
    // position itself instead of one sample before it.
    int lo = 0, hi = taps;
    while (lo < hi && logical[lo] == 0)
        ++lo;
    // If every weight is 0, lo reaches taps, this loop does nothing and the phase keeps 0 taps;
    // the kernels then produce round >> 12, which is 0 for both rounds the builders use.
    while (hi > lo && logical[hi - 1] == 0)
        --hi;
    // Weights go to the front of the phase's row; entries from hi - lo up to stride - 1 keep the
    // zero from calloc.
    int16_t* w = bank.w + static_cast<size_t>(phase) * bank.stride;
    int32_t sum = 0;
    for (int j = lo; j < hi; ++j) {
        w[j - lo] = static_cast<int16_t>(logical[j]);
        sum += logical[j];
    }
    bank.taps[phase] = hi - lo;
    if (hi - lo > bank.maxTaps)
        bank.maxTaps = hi - lo;
    // Trimming lo leading zeros moves the first used tap lo samples to the right, so the offset
    // subtracted from the position shrinks by lo.
    bank.offset[phase] = offset - lo;
    // The 16-bit vector kernels use this sum to undo the flipped top bit of every sample; the
    // trimmed weights were zero, so it equals the full sum.
    bank.sum[phase] = sum;
}

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32. With strides rounded this
// way, the 16-wide AVX2 weight loads of a phase never reach the next phase.
int RoundUp16(int n)
{
    return (n + 15) & ~15;
}

} // namespace

// Uses round 0, so the shift truncates. Offset 1 makes the four taps start one sample before the
// integer position, giving the n - 1 .. n + 2 neighbourhood. A stride of 16 leaves room for the
// vector loads past the 4 taps.
bool BuildCubicBank(WeightBank& bank, CubicTable const& cubic)
{
    if (!AllocBank(bank, 16, 0))
        return false;
    for (int p = 0; p < 256; ++p) {
        CubicEntry const& e = cubic.entry[p];
        const int logical[4] = {e.w0, e.w1, e.w2, e.w3};
        StorePhase(bank, p, logical, 4, 1);
    }
    return true;
}

// FilterWeight expands each phase's weights into a scratch array, which is then trimmed and
// stored. Round 2048 is half of 1 << 12, so the shift rounds to nearest. A filter with 0 taps
// still gets a one-int scratch array and a 16-entry stride.
bool BuildFilterBank(WeightBank& bank, FilterTable const& table, bool packed)
{
    const int taps = static_cast<int>(table.taps);
    int* logical = static_cast<int*>(std::malloc(sizeof(int) * (taps > 0 ? taps : 1)));
    // If the scratch allocation fails, short-circuiting skips AllocBank, so bank.w is nulled here;
    // if AllocBank fails it has already set bank.w null. Either way a later FreeBank frees a null
    // pointer, which does nothing.
    if (!logical || !AllocBank(bank, RoundUp16(taps > 0 ? taps : 1), 2048)) {
        std::free(logical);
        bank.w = nullptr;
        return false;
    }
    for (int p = 0; p < 256; ++p) {
        for (int j = 0; j < taps; ++j)
            logical[j] = FilterWeight(table, packed, p, static_cast<unsigned>(j));
        StorePhase(bank, p, logical, taps, table.offset[p]);
    }
    std::free(logical);
    return true;
}

void FreeBank(WeightBank& bank)
{
    // Nulling the pointer makes a second FreeBank free null, which does nothing.
    std::free(bank.w);
    bank.w = nullptr;
}

// ---- plain loops ----

namespace {

// Reference horizontal filter that every vector form must match byte for byte. It reads only
// taps[p] samples from line + first[k], adds round, shifts the signed sum right by 12 and clamps
// to 0..Max. The vector forms call it for their last count % 4 (SSE2) or count % 8 (AVX2) outputs.
template <typename T, int Max>
void HLinePlain(const T* line, const int32_t* first, const uint8_t* phase, int count, WeightBank const& bank, T* out)
{
    for (int k = 0; k < count; ++k) {
        const int p = phase[k];
        const int16_t* w = bank.w + static_cast<size_t>(p) * bank.stride;
        const T* s = line + first[k];
        int sum = bank.round;
        for (int j = 0; j < bank.taps[p]; ++j)
            sum += s[j] * w[j];
        sum >>= 12;
        out[k] = static_cast<T>(ClampToRange(sum, Max));
    }
}

void HLine8Plain(const uint8_t* line, const int32_t* first, const uint8_t* phase, int count, WeightBank const& bank,
                 uint8_t* out)
{
    HLinePlain<uint8_t, 255>(line, first, phase, count, bank, out);
}

void HLine16Plain(const uint16_t* line, const int32_t* first, const uint8_t* phase, int count, WeightBank const& bank,
                  uint16_t* out)
{
    HLinePlain<uint16_t, 65535>(line, first, phase, count, bank, out);
}

// Column c sums `taps` samples going down from top + c by rowStride bytes. The vector forms call
// this with top and out moved to the first column they did not cover.
void VRow8Plain(const uint8_t* top, long rowStride, const int16_t* w, int taps, int round, int width, uint8_t* out)
{
    for (int c = 0; c < width; ++c) {
        int sum = round;
        const uint8_t* s = top + c;
        for (int j = 0; j < taps; ++j, s += rowStride)
            sum += *s * w[j];
        out[c] = ClampToByte(sum >> 12);
    }
}

void VRow16Plain(const uint16_t* top, long rowStride, const int16_t* w, int taps, int round, int32_t /*wsum*/,
                 int width, uint16_t* out)
{
    // 16-bit rows are addressed through bytes because rowStride is in bytes, and memcpy reads each
    // sample without assuming 2-byte alignment. wsum goes unused here because no top bit is
    // flipped, so there is nothing to correct.
    const unsigned char* base = reinterpret_cast<const unsigned char*>(top);
    for (int c = 0; c < width; ++c) {
        int sum = round;
        const unsigned char* s = base + 2 * c;
        for (int j = 0; j < taps; ++j, s += rowStride) {
            uint16_t v;
            std::memcpy(&v, s, 2);
            sum += v * w[j];
        }
        out[c] = ClampToWord(sum >> 12);
    }
}

// Each output takes the 4 x 4 source block at one sample up and left of its position. Each block
// row is filtered with the x-phase weights, shifted and clamped to 0..255; the four row results
// are then filtered with the y-phase weights and clamped. The vector forms reproduce the clamp
// between the passes. Positions advance by walk.col per column and by walk.row per row from
// walk.start.
void Rotate8Plain(PlaneView<uint8_t> dst, PlaneView<const uint8_t> src, PlaneWalk const& walk, CubicTable const* cubic)
{
    const int srcStep = src.step, count = walk.columns, rows = walk.rows;
    const std::ptrdiff_t srcRowStride = src.rowStride;
    const Fix16Point col = walk.col, rowStep = walk.row;
    Fix16Point start = walk.start;
    uint8_t* dstRow = dst.data;
    for (int row = 0; row < rows; ++row, start.x += rowStep.x, start.y += rowStep.y, dstRow += dst.rowStride) {
        int px = start.x, py = start.y;
        uint8_t* d = dstRow;
        for (int c = 0; c < count; ++c, px += col.x, py += col.y, d += dst.step) {
            CubicEntry const& wx = cubic->entry[fix16::Phase256(px)];
            CubicEntry const& wy = cubic->entry[fix16::Phase256(py)];
            // The block covers columns Floor(px) - 1 .. Floor(px) + 2 and rows Floor(py) - 1 ..
            // Floor(py) + 2, each read through src.step and srcRowStride.
            const uint8_t* s = src.At(fix16::Floor(px) - 1, fix16::Floor(py) - 1);
            int h[4];
            for (int k = 0; k < 4; ++k, s += srcRowStride)
                h[k] = ClampToRange(
                    (s[0] * wx.w0 + s[srcStep] * wx.w1 + s[2 * srcStep] * wx.w2 + s[3 * srcStep] * wx.w3) >> 12, 255);
            *d = ClampToByte((h[0] * wy.w0 + h[1] * wy.w1 + h[2] * wy.w2 + h[3] * wy.w3) >> 12);
        }
    }
}

void Gather8Plain(uint8_t* dst, const uint8_t* src, int step, int count)
{
    // The index is computed as long, so k * step does not overflow int on long strided lines;
    // Scatter8Plain does the same.
    for (int k = 0; k < count; ++k)
        dst[k] = src[static_cast<long>(k) * step];
}

void Scatter8Plain(uint8_t* dst, int step, const uint8_t* src, int count)
{
    for (int k = 0; k < count; ++k)
        dst[static_cast<long>(k) * step] = src[k];
}

// Entries follow the field order of ScaleKernels: hline8, hline16, vrow8, vrow16, gather8,
// scatter8, rotate8.
const ScaleKernels plainKernels = {HLine8Plain,  HLine16Plain,  VRow8Plain,  VRow16Plain,
                                   Gather8Plain, Scatter8Plain, Rotate8Plain};

} // namespace

ScaleKernels const* KernelsPlain()
{
    // The table has static storage, so the returned pointer stays valid for the whole run; the
    // AVX2 file calls through it for its tails.
    return &plainKernels;
}

// ---- SSE2 ----

#if defined(__SSE2__)

namespace {

// Sum of the four int32 lanes of each of a, b, c, d, as lanes 0..3.
inline __m128i Sum4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    // ab0 is a0 b0 a1 b1 and ab1 is a2 b2 a3 b3, so ab holds half-totals of a and b; joining the
    // 64-bit halves of ab and cd and adding them gives the totals of a, b, c, d in lanes 0..3.
    __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    __m128i ab = _mm_add_epi32(ab0, ab1); // a0+a2 b0+b2 a1+a3 b1+b3
    __m128i cd = _mm_add_epi32(cd0, cd1);
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Clamp of four int32 lanes to 0..65535, as four uint16 in the low half.
inline __m128i Pack16(__m128i v)
{
    // SSE2 has only a signed 32-to-16 pack, so the value is clamped by masks, moved down by 32768
    // into int16 range, packed, and moved back by flipping bit 15. For example, 1000 becomes
    // -31768, packs unchanged, and returns as 1000; 70000 clamps to 65535 and ends as 0xFFFF; -5
    // is zeroed by the first mask.
    const __m128i zero = _mm_setzero_si128();
    // cmpgt gives all ones only in positive lanes, so the AND zeroes negative and zero lanes.
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
    const __m128i top = _mm_set1_epi32(65535);
    __m128i over = _mm_cmpgt_epi32(v, top);
    v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
    v = _mm_sub_epi32(v, _mm_set1_epi32(32768));
    v = _mm_packs_epi32(v, v);
    return _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
}

// Dot product of one phase's weights with the line at s, as four partial int32 lanes.
inline __m128i Dot8(const uint8_t* s, const int16_t* w, int taps)
{
    // Each step widens 8 samples to int16. A phase of 5 taps reads 8 samples and 8 weights, and
    // the last three weights are the bank's zero padding. The four lanes hold partial sums of
    // pairs, which Sum4 then totals.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < taps; j += 8) {
        __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j)), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j))));
    }
    return acc;
}

inline __m128i Dot16(const uint16_t* s, const int16_t* w, int taps)
{
    // XOR with 0x8000 turns each uint16 s into s - 32768 as int16, so pmaddwd can treat it as
    // signed; callers add 32768 * sum of weights back.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < taps; j += 8) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j)), flip);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j))));
    }
    return acc;
}

void HLine8Sse2(const uint8_t* line, const int32_t* first, const uint8_t* phase, int count, WeightBank const& bank,
                uint8_t* out)
{
    // Four outputs per step: one Dot8 each; Sum4 gathers their totals into one vector, and round
    // is added before the shift.
    const __m128i round = _mm_set1_epi32(bank.round);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128i d[4];
        for (int i = 0; i < 4; ++i) {
            const int p = phase[k + i];
            d[i] = Dot8(line + first[k + i], bank.w + static_cast<size_t>(p) * bank.stride, bank.taps[p]);
        }
        __m128i v = _mm_srai_epi32(_mm_add_epi32(Sum4(d[0], d[1], d[2], d[3]), round), 12);
        // packs then packus clamp to 0..255 as ClampToRange does, because int16 saturation cannot
        // change a value that is afterwards clamped to the byte range.
        v = _mm_packs_epi32(v, v);
        v = _mm_packus_epi16(v, v);
        // The four result bytes are in the low 32 bits; memcpy stores them with no alignment
        // requirement.
        const int four = _mm_cvtsi128_si32(v);
        std::memcpy(out + k, &four, 4);
    }
    // The remaining count % 4 outputs go to the plain loop, which gives the same bytes.
    if (k < count)
        HLine8Plain(line, first + k, phase + k, count - k, bank, out + k);
}

void HLine16Sse2(const uint16_t* line, const int32_t* first, const uint8_t* phase, int count, WeightBank const& bank,
                 uint16_t* out)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128i d[4];
        int32_t fix[4];
        for (int i = 0; i < 4; ++i) {
            const int p = phase[k + i];
            d[i] = Dot16(line + first[k + i], bank.w + static_cast<size_t>(p) * bank.stride, bank.taps[p]);
            // The correction is 32768 * the phase's weight sum, plus round, computed in uint32 so
            // an intermediate beyond int32 wraps instead of being undefined; the wrap cancels once
            // the flipped products are added.
            fix[i] =
                static_cast<int32_t>(static_cast<uint32_t>(bank.sum[p]) * 32768u + static_cast<uint32_t>(bank.round));
        }
        __m128i v = _mm_add_epi32(Sum4(d[0], d[1], d[2], d[3]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(fix)));
        // Pack16 is needed because SSE2 has no unsigned 32-to-16 pack. Outputs 0..3 land in the
        // low 64 bits and are stored at out + k.
        v = Pack16(_mm_srai_epi32(v, 12));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), v);
    }
    if (k < count)
        HLine16Plain(line, first + k, phase + k, count - k, bank, out + k);
}

// Handles sixteen columns per step, with two source rows per madd. Bytes of rows j and j + 1 are
// interleaved so each int32 lane holds row j and row j + 1 of one column, and wp repeats the pair
// (w[j], w[j + 1]). a0..a3 start from round and hold columns 0-3, 4-7, 8-11 and 12-15.
void VRow8Sse2(const uint8_t* top, long rowStride, const int16_t* w, int taps, int round, int width, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = _mm_set1_epi32(round);
    int c = 0;
    for (; c + 16 <= width; c += 16) {
        __m128i a0 = r, a1 = r, a2 = r, a3 = r;
        const uint8_t* s = top + c;
        int j = 0;
        for (; j + 2 <= taps; j += 2, s += 2 * rowStride) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + rowStride));
            // w[j] goes in the low 16 bits and w[j + 1] in the high bits, matching the order of
            // the samples in each lane.
            const __m128i wp = _mm_set1_epi32(static_cast<int>(
                (static_cast<uint32_t>(static_cast<uint16_t>(w[j + 1])) << 16) | static_cast<uint16_t>(w[j])));
            const __m128i lo = _mm_unpacklo_epi8(x, y), hi = _mm_unpackhi_epi8(x, y);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
        }
        // With an odd tap count, the last row is paired with a zero sample and wp carries w[j]
        // with a zero high half, so the missing product is 0 * 0.
        if (j < taps) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i wp = _mm_set1_epi32(static_cast<uint16_t>(w[j]));
            const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(lo, zero), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(lo, zero), wp));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(hi, zero), wp));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), wp));
        }
        // After the shift, packs and packus clamp to 0..255. Packing a0 with a1, then a2 with a3,
        // keeps columns 0..15 in order.
        const __m128i p0 = _mm_packs_epi32(_mm_srai_epi32(a0, 12), _mm_srai_epi32(a1, 12));
        const __m128i p1 = _mm_packs_epi32(_mm_srai_epi32(a2, 12), _mm_srai_epi32(a3, 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(p0, p1));
    }
    // The last width % 16 columns go to the plain loop.
    if (c < width)
        VRow8Plain(top + c, rowStride, w, taps, round, width - c, out + c);
}

void VRow16Sse2(const uint16_t* top, long rowStride, const int16_t* w, int taps, int round, int32_t wsum, int width,
                uint16_t* out)
{
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // The start value folds round together with 32768 * wsum, which undoes the flip of every
    // sample at once, so wsum must equal the sum of the taps weights. Eight columns per step: a0
    // holds columns 0-3 and a1 holds columns 4-7.
    const __m128i r =
        _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(wsum) * 32768u + static_cast<uint32_t>(round)));
    const unsigned char* base = reinterpret_cast<const unsigned char*>(top);
    int c = 0;
    for (; c + 8 <= width; c += 8) {
        __m128i a0 = r, a1 = r;
        const unsigned char* s = base + 2 * c;
        int j = 0;
        for (; j + 2 <= taps; j += 2, s += 2 * rowStride) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), flip);
            const __m128i y = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + rowStride)), flip);
            const __m128i wp = _mm_set1_epi32(static_cast<int>(
                (static_cast<uint32_t>(static_cast<uint16_t>(w[j + 1])) << 16) | static_cast<uint16_t>(w[j])));
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(x, y), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(x, y), wp));
        }
        // The lone last row is paired with an unflipped zero under a zero weight, which adds
        // nothing.
        if (j < taps) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), flip);
            const __m128i wp = _mm_set1_epi32(static_cast<uint16_t>(w[j]));
            const __m128i zero = _mm_setzero_si128();
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(x, zero), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(x, zero), wp));
        }
        // Pack16 clamps each half into four uint16 in its low 64 bits, and unpacklo_epi64 joins
        // them as columns 0..7.
        const __m128i lo = Pack16(_mm_srai_epi32(a0, 12)), hi = Pack16(_mm_srai_epi32(a1, 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_unpacklo_epi64(lo, hi));
    }
    if (c < width)
        VRow16Plain(reinterpret_cast<const uint16_t*>(base + 2 * c), rowStride, w, taps, round, wsum, width - c,
                    out + c);
}

// Four samples s[0], s[step], s[2 step], s[3 step] as the low 32 bits.
inline int Load4(const uint8_t* s, int step)
{
    // For step 1 a single 4-byte copy is used; x86 is little-endian, so s[0] lands in the low
    // byte, the same order the shifted form gives for other steps.
    if (step == 1) {
        int v;
        std::memcpy(&v, s, 4);
        return v;
    }
    return s[0] | (s[step] << 8) | (s[2 * step] << 16) | (s[3 * step] << 24);
}

// Two output samples per step: each takes its 4 x 4 neighbourhood, filters the four
// rows with its x weights (clamped), then the column with its y weights.
void Rotate8Sse2(PlaneView<uint8_t> dst, PlaneView<const uint8_t> src, PlaneWalk const& walk, CubicTable const* cubic)
{
    const __m128i zero = _mm_setzero_si128();
    const int srcStep = src.step, dstStep = dst.step, count = walk.columns, rows = walk.rows;
    const long srcRowStride = src.rowStride;
    const Fix16Point col = walk.col, rowStep = walk.row;
    Fix16Point start = walk.start;
    uint8_t* dstRow = dst.data;
    for (int row = 0; row < rows; ++row, start.x += rowStep.x, start.y += rowStep.y, dstRow += dst.rowStride) {
        int px = start.x, py = start.y;
        uint8_t* d = dstRow;
        int c = 0;
        for (; c + 2 <= count; c += 2) {
            const uint8_t* at[2];
            const CubicEntry* wx[2];
            const CubicEntry* wy[2];
            // px and py advance inside this loop, so afterwards they already point at the next
            // pair, and the odd-column tail starts from them.
            for (int i = 0; i < 2; ++i, px += col.x, py += col.y) {
                at[i] = src.At(fix16::Floor(px) - 1, fix16::Floor(py) - 1);
                wx[i] = &cubic->entry[fix16::Phase256(px)];
                wy[i] = &cubic->entry[fix16::Phase256(py)];
            }
            __m128i rowsOf[2][2]; // [sample][rows 0-1 | rows 2-3], 16-bit
            for (int i = 0; i < 2; ++i) {
                const uint8_t* s = at[i];
                // Rows 0 and 1 sit side by side in the low 64 bits; widening with zero gives eight
                // int16, row 0's four samples followed by row 1's. r23 does the same for rows 2
                // and 3.
                const __m128i r01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load4(s, srcStep)),
                                                       _mm_cvtsi32_si128(Load4(s + srcRowStride, srcStep)));
                const __m128i r23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load4(s + 2L * srcRowStride, srcStep)),
                                                       _mm_cvtsi32_si128(Load4(s + 3L * srcRowStride, srcStep)));
                rowsOf[i][0] = _mm_unpacklo_epi8(r01, zero);
                rowsOf[i][1] = _mm_unpacklo_epi8(r23, zero);
            }
            // x weights of both samples as int16: w0 w1 w2 w3 w0 w1 w2 w3
            __m128i hx[2];
            for (int i = 0; i < 2; ++i) {
                const __m128i w = _mm_set_epi16(static_cast<short>(wx[i]->w3), static_cast<short>(wx[i]->w2),
                                                static_cast<short>(wx[i]->w1), static_cast<short>(wx[i]->w0),
                                                static_cast<short>(wx[i]->w3), static_cast<short>(wx[i]->w2),
                                                static_cast<short>(wx[i]->w1), static_cast<short>(wx[i]->w0));
                const __m128i m01 = _mm_madd_epi16(rowsOf[i][0], w); // r0a r0b r1a r1b
                const __m128i m23 = _mm_madd_epi16(rowsOf[i][1], w); // r2a r2b r3a r3b
                // h = pairwise sums: r0 r1 r2 r3
                const __m128i t0 = _mm_shuffle_epi32(m01, _MM_SHUFFLE(3, 1, 2, 0)); // r0a r1a r0b r1b
                const __m128i t1 = _mm_shuffle_epi32(m23, _MM_SHUFFLE(3, 1, 2, 0));
                // t0 is r0a r1a r0b r1b and t1 is r2a r3a r2b r3b, so adding their joined low and
                // high halves gives r0 r1 r2 r3 in order.
                const __m128i h = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
                hx[i] = _mm_srai_epi32(h, 12);
            }
            // clamp h to 0..255 through the saturating packs, then back to int16
            __m128i h8 = _mm_packus_epi16(_mm_packs_epi32(hx[0], hx[1]), zero);
            // h8 holds bytes clamped to 0..255, the same clamp Rotate8Plain applies between its
            // passes; widening them back gives the int16 inputs of the y pass.
            __m128i h16 = _mm_unpacklo_epi8(h8, zero); // h of sample 0 (4), sample 1 (4)
            const __m128i wv = _mm_set_epi16(static_cast<short>(wy[1]->w3), static_cast<short>(wy[1]->w2),
                                             static_cast<short>(wy[1]->w1), static_cast<short>(wy[1]->w0),
                                             static_cast<short>(wy[0]->w3), static_cast<short>(wy[0]->w2),
                                             static_cast<short>(wy[0]->w1), static_cast<short>(wy[0]->w0));
            // wv holds sample 0's y weights in elements 0..3 and sample 1's in elements 4..7,
            // matching the layout of h16.
            const __m128i m = _mm_madd_epi16(h16, wv); // s0a s0b s1a s1b
            // Swapping neighbouring lanes and adding gives s0 s0 s1 s1; the next shuffle moves s1
            // into lane 1.
            const __m128i t = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
            __m128i v = _mm_srai_epi32(_mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 2, 0)), 12);
            // The packs apply the same 0..255 clamp; byte 0 is sample 0 and byte 1 is sample 1.
            v = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
            const int two = _mm_cvtsi128_si32(v);
            d[0] = static_cast<uint8_t>(two);
            d[dstStep] = static_cast<uint8_t>(two >> 8);
            d += 2 * dstStep;
        }
        // An odd last column goes to the plain walk as a one-row walk from the current position;
        // the view's row stride of 0 is never applied because rows is 1.
        if (c < count)
            Rotate8Plain(PlaneView<uint8_t>{d, dstStep, 0}, src, PlaneWalk{{px, py}, col, {0, 0}, count - c, 1}, cubic);
    }
}

// At this level gather and scatter stay with the plain loops.
const ScaleKernels sse2Kernels = {HLine8Sse2,   HLine16Sse2,   VRow8Sse2,  VRow16Sse2,
                                  Gather8Plain, Scatter8Plain, Rotate8Sse2};

} // namespace

ScaleKernels const* KernelsSse2()
{
    return &sse2Kernels;
}

#else

ScaleKernels const* KernelsSse2()
{
    // When the build lacks SSE2, level 1 hands out the plain table.
    return &plainKernels;
}

#endif

} // namespace transform_internal
