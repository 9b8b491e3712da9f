// Internal parts of the colour quantizer (gif/Quantize.cpp), reached by the tests and
// the benchmark: the palette builder, the two nearest-colour searches and the remap.
#pragma once

#include "image/Image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gif {

struct Rgb {
    uint8_t r, g, b;
};

// Squared Euclidean distance in RGB, the one measure of every search here.
inline int Distance2(int r, int g, int b, Rgb c)
{
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// Rows of 8-bit RGB with an opacity flag per pixel, narrowed from an image of a mode
// CQuantizer takes. `rgb` holds 3 * width bytes, `opaque` width flags (1 = opaque).
class RgbRows {
public:
    explicit RgbRows(CImage const& image);
    bool Supported() const { return supported_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Narrows row y into the buffers; returns whether any pixel of it is transparent.
    bool Fetch(int y, uint8_t* rgb, uint8_t* opaque) const;

private:
    CImage const& image_;
    int width_, height_;
    bool supported_ = false, alpha_ = false, wide_ = false;
};

// The plain search: every entry, the lowest index among equally near ones.
int NearestReference(std::vector<Rgb> const& palette, int r, int g, int b);

// The fast search, equal to NearestReference for every colour: the cube is cut into
// 32 x 32 x 32 cells of 8 x 8 x 8 values, and each cell, when first asked, lists the
// entries that can be nearest to some colour inside it (those whose distance to the
// cell is at most the smallest farthest-corner distance of any entry), in index order.
class NearestGrid {
public:
    static constexpr int kCellShift = 3; // 8 values per cell side
    static constexpr int kAxisCells = 256 >> kCellShift;
    static constexpr int kCells = kAxisCells * kAxisCells * kAxisCells;

    explicit NearestGrid(std::vector<Rgb> const& palette);
    int Find(int r, int g, int b)
    {
        const int cell = ((r >> kCellShift) * kAxisCells + (g >> kCellShift)) * kAxisCells + (b >> kCellShift);
        if (start_[cell] < 0)
            Fill(cell);
        const uint8_t* c = candidates_.data() + start_[cell];
        const uint8_t* end = c + count_[cell];
        int best = *c, bestDistance = Distance2(r, g, b, palette_[*c]);
        for (++c; c != end; ++c) {
            const int d = Distance2(r, g, b, palette_[*c]);
            if (d < bestDistance) {
                bestDistance = d;
                best = *c;
            }
        }
        return best;
    }

private:
    void Fill(int cell);

    std::vector<Rgb> palette_;
    // The palette by component, and the per-entry distances of Fill: plain int arrays,
    // so that the loop over the entries vectorizes.
    std::vector<int32_t> red_, green_, blue_, nearScratch_;
    std::vector<int32_t> start_;  // offset into candidates_, -1 until filled
    std::vector<uint16_t> count_; // candidates of the cell, at least 1
    std::vector<uint8_t> candidates_;
};

// A palette of at most maxColors (1..256) entries for the opaque pixels of the rows,
// by Wu's cut and `refinePasses` k-means passes. Empty when no pixel is opaque.
std::vector<Rgb> BuildPalette(RgbRows const& rows, int maxColors, int refinePasses = 4);

// The distinct colours of the opaque pixels, sorted; false when there are more than
// limit of them.
bool DistinctColors(RgbRows const& rows, int limit, std::vector<Rgb>& colors);

// Maps the rows to palette indices (width * height bytes, top-down): Floyd-Steinberg
// diffusion in serpentine order when dither is set, else the nearest entry.
// Transparent pixels get transparentIndex and neither take nor pass error.
// fastSearch picks NearestGrid, else NearestReference (the two give equal results).
void Remap(RgbRows const& rows, std::vector<Rgb> const& palette, bool dither, int transparentIndex, uint8_t* indices,
           bool fastSearch = true);

} // namespace gif
