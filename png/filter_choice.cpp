// One-pass filter choice for the PNG writer (see filter_choice.h). The loops are plain
// integer code over bytes, written so that the compiler vectorizes them: the first
// bytesPerPixel bytes (no left neighbour) apart from the rest.
#include "png/filter_choice.h"

#include <cstdint>

namespace png_filter {

namespace {

// |residual| with the residual taken modulo 256 and read as a signed byte: 0..128.
// 16-bit arithmetic throughout (every intermediate lies in -510..510), so that a
// vector holds eight bytes' worth.
inline uint16_t Magnitude(int16_t residual)
{
    const int16_t byte = static_cast<int16_t>(static_cast<int8_t>(residual & 0xFF));
    return static_cast<uint16_t>(byte < 0 ? -byte : byte);
}

inline int16_t Abs16(int16_t v)
{
    return v < 0 ? static_cast<int16_t>(-v) : v;
}

inline int16_t Paeth(int16_t a, int16_t b, int16_t c)
{
    const int16_t pa = Abs16(static_cast<int16_t>(b - c)), pb = Abs16(static_cast<int16_t>(a - c));
    const int16_t pc = Abs16(static_cast<int16_t>(a + b - 2 * c));
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

struct Sums {
    uint64_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
};

// Sums over bytes [from, to); the left neighbours a and c are x - left, or 0 for the
// first pixel (kLeft false).
template <bool kLeft>
void Accumulate(const unsigned char* row, const unsigned char* previous, size_t from, size_t to, size_t left, Sums& s)
{
    // Per-chunk 32-bit sums (at most 128 a byte): a chunk of 2^24 bytes cannot overflow.
    const size_t kChunk = size_t{1} << 24;
    for (size_t begin = from; begin < to; begin += kChunk) {
        const size_t end = to - begin > kChunk ? begin + kChunk : to;
        uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
        for (size_t x = begin; x < end; ++x) {
            const int16_t v = row[x], b = previous[x];
            const int16_t a = kLeft ? row[x - left] : 0, c = kLeft ? previous[x - left] : 0;
            none += Magnitude(v);
            sub += Magnitude(static_cast<int16_t>(v - a));
            up += Magnitude(static_cast<int16_t>(v - b));
            average += Magnitude(static_cast<int16_t>(v - ((a + b) >> 1)));
            paeth += Magnitude(static_cast<int16_t>(v - Paeth(a, b, c)));
        }
        s.none += none, s.sub += sub, s.up += up, s.average += average, s.paeth += paeth;
    }
}

} // namespace

int ChooseFilter(const unsigned char* row, const unsigned char* previous, size_t bytes, unsigned bytesPerPixel)
{
    Sums s;
    const size_t first = bytesPerPixel < bytes ? bytesPerPixel : bytes;
    Accumulate<false>(row, previous, 0, first, 0, s);
    Accumulate<true>(row, previous, first, bytes, bytesPerPixel, s);
    const uint64_t sums[5] = {s.none, s.sub, s.up, s.average, s.paeth};
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best])
            best = f;
    return best;
}

} // namespace png_filter
