// The colour quantizer behind CQuantizer and the GIF writer.
//
// Palette: Wu's method (Graphics Gems II, "Efficient Statistical Computations for
// Optimal Color Quantization"). The opaque pixels are counted in a 32 x 32 x 32
// histogram of 5-bit cells holding, per cell, the pixel count and the sums of r, g, b
// and r^2 + g^2 + b^2 (all exact 64-bit integers). Turned into cumulative moments, they
// give the count, mean and variance of any box of cells in eight look-ups. Starting
// from the whole cube, the box of largest variance is cut repeatedly, each time at
// the plane (along r, g or b) that leaves the two halves with the smallest summed
// variance, until there are as many boxes as colours. The box means are the first
// palette; k-means (Lloyd) passes over the occupied cells, each weighted by its count
// and placed at its mean, then move every entry to the mean of the cells nearest to it.
//
// Mapping: Floyd-Steinberg error diffusion (7/16 ahead, 3/16 behind below, 5/16 below,
// 1/16 ahead below) in serpentine order, error kept in 1/16 units, the corrected colour
// clamped to 0..255 before the search. The nearest entry comes from NearestGrid, whose
// cells list the only entries that can win inside them; NearestReference scans all.
#include "gif/Quantize.h"
#include "gif/QuantizeInternal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace gif {

// ---------------------------------------------------------------------------
// Rows

RgbRows::RgbRows(CImage const& image) : image_(image), width_(image.Width()), height_(image.Height())
{
    switch (static_cast<int>(image.GetMode())) {
    case IM_RGB: supported_ = true; break;
    case IM_RGB | IM_ALPHA: supported_ = alpha_ = true; break;
    case IM_RGB16: supported_ = wide_ = true; break;
    case IM_RGB16 | IM_ALPHA: supported_ = alpha_ = wide_ = true; break;
    default: break;
    }
}

namespace {

// A 16-bit sample (low byte first) to 8 bits, rounded: v / 257 to the nearest.
inline uint8_t Narrow16(const uint8_t* p)
{
    const unsigned v = p[0] | p[1] << 8;
    return static_cast<uint8_t>((v + 128) / 257);
}

} // namespace

bool RgbRows::Fetch(int y, uint8_t* rgb, uint8_t* opaque) const
{
    const uint8_t* p = image_.StoreRow(y);
    bool transparent = false;
    if (!alpha_ && !wide_) {
        std::memcpy(rgb, p, 3 * static_cast<size_t>(width_));
        std::memset(opaque, 1, static_cast<size_t>(width_));
        return false;
    }
    const int bytes = wide_ ? 2 : 1;
    for (int x = 0; x < width_; ++x) {
        uint8_t a = 255;
        if (alpha_) {
            a = wide_ ? Narrow16(p) : p[0];
            p += bytes;
        }
        for (int c = 0; c < 3; ++c, p += bytes)
            rgb[3 * x + c] = wide_ ? Narrow16(p) : p[0];
        opaque[x] = a >= CQuantizer::kOpaqueAlpha;
        transparent |= !opaque[x];
    }
    return transparent;
}

// ---------------------------------------------------------------------------
// Nearest-colour searches

int NearestReference(std::vector<Rgb> const& palette, int r, int g, int b)
{
    int best = 0, bestDistance = Distance2(r, g, b, palette[0]);
    for (size_t i = 1; i < palette.size(); ++i) {
        const int d = Distance2(r, g, b, palette[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

NearestGrid::NearestGrid(std::vector<Rgb> const& palette)
    : palette_(palette), red_(palette.size()), green_(palette.size()), blue_(palette.size()),
      nearScratch_(palette.size()), start_(kCells, -1), count_(kCells, 0)
{
    for (size_t i = 0; i < palette.size(); ++i) {
        red_[i] = palette[i].r;
        green_[i] = palette[i].g;
        blue_[i] = palette[i].b;
    }
}

namespace {

// Along one axis, for a component c and the cell span lo..hi: the distance to the
// nearest point of the span (0 inside it) and to the farthest one.
inline int32_t NearAxis(int32_t c, int32_t lo, int32_t hi)
{
    return std::max(lo - c, 0) + std::max(c - hi, 0);
}

inline int32_t FarAxis(int32_t c, int32_t lo, int32_t hi)
{
    return std::max(c - lo, hi - c);
}

} // namespace

void NearestGrid::Fill(int cell)
{
    // The cell spans lo..lo + side - 1 on each axis. An entry can be nearest to some point of it
    // only if its nearest distance to the cell is at most the farthest distance of the
    // entry closest in that sense (every point is within that of it).
    const int32_t loR = cell / (kAxisCells * kAxisCells) << kCellShift,
                  loG = cell / kAxisCells % kAxisCells << kCellShift, loB = cell % kAxisCells << kCellShift;
    constexpr int32_t kCellSide = 1 << kCellShift;
    const int32_t hiR = loR + kCellSide - 1, hiG = loG + kCellSide - 1, hiB = loB + kCellSide - 1;
    const int n = static_cast<int>(palette_.size());
    int32_t* near = nearScratch_.data();
    int32_t bound = INT32_MAX;
    for (int i = 0; i < n; ++i) {
        const int32_t nr = NearAxis(red_[i], loR, hiR), ng = NearAxis(green_[i], loG, hiG),
                      nb = NearAxis(blue_[i], loB, hiB);
        const int32_t fr = FarAxis(red_[i], loR, hiR), fg = FarAxis(green_[i], loG, hiG),
                      fb = FarAxis(blue_[i], loB, hiB);
        near[i] = nr * nr + ng * ng + nb * nb;
        bound = std::min(bound, fr * fr + fg * fg + fb * fb);
    }
    start_[cell] = static_cast<int32_t>(candidates_.size());
    for (int i = 0; i < n; ++i)
        if (near[i] <= bound)
            candidates_.push_back(static_cast<uint8_t>(i));
    count_[cell] = static_cast<uint16_t>(candidates_.size() - static_cast<size_t>(start_[cell]));
}

// ---------------------------------------------------------------------------
// Distinct colours

bool DistinctColors(RgbRows const& rows, int limit, std::vector<Rgb>& colors)
{
    // Open addressing over 24-bit keys stored plus one (0 = empty slot); the table
    // never fills beyond a quarter.
    constexpr int kSlotBits = 11;
    static_assert((1 << kSlotBits) >= 4 * 257, "table too small for 256 colours");
    std::vector<uint32_t> slots(size_t{1} << kSlotBits, 0);
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(rows.Width())), opaque(static_cast<size_t>(rows.Width()));
    int count = 0;
    uint32_t last = 0;
    for (int y = 0; y < rows.Height(); ++y) {
        rows.Fetch(y, rgb.data(), opaque.data());
        for (int x = 0; x < rows.Width(); ++x) {
            if (!opaque[x])
                continue;
            const uint32_t key = (uint32_t{rgb[3 * x]} << 16 | uint32_t{rgb[3 * x + 1]} << 8 | rgb[3 * x + 2]) + 1;
            if (key == last)
                continue;
            last = key;
            uint32_t slot = (key * 2654435761u) >> (32 - kSlotBits);
            while (slots[slot] != 0 && slots[slot] != key)
                slot = (slot + 1) & ((1u << kSlotBits) - 1);
            if (slots[slot] == 0) {
                if (++count > limit)
                    return false;
                slots[slot] = key;
            }
        }
    }
    colors.clear();
    for (uint32_t key : slots)
        if (key)
            colors.push_back(Rgb{static_cast<uint8_t>((key - 1) >> 16), static_cast<uint8_t>((key - 1) >> 8),
                                 static_cast<uint8_t>(key - 1)});
    std::sort(colors.begin(), colors.end(),
              [](Rgb a, Rgb b) { return (a.r << 16 | a.g << 8 | a.b) < (b.r << 16 | b.g << 8 | b.b); });
    return true;
}

// ---------------------------------------------------------------------------
// Wu's cut

namespace {

constexpr int kSide = 33; // 32 cells per axis plus the zero plane of the cumulative sums
constexpr int kMoments = kSide * kSide * kSide;

inline int At(int r, int g, int b)
{
    return (r * kSide + g) * kSide + b;
}

// Cumulative moments: m[At(r,g,b)] sums every cell (r', g', b') with 1 <= r' <= r and
// so on, so the zero planes read 0.
struct Moments {
    std::vector<int64_t> w, r, g, b, s; // count, sums of r, g, b, r^2 + g^2 + b^2
    Moments() : w(kMoments), r(kMoments), g(kMoments), b(kMoments), s(kMoments) {}
};

// A box of cells: r0 < r <= r1 and so on.
struct Box {
    int r0, r1, g0, g1, b0, b1;
    int Cells() const { return (r1 - r0) * (g1 - g0) * (b1 - b0); }
};

int64_t Volume(Box const& c, std::vector<int64_t> const& m)
{
    return m[At(c.r1, c.g1, c.b1)] - m[At(c.r1, c.g1, c.b0)] - m[At(c.r1, c.g0, c.b1)] + m[At(c.r1, c.g0, c.b0)] -
           m[At(c.r0, c.g1, c.b1)] + m[At(c.r0, c.g1, c.b0)] + m[At(c.r0, c.g0, c.b1)] - m[At(c.r0, c.g0, c.b0)];
}

enum Axis { kRed, kGreen, kBlue };

// The part of Volume that does not depend on the cut position along axis.
int64_t Bottom(Box const& c, Axis axis, std::vector<int64_t> const& m)
{
    switch (axis) {
    case kRed:
        return -m[At(c.r0, c.g1, c.b1)] + m[At(c.r0, c.g1, c.b0)] + m[At(c.r0, c.g0, c.b1)] - m[At(c.r0, c.g0, c.b0)];
    case kGreen:
        return -m[At(c.r1, c.g0, c.b1)] + m[At(c.r1, c.g0, c.b0)] + m[At(c.r0, c.g0, c.b1)] - m[At(c.r0, c.g0, c.b0)];
    default:
        return -m[At(c.r1, c.g1, c.b0)] + m[At(c.r1, c.g0, c.b0)] + m[At(c.r0, c.g1, c.b0)] - m[At(c.r0, c.g0, c.b0)];
    }
}

// The rest of Volume with the box's upper bound along axis moved to position.
int64_t Top(Box const& c, Axis axis, int position, std::vector<int64_t> const& m)
{
    switch (axis) {
    case kRed:
        return m[At(position, c.g1, c.b1)] - m[At(position, c.g1, c.b0)] - m[At(position, c.g0, c.b1)] +
               m[At(position, c.g0, c.b0)];
    case kGreen:
        return m[At(c.r1, position, c.b1)] - m[At(c.r1, position, c.b0)] - m[At(c.r0, position, c.b1)] +
               m[At(c.r0, position, c.b0)];
    default:
        return m[At(c.r1, c.g1, position)] - m[At(c.r1, c.g0, position)] - m[At(c.r0, c.g1, position)] +
               m[At(c.r0, c.g0, position)];
    }
}

// Sum of squared distances of the box's pixels to their mean.
double Variance(Box const& c, Moments const& m)
{
    const double r = static_cast<double>(Volume(c, m.r)), g = static_cast<double>(Volume(c, m.g)),
                 b = static_cast<double>(Volume(c, m.b));
    const double w = static_cast<double>(Volume(c, m.w));
    return static_cast<double>(Volume(c, m.s)) - (r * r + g * g + b * b) / w;
}

struct Sums {
    int64_t r, g, b, w;
};

// The cut along axis (upper bound of the lower half, in first..last-1) that maximizes
// sum over both halves of |sum|^2 / count, which minimizes their summed variance.
// Returns that figure (0 when no cut leaves both halves non-empty), the cut in *cut.
double Maximize(Box const& c, Axis axis, int first, int last, int* cut, Sums const& whole, Moments const& m)
{
    const Sums base{Bottom(c, axis, m.r), Bottom(c, axis, m.g), Bottom(c, axis, m.b), Bottom(c, axis, m.w)};
    double best = 0.0;
    *cut = -1;
    for (int i = first; i < last; ++i) {
        Sums half{base.r + Top(c, axis, i, m.r), base.g + Top(c, axis, i, m.g), base.b + Top(c, axis, i, m.b),
                  base.w + Top(c, axis, i, m.w)};
        if (half.w == 0)
            continue;
        double figure = (static_cast<double>(half.r) * half.r + static_cast<double>(half.g) * half.g +
                         static_cast<double>(half.b) * half.b) /
                        static_cast<double>(half.w);
        half = Sums{whole.r - half.r, whole.g - half.g, whole.b - half.b, whole.w - half.w};
        if (half.w == 0)
            continue;
        figure += (static_cast<double>(half.r) * half.r + static_cast<double>(half.g) * half.g +
                   static_cast<double>(half.b) * half.b) /
                  static_cast<double>(half.w);
        if (figure > best) {
            best = figure;
            *cut = i;
        }
    }
    return best;
}

// Splits box a into a (lower part) and b (upper part); false when it cannot be cut.
bool Cut(Box& a, Box& b, Moments const& m)
{
    const Sums whole{Volume(a, m.r), Volume(a, m.g), Volume(a, m.b), Volume(a, m.w)};
    int cutR, cutG, cutB;
    const double maxR = Maximize(a, kRed, a.r0 + 1, a.r1, &cutR, whole, m);
    const double maxG = Maximize(a, kGreen, a.g0 + 1, a.g1, &cutG, whole, m);
    const double maxB = Maximize(a, kBlue, a.b0 + 1, a.b1, &cutB, whole, m);
    b = a;
    if (maxR >= maxG && maxR >= maxB) {
        if (cutR < 0)
            return false;
        a.r1 = b.r0 = cutR;
    } else if (maxG >= maxR && maxG >= maxB) {
        a.g1 = b.g0 = cutG;
    } else {
        a.b1 = b.b0 = cutB;
    }
    return true;
}

struct Cell {
    int64_t w, r, g, b;
};

// Rounded mean of a sum over a positive count.
inline uint8_t Mean(int64_t sum, int64_t count)
{
    return static_cast<uint8_t>((sum + count / 2) / count);
}

} // namespace

std::vector<Rgb> BuildPalette(RgbRows const& rows, int maxColors, int refinePasses)
{
    maxColors = std::clamp(maxColors, 1, 256);
    std::unique_ptr<Moments> m(new Moments);
    {
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(rows.Width())), opaque(static_cast<size_t>(rows.Width()));
        for (int y = 0; y < rows.Height(); ++y) {
            rows.Fetch(y, rgb.data(), opaque.data());
            for (int x = 0; x < rows.Width(); ++x) {
                if (!opaque[x])
                    continue;
                const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
                const int i = At((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
                ++m->w[i];
                m->r[i] += r;
                m->g[i] += g;
                m->b[i] += b;
                m->s[i] += r * r + g * g + b * b;
            }
        }
    }
    // The occupied cells, for the refinement passes.
    std::vector<Cell> cells;
    for (int i = 0; i < kMoments; ++i)
        if (m->w[i])
            cells.push_back(Cell{m->w[i], m->r[i], m->g[i], m->b[i]});
    if (cells.empty())
        return {};

    // Cumulative moments, plane by plane: `area` sums the current plane up to (g, b).
    for (std::vector<int64_t>* v : {&m->w, &m->r, &m->g, &m->b, &m->s}) {
        std::vector<int64_t>& a = *v;
        for (int r = 1; r < kSide; ++r) {
            int64_t area[kSide] = {};
            for (int g = 1; g < kSide; ++g) {
                int64_t line = 0;
                for (int b = 1; b < kSide; ++b) {
                    line += a[At(r, g, b)];
                    area[b] += line;
                    a[At(r, g, b)] = a[At(r - 1, g, b)] + area[b];
                }
            }
        }
    }

    std::vector<Box> boxes(static_cast<size_t>(maxColors));
    std::vector<double> variance(static_cast<size_t>(maxColors), 0.0);
    boxes[0] = Box{0, 32, 0, 32, 0, 32};
    int count = 1;
    int next = 0;
    while (count < maxColors) {
        if (Cut(boxes[next], boxes[count], *m)) {
            variance[next] = boxes[next].Cells() > 1 ? Variance(boxes[next], *m) : 0.0;
            variance[count] = boxes[count].Cells() > 1 ? Variance(boxes[count], *m) : 0.0;
            ++count;
        } else {
            variance[next] = 0.0; // cannot be cut: never picked again
        }
        next = 0;
        for (int k = 1; k < count; ++k)
            if (variance[k] > variance[next])
                next = k;
        if (variance[next] <= 0.0)
            break;
    }

    std::vector<Rgb> palette;
    for (int k = 0; k < count; ++k) {
        const int64_t w = Volume(boxes[k], m->w);
        if (w > 0)
            palette.push_back(
                Rgb{Mean(Volume(boxes[k], m->r), w), Mean(Volume(boxes[k], m->g), w), Mean(Volume(boxes[k], m->b), w)});
    }
    m.reset();

    // k-means over the cells, each at its rounded mean.
    std::vector<Cell> sums(palette.size());
    for (int pass = 0; pass < refinePasses; ++pass) {
        NearestGrid grid(palette);
        std::fill(sums.begin(), sums.end(), Cell{0, 0, 0, 0});
        for (Cell const& c : cells) {
            Cell& s = sums[static_cast<size_t>(grid.Find(Mean(c.r, c.w), Mean(c.g, c.w), Mean(c.b, c.w)))];
            s.w += c.w;
            s.r += c.r;
            s.g += c.g;
            s.b += c.b;
        }
        bool moved = false;
        for (size_t k = 0; k < palette.size(); ++k) {
            if (sums[k].w == 0)
                continue; // no cell is nearest: the entry stays where it is
            const Rgb c{Mean(sums[k].r, sums[k].w), Mean(sums[k].g, sums[k].w), Mean(sums[k].b, sums[k].w)};
            moved |= c.r != palette[k].r || c.g != palette[k].g || c.b != palette[k].b;
            palette[k] = c;
        }
        if (!moved)
            break;
    }

    // Two entries may have converged on one colour: keep the first.
    std::vector<Rgb> unique;
    for (Rgb c : palette)
        if (std::none_of(unique.begin(), unique.end(), [c](Rgb u) { return u.r == c.r && u.g == c.g && u.b == c.b; }))
            unique.push_back(c);
    return unique;
}

// ---------------------------------------------------------------------------
// Remap

namespace {

template <class Search>
void RemapWith(RgbRows const& rows, std::vector<Rgb> const& palette, bool dither, int transparentIndex,
               uint8_t* indices, Search search)
{
    const int width = rows.Width();
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(width)), opaque(static_cast<size_t>(width));
    const uint8_t transparent = static_cast<uint8_t>(transparentIndex < 0 ? 0 : transparentIndex);
    if (!dither) {
        for (int y = 0; y < rows.Height(); ++y) {
            rows.Fetch(y, rgb.data(), opaque.data());
            uint8_t* out = indices + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                out[x] =
                    opaque[x] ? static_cast<uint8_t>(search(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2])) : transparent;
        }
        return;
    }
    // Error of this row and the next, in 1/16 units, one pad pixel at each end:
    // pixel x sits at (x + 1) * 3.
    std::vector<int32_t> thisRow(3 * (static_cast<size_t>(width) + 2)), nextRow(thisRow.size());
    for (int y = 0; y < rows.Height(); ++y) {
        rows.Fetch(y, rgb.data(), opaque.data());
        std::fill(nextRow.begin(), nextRow.end(), 0);
        uint8_t* out = indices + static_cast<size_t>(y) * width;
        const int step = y % 2 == 0 ? 1 : -1;
        int x = step > 0 ? 0 : width - 1;
        for (int n = 0; n < width; ++n, x += step) {
            if (!opaque[x]) {
                out[x] = transparent;
                continue;
            }
            int32_t* here = thisRow.data() + 3 * (x + 1);
            int corrected[3];
            for (int c = 0; c < 3; ++c)
                corrected[c] = std::clamp(rgb[3 * x + c] + ((here[c] + 8) >> 4), 0, 255);
            const int i = search(corrected[0], corrected[1], corrected[2]);
            out[x] = static_cast<uint8_t>(i);
            const int error[3] = {corrected[0] - palette[i].r, corrected[1] - palette[i].g,
                                  corrected[2] - palette[i].b};
            int32_t* ahead = here + 3 * step;
            int32_t* below = nextRow.data() + 3 * (x + 1);
            for (int c = 0; c < 3; ++c) {
                ahead[c] += 7 * error[c];
                below[c - 3 * step] += 3 * error[c];
                below[c] += 5 * error[c];
                below[c + 3 * step] += error[c];
            }
        }
        thisRow.swap(nextRow);
    }
}

} // namespace

void Remap(RgbRows const& rows, std::vector<Rgb> const& palette, bool dither, int transparentIndex, uint8_t* indices,
           bool fastSearch)
{
    if (palette.empty()) { // every pixel is transparent
        std::memset(indices, transparentIndex < 0 ? 0 : transparentIndex,
                    static_cast<size_t>(rows.Width()) * static_cast<size_t>(rows.Height()));
        return;
    }
    if (fastSearch) {
        NearestGrid grid(palette);
        RemapWith(rows, palette, dither, transparentIndex, indices,
                  [&grid](int r, int g, int b) { return grid.Find(r, g, b); });
    } else {
        RemapWith(rows, palette, dither, transparentIndex, indices,
                  [&palette](int r, int g, int b) { return NearestReference(palette, r, g, b); });
    }
}

} // namespace gif

CImage* CQuantizer::Quantize(CImage const& image, int maxColors, bool dither, int* transparentIndex)
{
    if (transparentIndex)
        *transparentIndex = -1;
    gif::RgbRows rows(image);
    if (!rows.Supported() || rows.Width() < 1 || rows.Height() < 1)
        return nullptr;
    maxColors = std::clamp(maxColors, 2, 256);
    try {
        bool anyTransparent = false;
        if (image.HasAlpha()) {
            std::vector<uint8_t> rgb(3 * static_cast<size_t>(rows.Width())), opaque(static_cast<size_t>(rows.Width()));
            for (int y = 0; y < rows.Height() && !anyTransparent; ++y)
                anyTransparent = rows.Fetch(y, rgb.data(), opaque.data());
        }
        // One entry is kept for the transparent pixels.
        const int budget = maxColors - (anyTransparent ? 1 : 0);
        std::vector<gif::Rgb> palette;
        const bool exact = gif::DistinctColors(rows, budget, palette);
        if (!exact)
            palette = gif::BuildPalette(rows, budget);
        const int transparent = anyTransparent ? static_cast<int>(palette.size()) : -1;

        std::unique_ptr<CImage> indexed(new CImage(IM_INDEXED, rows.Width(), rows.Height(), image.GetDpi()));
        // IM_INDEXED rows are packed one byte per pixel: the store is the index array.
        gif::Remap(rows, palette, dither && !exact, transparent, indexed->StoreRow(0));
        CLut lut;
        for (size_t i = 0; i < palette.size(); ++i)
            lut[static_cast<unsigned>(i)] = LutColor{palette[i].r, palette[i].g, palette[i].b};
        lut.SetColors(static_cast<int>(palette.size()) + (anyTransparent ? 1 : 0));
        indexed->SetLut(lut);
        if (transparentIndex)
            *transparentIndex = transparent;
        return indexed.release();
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
