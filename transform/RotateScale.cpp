// CRotateScale: scaling with rotation of whole images by inverse mapping.
//
// Transform fixes the geometry in double precision: result pixel (X, Y) takes its
// value from the source position origin + X * colStep + Y * rowStep (source pixel
// (i, j) sits at (i, j)). TileImage then walks the result in tiles whose source
// footprint stays within 245 pixels per axis, fetches each footprint (plus a margin
// of 2) into srcTile with GetBuf (samples outside the source become the background),
// resamples every plane into dstTile along a 16.16 walk (PlaneWalk: the tile's first
// source position and its column and row steps) and writes it with SetBuf.
#include "transform/RotateScale.h"

#include "image/Clamp.h"
#include "image/Fixed16.h"
#include "image/PlaneView.h"
#include "transform/Cubic.h"
#include "transform/scale_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

using namespace transform_internal;

namespace {

const double kPi = 3.141592653589793;

// (x, y) turned by a about (cx, cy).
DPOINT Turn(double x, double y, double a, double cx, double cy)
{
    const double c = std::cos(a), s = std::sin(a);
    DPOINT r;
    r.x = cx + (x - cx) * c - (y - cy) * s;
    r.y = cy + (x - cx) * s + (y - cy) * c;
    return r;
}

// The bounding box of four points.
struct Box {
    double minX, maxX, minY, maxY;
};

Box BoxOf(std::array<DPOINT, 4> const& p)
{
    Box b{p[0].x, p[0].x, p[0].y, p[0].y};
    for (DPOINT const& q : p) {
        b.minX = std::min(b.minX, q.x);
        b.maxX = std::max(b.maxX, q.x);
        b.minY = std::min(b.minY, q.y);
        b.maxY = std::max(b.maxY, q.y);
    }
    return b;
}

// The corners of the w x h rectangle at (0, 0) turned by a about (cx, cy).
std::array<DPOINT, 4> TurnedCorners(double w, double h, double a, double cx, double cy)
{
    return {Turn(0, 0, a, cx, cy), Turn(w, 0, a, cx, cy), Turn(0, h, a, cx, cy), Turn(w, h, a, cx, cy)};
}

// The whole pixels from floor(lo) to ceil(hi).
int PixelSpan(double lo, double hi)
{
    return static_cast<int>(std::ceil(hi)) - static_cast<int>(std::floor(lo));
}

// The source positions of the result pixels (x0, y0), (x1, y0), (x0, y1), (x1, y1),
// result pixel (X, Y) lying at origin + X * colStep + Y * rowStep.
std::array<DPOINT, 4> SourceCorners(DPOINT origin, DPOINT colStep, DPOINT rowStep, double x0, double y0, double x1,
                                    double y1)
{
    auto at = [&](double X, double Y) {
        DPOINT p;
        p.x = origin.x + X * colStep.x + Y * rowStep.x;
        p.y = origin.y + X * colStep.y + Y * rowStep.y;
        return p;
    };
    return {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
}

// The kernels walk the source plane along `walk` (16.16) and write walk.columns x
// walk.rows samples of dst; palette indices take the nearest sample.
template <typename T>
void RotateNearest(PlaneView<T> dst, PlaneView<const T> src, PlaneWalk const& walk)
{
    const int count = walk.columns, rows = walk.rows;
    const Fix16Point col = walk.col, rowStep = walk.row;
    // Half a pixel added once: Floor then rounds to the nearest sample.
    Fix16Point start{walk.start.x + fix16::kHalf, walk.start.y + fix16::kHalf};
    unsigned char* dstRow = dst.data;
    for (int row = 0; row < rows; ++row, start.x += rowStep.x, start.y += rowStep.y, dstRow += dst.rowStride) {
        int px = start.x, py = start.y;
        unsigned char* d = dstRow;
        for (int c = 0; c < count; ++c, px += col.x, py += col.y, d += dst.StepBytes())
            PlaneView<T>::Store(d, PlaneView<T>::Load(src.At(fix16::Floor(px), fix16::Floor(py))));
    }
}

template <typename T>
void RotateBicubic(PlaneView<T> dst, PlaneView<const T> src, PlaneWalk const& walk, CubicTable const* cubic)
{
    constexpr int kMax = std::numeric_limits<T>::max();
    auto load = [](const unsigned char* p) { return PlaneView<T>::Load(p); };
    const std::ptrdiff_t sb = src.StepBytes(), rs = src.rowStride;
    const int count = walk.columns, rows = walk.rows;
    const Fix16Point col = walk.col, rowStep = walk.row;
    Fix16Point start = walk.start;
    unsigned char* dstRow = dst.data;
    for (int row = 0; row < rows; ++row, start.x += rowStep.x, start.y += rowStep.y, dstRow += dst.rowStride) {
        int px = start.x, py = start.y;
        unsigned char* d = dstRow;
        for (int c = 0; c < count; ++c, px += col.x, py += col.y, d += dst.StepBytes()) {
            const int qx = fix16::Phase256(px), qy = fix16::Phase256(py);
            const unsigned char* at = src.At(fix16::Floor(px), fix16::Floor(py));
            if (qx == 0 && qy == 0) {
                PlaneView<T>::Store(d, load(at));
                continue;
            }
            CubicEntry const& wx = cubic->entry[qx];
            CubicEntry const& wy = cubic->entry[qy];
            auto across = [&](const unsigned char* r) {
                return ClampToRange(
                    (load(r - sb) * wx.w0 + load(r) * wx.w1 + load(r + sb) * wx.w2 + load(r + 2 * sb) * wx.w3) >> 12,
                    kMax);
            };
            int v;
            if (qy == 0) {
                v = across(at);
            } else if (qx == 0) {
                v = ClampToRange(
                    (load(at - rs) * wy.w0 + load(at) * wy.w1 + load(at + rs) * wy.w2 + load(at + 2 * rs) * wy.w3) >>
                        12,
                    kMax);
            } else {
                v = ClampToRange((across(at - rs) * wy.w0 + across(at) * wy.w1 + across(at + rs) * wy.w2 +
                                  across(at + 2 * rs) * wy.w3) >>
                                     12,
                                 kMax);
            }
            PlaneView<T>::Store(d, v);
        }
    }
}

// Source positions beyond +-2^30 pixels have no 16.16 form the kernels can walk; a
// result whose corners map that far is refused, as a result size that far is.
const double kMaxSourcePixels = 1073741824.0;

// The 16.16 form of a step in source pixels, truncated, saturated at +-2^30 (16384
// pixels). A tile's source footprint stays within 245 pixels per axis, so a step of
// more than 245 pixels makes the tiles one pixel wide (or high) along it: the kernels
// then add the step once after the tile's last sample and never address with it. The
// bound keeps that addition (to a position below 2^25) inside int; the conversion of
// a larger step was undefined.
int Fix16Step(double pixels)
{
    const double v = pixels * fix16::kOne;
    const double bound = 1073741824.0;
    return static_cast<int>(v > bound ? bound : v < -bound ? -bound : v);
}

// Tile extent for one axis: trunc(a / f) within 1..256 (f may be 0 for an empty source).
int TileExtent(int a, double f)
{
    const double t = a / f;
    if (!(t >= 1))
        return 1;
    if (t > 256)
        return 256;
    return static_cast<int>(t);
}

} // namespace

CRotateScale::CRotateScale(CImage& sourceImage)
    : source(&sourceImage), dstTile(nullptr), srcTile(nullptr), scaledWidth(sourceImage.Width()),
      scaledHeight(sourceImage.Height()), tileWidth(256), tileHeight(256), angle(0.0),
      flag(true), origin{0, 0}, colStep{1, 0}, rowStep{0, 1}, colStepX(fix16::kOne), colStepY(0), rowStepX(0),
      rowStepY(fix16::kOne), interpolate{}, eightBit(true), cubic(nullptr)
{
    dstTile = new CPixMap(sourceImage.GetMode(), 256, 256, false, 0);
    try {
        srcTile = new CPixMap(sourceImage.GetMode(), 256, 256, false, 0);
    } catch (...) {
        delete dstTile;
        throw;
    }
    cubic = NewCubicTable();
    for (int i = 0; i < 4; ++i)
        interpolate[i] = i < dstTile->planes;
    const IMAGE_MODE mode = sourceImage.GetMode();
    if ((mode == IM_INDEXED || mode == (IM_INDEXED | IM_ALPHA)) && dstTile->planes > 0)
        interpolate[dstTile->planes - 1] = false;
    eightBit = dstTile->bits == 8;
}

CRotateScale::CRotateScale(CRotateScale const& other)
    : source(other.source), dstTile(nullptr), srcTile(nullptr), scaledWidth(other.scaledWidth),
      scaledHeight(other.scaledHeight), tileWidth(other.tileWidth), tileHeight(other.tileHeight), angle(other.angle),
      flag(other.flag), origin(other.origin), colStep(other.colStep), rowStep(other.rowStep), colStepX(other.colStepX),
      colStepY(other.colStepY), rowStepX(other.rowStepX),
      rowStepY(other.rowStepY), interpolate{other.interpolate[0], other.interpolate[1], other.interpolate[2],
                                            other.interpolate[3]},
      eightBit(other.eightBit), cubic(nullptr)
{
    const IMAGE_MODE mode = source->GetMode();
    dstTile = new CPixMap(mode, 256, 256, false, 0);
    try {
        srcTile = new CPixMap(mode, 256, 256, false, 0);
    } catch (...) {
        delete dstTile;
        throw;
    }
    if (other.cubic) {
        cubic = static_cast<CubicTable*>(std::malloc(sizeof(CubicTable)));
        if (cubic)
            std::memcpy(cubic, other.cubic, sizeof(CubicTable));
    }
}

CRotateScale& CRotateScale::operator=(CRotateScale const& other)
{
    if (this == &other)
        return *this;
    // New maps and table first, so that a failure leaves this object as it was.
    const IMAGE_MODE mode = other.source->GetMode();
    CPixMap* newDst = new CPixMap(mode, 256, 256, false, 0);
    CPixMap* newSrc = nullptr;
    try {
        newSrc = new CPixMap(mode, 256, 256, false, 0);
    } catch (...) {
        delete newDst;
        throw;
    }
    CubicTable* newCubic = nullptr;
    if (other.cubic) {
        newCubic = static_cast<CubicTable*>(std::malloc(sizeof(CubicTable)));
        if (newCubic)
            std::memcpy(newCubic, other.cubic, sizeof(CubicTable));
    }
    std::free(cubic);
    delete dstTile;
    delete srcTile;
    dstTile = newDst;
    srcTile = newSrc;
    cubic = newCubic;
    source = other.source;
    scaledWidth = other.scaledWidth;
    scaledHeight = other.scaledHeight;
    tileWidth = other.tileWidth;
    tileHeight = other.tileHeight;
    angle = other.angle;
    flag = other.flag;
    origin = other.origin;
    colStep = other.colStep;
    rowStep = other.rowStep;
    colStepX = other.colStepX;
    colStepY = other.colStepY;
    rowStepX = other.rowStepX;
    rowStepY = other.rowStepY;
    std::copy(other.interpolate, other.interpolate + 4, interpolate);
    eightBit = other.eightBit;
    return *this;
}

CRotateScale::~CRotateScale()
{
    std::free(cubic);
    delete dstTile;
    delete srcTile;
}

void CRotateScale::Settings(int newWidth, int newHeight, double newAngle, bool newFlag)
{
    scaledWidth = newWidth;
    scaledHeight = newHeight;
    angle = newAngle;
    flag = newFlag;
}

void CRotateScale::CalculateSize(CSize& outSize)
{
    const double w = scaledWidth, h = scaledHeight;
    const double cx = (0 + w) * 0.5, cy = (0 + h) * 0.5;
    const Box box = BoxOf(TurnedCorners(w, h, angle, cx, cy));
    outSize.cx = PixelSpan(box.minX, box.maxX);
    outSize.cy = PixelSpan(box.minY, box.maxY);
}

CImage* CRotateScale::Transform(int newWidth, int newHeight, double newAngle, DPOINT* centre, bool newFlag,
                                bool useColor, CColor* color)
{
    CImage* result = Prepare(newWidth, newHeight, newAngle, centre, newFlag);
    if (result)
        TileImage(result, useColor && color, color);
    return result;
}

CImage* CRotateScale::Prepare(int newWidth, int newHeight, double newAngle, DPOINT* centre, bool newFlag)
{
    // Refused: an empty size, a source without 8- or 16-bit planes (the channels
    // modes among them), or a missing cubic table.
    if (newWidth < 1 || newHeight < 1 || !cubic || dstTile->planes < 1 || (dstTile->bits != 8 && dstTile->bits != 16))
        return nullptr;
    if (!std::isfinite(newAngle) || (centre && (!std::isfinite(centre->x) || !std::isfinite(centre->y))))
        return nullptr;

    const double cx = centre ? centre->x : 0.0, cy = centre ? centre->y : 0.0;
    const double twoPi = kPi + kPi;
    // Whole turns come off one at a time, as the angle is defined; an angle of more
    // than a million radians is first brought near the circle with fmod, so that the
    // loops stay short.
    if (std::fabs(newAngle) > 1e6)
        newAngle = std::fmod(newAngle, twoPi);
    while (newAngle < 0)
        newAngle += twoPi;
    while (newAngle >= twoPi)
        newAngle -= twoPi;
    angle = newAngle;
    scaledWidth = newWidth;
    scaledHeight = newHeight;
    flag = newFlag;

    const double w = newWidth, h = newHeight;
    const Box box = BoxOf(TurnedCorners(w, h, angle, cx, cy));
    // Coordinates beyond what an int holds cannot be a result size.
    const double limit = 1073741824.0;
    if (!(box.minX > -limit && box.maxX < limit && box.minY > -limit && box.maxY < limit))
        return nullptr;
    const int W = PixelSpan(box.minX, box.maxX);
    const int H = PixelSpan(box.minY, box.maxY);

    const double sx = static_cast<double>(source->Width()) / newWidth;
    const double sy = static_cast<double>(source->Height()) / newHeight;
    origin = Turn(std::floor(box.minX), std::floor(box.minY), -angle, cx, cy);
    origin.x *= sx;
    origin.y *= sy;
    colStep = Turn(1, 0, -angle, 0, 0);
    rowStep = Turn(0, 1, -angle, 0, 0);
    colStep.x *= sx;
    rowStep.x *= sx;
    colStep.y *= sy;
    rowStep.y *= sy;
    colStepX = Fix16Step(colStep.x);
    colStepY = Fix16Step(colStep.y);
    rowStepX = Fix16Step(rowStep.x);
    rowStepY = Fix16Step(rowStep.y);
    for (DPOINT const& p : SourceCorners(origin, colStep, rowStep, 0, 0, W, H)) {
        if (!(std::fabs(p.x) < kMaxSourcePixels && std::fabs(p.y) < kMaxSourcePixels))
            return nullptr;
    }

    CImage* result = nullptr;
    try {
        result = new CImage(source->GetMode(), W, H, 96.0);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    const IMAGE_MODE mode = source->GetMode();
    if (mode == IM_INDEXED || mode == (IM_INDEXED | IM_ALPHA)) {
        CLut lut(source->GetLut());
        result->SetLut(lut);
    }

    const int aw = std::min(W, 256), ah = std::min(H, 256);
    const double DX = aw * colStep.x + ah * rowStep.x;
    const double DY = aw * colStep.y + ah * rowStep.y;
    const double AX = ah * rowStep.x - aw * colStep.x;
    const double AY = ah * rowStep.y - aw * colStep.y;
    const double D = std::max(std::max(std::fabs(DX), std::fabs(DY)), std::max(std::fabs(AX), std::fabs(AY)));
    const double f = D * 0.004081632653061225;
    tileWidth = TileExtent(aw, f);
    tileHeight = TileExtent(ah, f);
    return result;
}

void CRotateScale::TileImage(CImage* result, bool useColor, CColor* color)
{
    if (useColor)
        source->SetMaskColor(*color);
    TileRows(result, useColor ? MM_MASK_COLOR : MM_ZERO, 0, result->Height(), *srcTile, *dstTile);
}

void CRotateScale::TileRows(CImage* result, maskMethod method, int top, int bottom, CPixMap& srcMap,
                            CPixMap& dstMap) const
{
    ScaleKernels const* kernels = ActiveKernels();
    const int width = result->Width();
    const int height = std::min(bottom, result->Height());
    for (int y = top; y < height; y += tileHeight) {
        for (int x = 0; x < width; x += tileWidth) {
            CRect tile;
            SetRect(tile, x, y, std::min(x + tileWidth, width), std::min(y + tileHeight, height));
            const std::array<DPOINT, 4> c =
                SourceCorners(origin, colStep, rowStep, tile.left, tile.top, tile.right - 1, tile.bottom - 1);
            const Box box = BoxOf(c);
            const int x0 = static_cast<int>(std::floor(box.minX)) - 2;
            const int y0 = static_cast<int>(std::floor(box.minY)) - 2;
            srcMap.width = static_cast<int>(std::ceil(box.maxX)) + 2 - x0;
            srcMap.height = static_cast<int>(std::ceil(box.maxY)) + 2 - y0;
            // The tile size keeps every region within the 256 x 256 map (at most 251
            // pixels per axis); the guard keeps GetBuf inside the map regardless.
            srcMap.width = std::min(srcMap.width, 256);
            srcMap.height = std::min(srcMap.height, 256);
            source->GetBuf(x0, y0, srcMap, method, 1);
            // The walk starts at the tile's first result pixel, from the fetched
            // region's sample (0, 0).
            const Fix16Point start{static_cast<int>(fix16::FromPixels(c[0].x) - fix16::FromInt<long long>(x0)),
                                   static_cast<int>(fix16::FromPixels(c[0].y) - fix16::FromInt<long long>(y0))};
            const PlaneWalk walk{start, {colStepX, colStepY}, {rowStepX, rowStepY}, tile.Width(), tile.Height()};
            for (int i = 0; i < dstMap.planes; ++i) {
                if (eightBit) {
                    const PlaneView<uint8_t> d = MapPlane<uint8_t>(dstMap, i), s = MapPlane<uint8_t>(srcMap, i);
                    if (!interpolate[i])
                        RotateNearest<uint8_t>(d, s, walk);
                    else if (kernels)
                        kernels->rotate8(d, s, walk, cubic);
                    else
                        RotateBicubic<uint8_t>(d, s, walk, cubic);
                } else {
                    const PlaneView<uint16_t> d = MapPlane<uint16_t>(dstMap, i), s = MapPlane<uint16_t>(srcMap, i);
                    if (interpolate[i])
                        RotateBicubic<uint16_t>(d, s, walk, cubic);
                    else
                        RotateNearest<uint16_t>(d, s, walk);
                }
            }
            dstMap.width = walk.columns;
            dstMap.height = walk.rows;
            result->SetBuf(x, y, dstMap, MM_CLIP, 1);
        }
    }
}
