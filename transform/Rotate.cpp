// CRotate: CRotateScale's turn of a whole image with the result tiles on several
// threads.
//
// CRotateScale::Transform fixes the geometry (the result's size, the source position
// of its first pixel, the column and row steps, the tile size) and then walks the
// result tile by tile, each tile reading the source and writing only its own result
// pixels. Here the geometry is fixed once (CRotateScale::Prepare) and the rows of
// tiles are cut into contiguous ranges over CParallel; each range renders with its
// own pair of working maps (CRotateScale::TileRows), so every tile is computed as the
// single-threaded walk computes it and the bytes do not depend on the split.
//
// The alpha passes around the turn (premultiply the source copy, unpremultiply the
// result) go over rows in the same way, with the per-sample arithmetic of CAlpha.
#include "transform/Rotate.h"

#include "image/Alpha.h"
#include "image/Orient.h"
#include "image/Parallel.h"
#include "image/PixelLimit.h"
#include "transform/RotateScale.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

const double kPi = 3.141592653589793;

// Rows per range of the alpha passes: at least this many pixels, so that starting
// a thread stays a small part of its work.
const size_t kPixelsPerRange = 65536;

unsigned Get16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Premultiplies (or divides again) the colour samples of an image whose mode
// CAlpha::Premultipliable takes, row ranges over threads. The arithmetic is
// CAlpha's sample functions: 8-bit samples through a table of them indexed by
// alpha * 256 + colour; 16-bit opaque pixels stay as they are (both functions give
// the colour back at alpha 65535).
void AlphaPass(CImage& image, bool premultiply, unsigned threads)
{
    const int planes = image.GetPlanes();
    const int width = image.Width();
    const bool wide = ModeBitsPerSample(image.GetMode()) == 16;
    std::vector<unsigned char> table;
    if (!wide) {
        table.resize(256 * 256);
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c)
                table[a * 256 + c] = static_cast<unsigned char>(premultiply ? CAlpha::PremultiplySample(c, a, 255)
                                                                            : CAlpha::UnpremultiplySample(c, a, 255));
    }
    const size_t minRows = std::max<size_t>(1, kPixelsPerRange / static_cast<size_t>(std::max(width, 1)));
    CParallel::ForRanges(static_cast<size_t>(image.Height()), threads, minRows, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            unsigned char* p = image.StoreRow(static_cast<int>(y));
            if (!wide) {
                for (int x = 0; x < width; ++x, p += planes) {
                    const unsigned char* row = table.data() + p[0] * 256;
                    for (int k = 1; k < planes; ++k)
                        p[k] = row[p[k]];
                }
                continue;
            }
            for (int x = 0; x < width; ++x, p += 2 * planes) {
                const unsigned a = Get16(p);
                if (a == 65535)
                    continue;
                for (int k = 1; k < planes; ++k) {
                    const unsigned c = Get16(p + 2 * k);
                    Put16(p + 2 * k, premultiply ? CAlpha::PremultiplySample(c, a, 65535)
                                                 : CAlpha::UnpremultiplySample(c, a, 65535));
                }
            }
        }
    });
}

// A copy of the image (mode, size, dpi, palette, mask colour), its colour
// premultiplied by alpha.
std::unique_ptr<CImage> PremultipliedCopy(CImage const& image, unsigned threads)
{
    std::unique_ptr<CImage> copy(new CImage(image.GetMode(), image.Width(), image.Height(), image.GetDpi()));
    copy->SetLut(image.GetLut());
    copy->SetMaskColor(image.GetMaskColor());
    const size_t rowBytes = image.StoreRowBytes();
    if (rowBytes > 0)
        for (int y = 0; y < image.Height(); ++y)
            std::memcpy(copy->StoreRow(y), image.StoreRow(y), rowBytes);
    AlphaPass(*copy, true, threads);
    return copy;
}

// Whether an RGB background means something for the image's samples: GetBuf turns
// the colour into the image's mode (alpha opaque, 16-bit components, grey, the
// nearest palette entry); HLS, HSV and YCbCr samples would take its components as
// they are.
bool BackgroundApplies(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return model != IM_HLS && model != IM_HSV && model != IM_YCC;
}

// Sets an image's mask colour for the life of the object, then puts the old one back.
class MaskColourHeld {
public:
    MaskColourHeld(CImage& image, CColor const& colour) : image_(image), previous_(image.GetMaskColor())
    {
        image_.SetMaskColor(colour);
    }
    ~MaskColourHeld() { image_.SetMaskColor(previous_); }
    MaskColourHeld(MaskColourHeld const&) = delete;
    MaskColourHeld& operator=(MaskColourHeld const&) = delete;

private:
    CImage& image_;
    CColor previous_;
};

} // namespace

bool CRotate::QuarterTurns(double degrees, int& quarters)
{
    if (!std::isfinite(degrees))
        return false;
    const double reduced = std::fmod(degrees, 360.0); // exact, in (-360, 360)
    if (std::fmod(reduced, 90.0) != 0)
        return false;
    quarters = (static_cast<int>(reduced / 90.0) + 4) % 4;
    return true;
}

void CRotate::CanvasSize(int width, int height, double degrees, long long& canvasWidth, long long& canvasHeight)
{
    int quarters = 0;
    if (!std::isfinite(degrees)) {
        canvasWidth = canvasHeight = 0;
    } else if (QuarterTurns(degrees, quarters)) {
        canvasWidth = quarters % 2 ? height : width;
        canvasHeight = quarters % 2 ? width : height;
    } else {
        const double radians = std::fmod(degrees, 360.0) * (kPi / 180.0);
        const double cosine = std::fabs(std::cos(radians)), sine = std::fabs(std::sin(radians));
        canvasWidth = static_cast<long long>(std::ceil(width * cosine + height * sine) + 1);
        canvasHeight = static_cast<long long>(std::ceil(width * sine + height * cosine) + 1);
    }
}

CImage* CRotate::Apply(CImage& image, RotateOptions const& options, CImageError::IOError& error)
{
    const int width = options.width != 0 ? options.width : image.Width();
    const int height = options.height != 0 ? options.height : image.Height();
    if (!std::isfinite(options.degrees) || width < 1 || height < 1) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    int quarters = 0;
    if (width == image.Width() && height == image.Height() && QuarterTurns(options.degrees, quarters)) {
        static const COrient::Turn kQuarters[4] = {COrient::Turn::Identity, COrient::Turn::Rotate90,
                                                   COrient::Turn::Rotate180, COrient::Turn::Rotate270};
        try {
            return COrient::Apply(image, kQuarters[quarters]);
        } catch (std::bad_alloc const&) {
            error = CImageError::IOERR_NO_MEMORY;
            return nullptr;
        }
    }

    const IMAGE_MODE mode = image.GetMode();
    const int bits = image.GetBitsPerPlane();
    if (image.GetPlanes() < 1 || (bits != 8 && bits != 16) || (options.background && !BackgroundApplies(mode))) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    // The canvas is allocated whole, so the pixel limit applies to it.
    long long canvasWidth = 0, canvasHeight = 0;
    CanvasSize(width, height, options.degrees, canvasWidth, canvasHeight);
    if (!CPixelLimit::Allows(canvasWidth, canvasHeight)) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    const unsigned threads = options.threads ? options.threads : CParallel::Threads();
    const double radians = std::fmod(options.degrees, 360.0) * (kPi / 180.0);
    DPOINT centre{width / 2.0, height / 2.0};
    try {
        // Colours are interpolated premultiplied by their alpha, so that the colour of
        // a transparent pixel does not bleed into its visible neighbours; an RGB
        // background with alpha is premultiplied alike.
        std::unique_ptr<CImage> premultiplied;
        std::unique_ptr<CColor> background;
        if (options.background)
            background = std::make_unique<CColor>(*options.background);
        if (CAlpha::Premultipliable(mode)) {
            premultiplied = PremultipliedCopy(image, threads);
            if (background && background->GetMode() == (IM_RGB | IM_ALPHA)) {
                unsigned char* c = background->GetColor(); // alpha first
                for (int k = 1; k < 4; ++k)
                    c[k] = static_cast<unsigned char>(CAlpha::PremultiplySample(c[k], c[0], 255));
            }
        }
        CImage& source = premultiplied ? *premultiplied : image;
        CRotateScale rotate(source);
        std::unique_ptr<CImage> result(rotate.Prepare(width, height, radians, &centre, true));
        if (!result) {
            error = CImageError::IOERR_NO_MEMORY;
            return nullptr;
        }
        {
            std::unique_ptr<MaskColourHeld> mask;
            if (background)
                mask = std::make_unique<MaskColourHeld>(source, *background);
            const maskMethod method = background ? MM_MASK_COLOR : MM_ZERO;
            const int tileHeight = rotate.tileHeight;
            const size_t tileRows = (static_cast<size_t>(result->Height()) + tileHeight - 1) / tileHeight;
            CParallel::ForRanges(tileRows, threads, 1, [&](size_t begin, size_t end) {
                CPixMap srcMap(mode, 256, 256, false, 0), dstMap(mode, 256, 256, false, 0);
                rotate.TileRows(result.get(), method, static_cast<int>(begin) * tileHeight,
                                static_cast<int>(std::min<size_t>(end * tileHeight, result->Height())), srcMap, dstMap);
            });
        }
        if (premultiplied)
            AlphaPass(*result, false, threads);
        result->SetDpi(image.GetDpi());
        return result.release();
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
}
