// 16.16 fixed point (internal, header-only): positions and steps in pixels * 65536,
// as the scaler, the rotation and the scan converters walk them.
//
// A value v stands for v / 65536 pixels. Its integer part is taken by arithmetic
// shift, so negative positions floor (-0.25 pixels -> -1) and the fraction of a
// negative position is still 0..65535 (-0.25 pixels -> 49152): Floor(v) * kOne +
// Fraction(v) == v for every v. The weight tables are indexed by the top bits of the
// fraction: Phase256 (256ths of a pixel) for the cubic and reduction filters,
// Sixteenths for the scan converters' span weights.
#pragma once

namespace fix16 {

constexpr int kFractionBits = 16;
constexpr int kOne = 1 << kFractionBits; // one pixel
constexpr int kHalf = kOne / 2;          // half a pixel: added before Floor to round to nearest
constexpr int kFractionMask = kOne - 1;
// The whole pixels whose 16.16 form fits an int.
constexpr int kMinWholePixel = -32768;
constexpr int kMaxWholePixel = 32767;

// n whole pixels; Int is int or long long, and n * 65536 must fit it.
template <typename Int>
constexpr Int FromInt(Int n)
{
    return n * kOne;
}

// The pixel a position lies in: arithmetic shift, so negative positions floor.
template <typename Int>
constexpr Int Floor(Int v)
{
    return v >> kFractionBits;
}

// Position within its pixel, 0..65535 (65536ths of a pixel).
template <typename Int>
constexpr int Fraction(Int v)
{
    return static_cast<int>(v & kFractionMask);
}

// Position within its pixel in 256ths, 0..255: the phase of the filter tables.
template <typename Int>
constexpr int Phase256(Int v)
{
    return Fraction(v) >> 8;
}

// Position within its pixel in 16ths, 0..15.
template <typename Int>
constexpr int Sixteenths(Int v)
{
    return Fraction(v) >> 12;
}

// pixels * 65536 truncated toward zero; the caller keeps the product inside long long.
inline long long FromPixels(double pixels)
{
    return static_cast<long long>(pixels * kOne);
}

// A 16.16 value (or a difference of two, held as double) in pixels.
constexpr double ToPixels(double v)
{
    return v / kOne;
}

} // namespace fix16
