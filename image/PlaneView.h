// One plane of samples as the kernels address it (internal, header-only).
//
// Sample (x, y) lives at data + y * rowStride + x * step * sizeof(Sample): step counts
// samples (in an interleaved map it is the samples per pixel), rowStride counts bytes
// and may be negative, as in a CPixMap plane descriptor. The address is kept in bytes
// and samples move through memcpy, so a 16-bit plane needs no alignment. Sample is
// uint8_t or uint16_t (16-bit samples low byte first, as the host stores them); a
// const Sample makes a read-only view, and every view converts to its read-only form.
#pragma once

#include "image/PixMap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Which way a pass runs through a plane: along its rows (X) or its columns (Y).
enum class PlaneAxis { X, Y };

template <typename Sample>
struct PlaneView {
    using Value = std::remove_const_t<Sample>;
    using Byte = std::conditional_t<std::is_const<Sample>::value, const unsigned char, unsigned char>;
    static_assert(std::is_same<Value, uint8_t>::value || std::is_same<Value, uint16_t>::value,
                  "planes hold 8- or 16-bit samples");

    Byte* data;    // sample (0, 0)
    int step;      // samples between horizontal neighbours
    int rowStride; // bytes between vertical neighbours, either sign

    std::ptrdiff_t StepBytes() const { return static_cast<std::ptrdiff_t>(step) * sizeof(Value); }
    Byte* Row(std::ptrdiff_t y) const { return data + y * rowStride; }
    Byte* At(std::ptrdiff_t x, std::ptrdiff_t y) const { return Row(y) + x * StepBytes(); }
    // The same plane with sample (x, y) as its origin.
    PlaneView From(std::ptrdiff_t x, std::ptrdiff_t y) const { return PlaneView{At(x, y), step, rowStride}; }

    // Bytes between neighbours along the axis, and between successive lines of a pass
    // along it (rows for X, columns for Y).
    std::ptrdiff_t Along(PlaneAxis axis) const { return axis == PlaneAxis::X ? StepBytes() : rowStride; }
    std::ptrdiff_t Across(PlaneAxis axis) const { return axis == PlaneAxis::X ? rowStride : StepBytes(); }

    operator PlaneView<const Value>() const { return PlaneView<const Value>{data, step, rowStride}; }

    static Value Load(const unsigned char* p)
    {
        Value v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // The low bits of v; callers clamp first.
    static void Store(unsigned char* p, unsigned v)
    {
        const Value s = static_cast<Value>(v);
        std::memcpy(p, &s, sizeof s);
    }
};

// Plane p of a map: an interleaved map addresses channel p through descriptor 0, p
// samples into each pixel; a planar map has a descriptor per plane. Null data when
// the map has no buffer there.
template <typename Sample>
PlaneView<Sample> MapPlane(CPixMap const& map, int p)
{
    if (map.interleaved) {
        PlaneDesc const& d = map.plane[0];
        return PlaneView<Sample>{d.data ? d.data + static_cast<std::ptrdiff_t>(p) * sizeof(Sample) : nullptr, d.step,
                                 d.rowStride};
    }
    PlaneDesc const& d = map.plane[p];
    return PlaneView<Sample>{d.data, d.step, d.rowStride};
}
