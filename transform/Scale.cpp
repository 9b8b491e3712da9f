// CScale: separable tile resampling in 16.16 fixed point.
//
// A tile is scaled plane by plane: the horizontal pass turns the source rows into a
// strip of dstW x srcH samples, the vertical pass turns the strip's columns into the
// destination tile, both passes by the same routines run along rows or along
// columns (PlaneAxis). Along a line the source position (fix16) starts where the
// axis's walk starts and advances by its step; its integer part (fix16::Floor, which
// floors negative positions) picks the sample and its fraction in 256ths
// (fix16::Phase256) the phase of the weight tables.
//
// Two paths give the same bytes: the reference routines below, which follow the
// arithmetic literally, and the bank kernels of scale_kernels*.cpp (vector code).
#include "transform/Scale.h"

#include "image/Clamp.h"
#include "image/Fixed16.h"
#include "image/PlaneView.h"
#include "image/Planes.h"
#include "transform/Cubic.h"
#include "transform/scale_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace transform_internal;

// Weights of both axes laid out for the vector kernels.
struct ScaleBanks {
    bool packed = false; // the filter tables are in the packed form
    bool haveX = false;
    bool haveY = false;
    WeightBank x{};
    WeightBank y{};
};

namespace {

int AxisMode(int srcExtent, int dstExtent)
{
    if (srcExtent < dstExtent)
        return CScale::AXIS_ENLARGE;
    if (srcExtent > dstExtent)
        return CScale::AXIS_REDUCE;
    return CScale::AXIS_SAME;
}

// One axis of a pass: `count` outputs on each line; the source position (fix16, from
// the line's first sample) restarts at `start` on every line and advances by `step`.
struct AxisWalk {
    long long start;
    int step;
    int count;
};

// What a pass along one axis reads from the scaler.
struct AxisPlan {
    int mode; // CScale::AXIS_*
    AxisWalk walk;
    FilterTable const* filter; // AXIS_REDUCE
    WeightBank const* bank;    // the vector kernels' form of the axis's weights
};

// What the passes of a tile read from the scaler.
struct TilePlan {
    int srcW, srcH; // the source rectangle's extent
    AxisPlan x, y;
    CubicTable const* cubic; // AXIS_ENLARGE
    bool packed;             // the filter tables are in the packed form
    ScaleKernels const* kernels;
};

template <typename T>
constexpr int kSampleMax = static_cast<int>(std::numeric_limits<T>::max());

// The reference one-dimensional routines: walk.count outputs on each of `lines` lines
// running along `axis` (rows for X, columns for Y) of both planes.
template <typename T>
void ScaleNearest(PlaneView<T> dst, PlaneView<const T> src, PlaneAxis axis, int lines, AxisWalk walk)
{
    const std::ptrdiff_t srcAlong = src.Along(axis), dstAlong = dst.Along(axis);
    const std::ptrdiff_t srcAcross = src.Across(axis), dstAcross = dst.Across(axis);
    for (int l = 0; l < lines; ++l) {
        const unsigned char* s = src.data + l * srcAcross;
        unsigned char* d = dst.data + l * dstAcross;
        long long pos = walk.start + fix16::kHalf;
        for (int k = 0; k < walk.count; ++k, pos += walk.step, d += dstAlong)
            PlaneView<T>::Store(d, PlaneView<T>::Load(s + fix16::Floor(pos) * srcAlong));
    }
}

template <typename T>
void ScaleCubic(PlaneView<T> dst, PlaneView<const T> src, PlaneAxis axis, int lines, AxisWalk walk,
                CubicTable const& cubic)
{
    auto load = [](const unsigned char* p) { return PlaneView<T>::Load(p); };
    const std::ptrdiff_t srcAlong = src.Along(axis), dstAlong = dst.Along(axis);
    const std::ptrdiff_t srcAcross = src.Across(axis), dstAcross = dst.Across(axis);
    for (int l = 0; l < lines; ++l) {
        const unsigned char* s = src.data + l * srcAcross;
        unsigned char* d = dst.data + l * dstAcross;
        long long pos = walk.start;
        for (int k = 0; k < walk.count; ++k, pos += walk.step, d += dstAlong) {
            const int phase = fix16::Phase256(pos);
            const unsigned char* c = s + fix16::Floor(pos) * srcAlong;
            if (phase == 0) {
                PlaneView<T>::Store(d, load(c));
                continue;
            }
            CubicEntry const& w = cubic.entry[phase];
            const int v = (load(c - srcAlong) * w.w0 + load(c) * w.w1 + load(c + srcAlong) * w.w2 +
                           load(c + 2 * srcAlong) * w.w3) >>
                          12;
            PlaneView<T>::Store(d, ClampToRange(v, kSampleMax<T>));
        }
    }
}

template <typename T>
void ScaleFilter(PlaneView<T> dst, PlaneView<const T> src, PlaneAxis axis, int lines, AxisWalk walk,
                 FilterTable const& table, bool packed)
{
    const std::ptrdiff_t srcAlong = src.Along(axis), dstAlong = dst.Along(axis);
    const std::ptrdiff_t srcAcross = src.Across(axis), dstAcross = dst.Across(axis);
    for (int l = 0; l < lines; ++l) {
        const unsigned char* s = src.data + l * srcAcross;
        unsigned char* d = dst.data + l * dstAcross;
        long long pos = walk.start;
        for (int k = 0; k < walk.count; ++k, pos += walk.step, d += dstAlong) {
            const int phase = fix16::Phase256(pos);
            const long long first = fix16::Floor(pos) - table.offset[phase];
            // Taps whose weight is 0 add nothing and are not read: the packed form pads
            // its taps to a multiple of 4 beyond the margin GetSrcRect leaves, so the
            // padding would read past the source rectangle (fixture:
            // tests/data/regress/transform-packed-filter-margin).
            unsigned lo = 0, hi = table.taps;
            while (lo < hi && FilterWeight(table, packed, phase, lo) == 0)
                ++lo;
            while (hi > lo && FilterWeight(table, packed, phase, hi - 1) == 0)
                --hi;
            const unsigned char* c = s + (first + lo) * srcAlong;
            int sum = 0;
            for (unsigned j = lo; j < hi; ++j, c += srcAlong)
                sum += PlaneView<T>::Load(c) * FilterWeight(table, packed, phase, j);
            PlaneView<T>::Store(d, ClampToRange((sum + 2048) >> 12, kSampleMax<T>));
        }
    }
}

// Positions of one pass for the bank kernels: first tap and phase per output.
void PlanPass(WeightBank const& bank, AxisWalk walk, std::vector<int32_t>& first, std::vector<uint8_t>& phase)
{
    first.resize(walk.count);
    phase.resize(walk.count);
    long long pos = walk.start;
    for (int k = 0; k < walk.count; ++k, pos += walk.step) {
        const int p = fix16::Phase256(pos);
        phase[k] = static_cast<uint8_t>(p);
        first[k] = static_cast<int32_t>(fix16::Floor(pos) - bank.offset[p]);
    }
}

// The horizontal pass through the bank kernels: lines rows of `in` (srcW samples
// each) into rows of `out`.
template <typename T>
void BankRows(PlaneView<T> out, PlaneView<const T> in, int lines, TilePlan const& plan)
{
    WeightBank const& bank = *plan.x.bank;
    const int count = plan.x.walk.count, srcW = plan.srcW;
    std::vector<int32_t> first;
    std::vector<uint8_t> phase;
    PlanPass(bank, plan.x.walk, first, phase);
    // The kernels read whole padded weight rows: each source line is copied into a
    // zero-padded buffer first.
    std::vector<T> line(srcW + bank.stride + 16, 0);
    for (int r = 0; r < lines; ++r) {
        const unsigned char* s = in.Row(r);
        if constexpr (sizeof(T) == 1) {
            if (in.step == 1)
                std::memcpy(line.data(), s, srcW);
            else
                plan.kernels->gather8(line.data(), s, in.step, srcW);
            plan.kernels->hline8(line.data(), first.data(), phase.data(), count, bank, out.Row(r));
        } else {
            for (int x = 0; x < srcW; ++x, s += in.StepBytes())
                line[x] = PlaneView<T>::Load(s);
            plan.kernels->hline16(line.data(), first.data(), phase.data(), count, bank,
                                  reinterpret_cast<uint16_t*>(out.Row(r)));
        }
    }
}

// The vertical pass through the bank kernels: one output row at a time from the rows
// of `in` (a strip of step 1), `width` samples wide.
template <typename T>
void BankColumns(PlaneView<T> out, PlaneView<const T> in, int width, TilePlan const& plan)
{
    WeightBank const& bank = *plan.y.bank;
    ScaleKernels const& kernels = *plan.kernels;
    const int count = plan.y.walk.count;
    std::vector<int32_t> first;
    std::vector<uint8_t> phase;
    PlanPass(bank, plan.y.walk, first, phase);
    std::vector<T> row(out.step == 1 ? 0 : width);
    for (int k = 0; k < count; ++k) {
        const int p = phase[k];
        const int16_t* w = bank.w + static_cast<size_t>(p) * bank.stride;
        const T* top = reinterpret_cast<const T*>(in.Row(first[k]));
        unsigned char* d = out.Row(k);
        T* target = out.step == 1 ? reinterpret_cast<T*>(d) : row.data();
        if constexpr (sizeof(T) == 1) {
            kernels.vrow8(top, in.rowStride, w, bank.taps[p], bank.round, width, target);
            if (out.step != 1)
                kernels.scatter8(d, out.step, target, width);
        } else {
            kernels.vrow16(top, in.rowStride, w, bank.taps[p], bank.round, bank.sum[p], width, target);
            if (out.step != 1)
                CopyPlane16(d, out.step, 0, reinterpret_cast<const unsigned char*>(target), 1, 0, width, 1);
        }
    }
}

// One pass along `axis`: `lines` lines of the axis's walk.count outputs each, from `in`
// to `out`. A kept extent is copied; otherwise the nearest sample, or (smoothing) the
// cubic or the reduction filter, through the bank kernels when a vector level is in
// effect.
template <typename T>
void ScalePass(PlaneAxis axis, PlaneView<T> out, PlaneView<const T> in, int lines, TilePlan const& plan, bool smooth)
{
    AxisPlan const& a = axis == PlaneAxis::X ? plan.x : plan.y;
    if (a.mode == CScale::AXIS_SAME) {
        const unsigned width = axis == PlaneAxis::X ? a.walk.count : lines;
        const unsigned height = axis == PlaneAxis::X ? lines : a.walk.count;
        if constexpr (sizeof(T) == 1)
            CopyPlane8(out.data, out.step, out.rowStride, in.data, in.step, in.rowStride, width, height);
        else
            CopyPlane16(out.data, out.step, out.rowStride, in.data, in.step, in.rowStride, width, height);
    } else if (!smooth) {
        ScaleNearest(out, in, axis, lines, a.walk);
    } else if (!plan.kernels) {
        if (a.mode == CScale::AXIS_ENLARGE)
            ScaleCubic(out, in, axis, lines, a.walk, *plan.cubic);
        else
            ScaleFilter(out, in, axis, lines, a.walk, *a.filter, plan.packed);
    } else if (axis == PlaneAxis::X) {
        BankRows(out, in, lines, plan);
    } else {
        BankColumns(out, in, lines, plan);
    }
}

// A tile of one plane: the horizontal pass turns srcH source rows into a strip of
// rows of dstW samples (step 1), the vertical pass turns the strip's dstW columns
// into the destination's.
template <typename T>
void ScaleTile(PlaneView<T> dst, PlaneView<const T> src, TilePlan const& plan, bool smooth)
{
    const int dstW = plan.x.walk.count;
    CPixMap strip(sizeof(T) == 1 ? IM_GRAY : IM_GRAY16, dstW + 2, plan.srcH, false);
    const PlaneView<T> stripView = MapPlane<T>(strip, 0);
    ScalePass<T>(PlaneAxis::X, stripView, src, plan.srcH, plan, smooth);
    ScalePass<T>(PlaneAxis::Y, dst, stripView, dstW, plan, smooth);
}

} // namespace

CScale::CScale(CSize dst, CSize src, bool smoothing)
    : dstRect(), srcRect(), modeX(AXIS_SAME), modeY(AXIS_SAME), scaleX(1.0), scaleY(1.0), stepX(fix16::kOne),
      stepY(fix16::kOne), smooth(smoothing), filterX(), filterY(), cubic(nullptr), banks(nullptr), tablesOk(false)
{
    // Sizes below 1 or a step beyond 16.16 range cannot be scaled: the object keeps no
    // tables and Transform refuses.
    if (dst.cx < 1 || dst.cy < 1 || src.cx < 1 || src.cy < 1)
        return;
    modeX = AxisMode(src.cx, dst.cx);
    modeY = AxisMode(src.cy, dst.cy);
    scaleX = static_cast<double>(src.cx) / dst.cx;
    scaleY = static_cast<double>(src.cy) / dst.cy;
    if (scaleX * fix16::kOne >= 2147483647.0 || scaleY * fix16::kOne >= 2147483647.0)
        return;
    stepX = static_cast<int>(scaleX * fix16::kOne);
    stepY = static_cast<int>(scaleY * fix16::kOne);
    tablesOk = BuildTables();
}

bool CScale::BuildTables()
{
    if (modeX == AXIS_ENLARGE || modeY == AXIS_ENLARGE) {
        cubic = NewCubicTable();
        if (!cubic)
            return false;
    }
    if (modeX == AXIS_REDUCE && !BuildFilterTable(filterX, scaleX))
        return false;
    if (modeY == AXIS_REDUCE && !BuildFilterTable(filterY, scaleY))
        return false;
    banks = new (std::nothrow) ScaleBanks;
    if (!banks)
        return false;
    banks->packed = mmxAvailable;
    auto build = [this](int mode, FilterTable const& table, WeightBank& bank, bool& have) {
        if (mode == AXIS_ENLARGE)
            have = BuildCubicBank(bank, *cubic);
        else if (mode == AXIS_REDUCE)
            have = BuildFilterBank(bank, table, banks->packed);
        else
            return true;
        return have;
    };
    return build(modeX, filterX, banks->x, banks->haveX) && build(modeY, filterY, banks->y, banks->haveY);
}

void CScale::FreeTables()
{
    std::free(cubic);
    cubic = nullptr;
    FreeFilterTable(filterX);
    FreeFilterTable(filterY);
    if (banks) {
        FreeBank(banks->x);
        FreeBank(banks->y);
        delete banks;
        banks = nullptr;
    }
}

bool CScale::CopyTables(CScale const& other)
{
    if (!other.tablesOk)
        return false;
    if (other.cubic) {
        cubic = static_cast<CubicTable*>(std::malloc(sizeof(CubicTable)));
        if (!cubic)
            return false;
        std::memcpy(cubic, other.cubic, sizeof(CubicTable));
    }
    if (!CopyFilterTable(filterX, other.filterX) || !CopyFilterTable(filterY, other.filterY))
        return false;
    banks = new (std::nothrow) ScaleBanks;
    if (!banks)
        return false;
    banks->packed = other.banks->packed;
    if (other.banks->haveX)
        banks->haveX = modeX == AXIS_ENLARGE ? BuildCubicBank(banks->x, *cubic)
                                             : BuildFilterBank(banks->x, filterX, banks->packed);
    if (other.banks->haveY)
        banks->haveY = modeY == AXIS_ENLARGE ? BuildCubicBank(banks->y, *cubic)
                                             : BuildFilterBank(banks->y, filterY, banks->packed);
    return banks->haveX == other.banks->haveX && banks->haveY == other.banks->haveY;
}

CScale::CScale(CScale const& other)
    : dstRect(other.dstRect), srcRect(other.srcRect), modeX(other.modeX), modeY(other.modeY), scaleX(other.scaleX),
      scaleY(other.scaleY), stepX(other.stepX), stepY(other.stepY), smooth(other.smooth), filterX(), filterY(),
      cubic(nullptr), banks(nullptr), tablesOk(false)
{
    tablesOk = CopyTables(other);
}

CScale& CScale::operator=(CScale const& other)
{
    if (this == &other)
        return *this;
    FreeTables();
    dstRect = other.dstRect;
    srcRect = other.srcRect;
    modeX = other.modeX;
    modeY = other.modeY;
    scaleX = other.scaleX;
    scaleY = other.scaleY;
    stepX = other.stepX;
    stepY = other.stepY;
    smooth = other.smooth;
    tablesOk = CopyTables(other);
    return *this;
}

CScale::~CScale()
{
    FreeTables();
}

void CScale::GetSrcRect(CRect dst, CRect& src)
{
    auto span = [](int mode, double scale, FilterTable const& table, int lo, int hi, int& outLo, int& outHi) {
        double a = lo, b = hi;
        if (mode == AXIS_ENLARGE) {
            a = lo * scale - 1;
            b = hi * scale + 2;
        } else if (mode == AXIS_REDUCE) {
            const int margin = static_cast<int>((table.taps + 1) / 2);
            a = lo * scale - margin;
            b = hi * scale + margin;
        }
        outLo = static_cast<int>(std::floor(a));
        outHi = static_cast<int>(std::ceil(b));
    };
    int left, right, top, bottom;
    span(modeX, scaleX, filterX, dst.left, dst.right, left, right);
    span(modeY, scaleY, filterY, dst.top, dst.bottom, top, bottom);
    src = CRect(left, top, right, bottom);
    dstRect = dst;
    srcRect = src;
}

bool CScale::Transform(CPixMap& dst, CPixMap& src)
{
    if (!tablesOk)
        return false;
    if (dst.planes <= 0)
        return true;
    if ((dst.bits != 8 && dst.bits != 16) || src.bits != dst.bits || src.planes < dst.planes)
        return false;
    const int dstW = dstRect.Width(), dstH = dstRect.Height();
    if (dstW <= 0 || dstH <= 0)
        return true;
    // The maps must hold the rectangles: anything smaller would be read or written
    // beyond its rows.
    if (dst.width < dstW || dst.height < dstH || src.width < srcRect.Width() || src.height < srcRect.Height())
        return false;
    const bool indexed = ModeColorModel(dst.mode) == IM_INDEXED && (dst.mode == IM_INDEXED || ModeHasAlpha(dst.mode));
    // Walks start at the tile's first destination sample, mapped to the source and
    // taken from the source rectangle's first sample.
    const AxisWalk walkX{fix16::FromPixels(dstRect.left * scaleX) - fix16::FromInt<long long>(srcRect.left), stepX,
                         dstW};
    const AxisWalk walkY{fix16::FromPixels(dstRect.top * scaleY) - fix16::FromInt<long long>(srcRect.top), stepY, dstH};
    const TilePlan plan{srcRect.Width(),
                        srcRect.Height(),
                        AxisPlan{modeX, walkX, &filterX, &banks->x},
                        AxisPlan{modeY, walkY, &filterY, &banks->y},
                        cubic,
                        banks->packed,
                        ActiveKernels()};
    for (int i = 0; i < dst.planes; ++i) {
        // The index plane of a palette image is never blended.
        const bool smoothPlane = smooth && !(indexed && i == dst.planes - 1);
        if (dst.bits == 8) {
            const PlaneView<uint8_t> d = MapPlane<uint8_t>(dst, i), s = MapPlane<uint8_t>(src, i);
            if (!d.data || !s.data)
                return false;
            ScaleTile<uint8_t>(d, s, plan, smoothPlane);
        } else {
            const PlaneView<uint16_t> d = MapPlane<uint16_t>(dst, i), s = MapPlane<uint16_t>(src, i);
            if (!d.data || !s.data)
                return false;
            ScaleTile<uint16_t>(d, s, plan, smoothPlane);
        }
    }
    return true;
}
