// CAlpha: premultiplying, unpremultiplying and flattening, row by row over the store.
//
// Every routine walks the interleaved store (alpha first, 16-bit samples low byte
// first) one row at a time; the per-sample arithmetic is that of the inline
// functions in Alpha.h, so the header states the rounding once.
#include "image/Alpha.h"
#include "image/PixelLimit.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

bool Wide(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return model == IM_GRAY16 || model == IM_RGB16;
}

unsigned Get16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Applies op(colour, alpha, max) to every colour sample of every pixel, in place.
template <typename Op>
void ForEachColourSample(CImage& image, Op op)
{
    const int planes = image.GetPlanes();
    const int width = image.Width(), height = image.Height();
    if (Wide(image.GetMode())) {
        for (int y = 0; y < height; ++y) {
            unsigned char* p = image.StoreRow(y);
            for (int x = 0; x < width; ++x, p += 2 * planes) {
                const unsigned a = Get16(p);
                for (int k = 1; k < planes; ++k)
                    Put16(p + 2 * k, op(Get16(p + 2 * k), a, 65535u));
            }
        }
    } else {
        for (int y = 0; y < height; ++y) {
            unsigned char* p = image.StoreRow(y);
            for (int x = 0; x < width; ++x, p += planes) {
                const unsigned a = p[0];
                for (int k = 1; k < planes; ++k)
                    p[k] = static_cast<unsigned char>(op(p[k], a, 255u));
            }
        }
    }
}

unsigned PremultiplyOp(unsigned c, unsigned a, unsigned max)
{
    // Opaque pixels keep their colour; the division is the costly part.
    return a == max ? c : CAlpha::PremultiplySample(c, a, max);
}

unsigned UnpremultiplyOp(unsigned c, unsigned a, unsigned max)
{
    return a == max ? c : CAlpha::UnpremultiplySample(c, a, max);
}

// A new image of `mode` as large as `like`, counted against the pixel limit first.
std::unique_ptr<CImage> NewLike(CImage const& like, IMAGE_MODE mode, CImageError::IOError& error)
{
    if (!CPixelLimit::Allows(like.Width(), like.Height())) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    try {
        std::unique_ptr<CImage> image(new CImage(mode, like.Width(), like.Height(), like.GetDpi()));
        image->SetLut(like.GetLut());
        image->SetMaskColor(like.GetMaskColor());
        return image;
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
}

std::unique_ptr<CImage> CopyOf(CImage const& source, CImageError::IOError& error)
{
    std::unique_ptr<CImage> copy = NewLike(source, source.GetMode(), error);
    if (copy && source.StoreRowBytes() > 0)
        for (int y = 0; y < source.Height(); ++y)
            std::memcpy(copy->StoreRow(y), source.StoreRow(y), source.StoreRowBytes());
    return copy;
}

// The background as 16-bit red, green, blue; false for a mode without an RGB meaning.
bool BackgroundRgb16(CColor const& color, unsigned rgb[3])
{
    const IMAGE_MODE mode = color.GetMode();
    const IMAGE_MODE model = ModeColorModel(mode);
    const bool wide = model == IM_GRAY16 || model == IM_RGB16;
    if (model != IM_GRAY && model != IM_RGB && !wide)
        return false;
    const unsigned char* c = color.GetColor();
    auto component = [&](int k) { return wide ? Get16(c + 2 * k) : c[k] * 257u; };
    const int first = ModeHasAlpha(mode) ? 1 : 0; // the background's alpha is not used
    const bool grey = model == IM_GRAY || model == IM_GRAY16;
    for (int k = 0; k < 3; ++k)
        rgb[k] = component(first + (grey ? 0 : k));
    return true;
}

bool TableIsGrey(CLut const& lut)
{
    for (int i = 0; i < lut.GetColors(); ++i) {
        LutColor const& e = lut[static_cast<unsigned>(i)];
        if (e.red != e.green || e.green != e.blue)
            return false;
    }
    return true;
}

} // namespace

bool CAlpha::Premultipliable(IMAGE_MODE mode)
{
    return mode == (IM_GRAY | IM_ALPHA) || mode == (IM_RGB | IM_ALPHA) || mode == (IM_GRAY16 | IM_ALPHA) ||
           mode == (IM_RGB16 | IM_ALPHA);
}

bool CAlpha::Premultiply(CImage& image)
{
    if (!Premultipliable(image.GetMode()))
        return false;
    ForEachColourSample(image, PremultiplyOp);
    return true;
}

bool CAlpha::Unpremultiply(CImage& image)
{
    if (!Premultipliable(image.GetMode()))
        return false;
    ForEachColourSample(image, UnpremultiplyOp);
    return true;
}

CImage* CAlpha::Premultiplied(CImage const& image, CImageError::IOError& error)
{
    if (!Premultipliable(image.GetMode())) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    std::unique_ptr<CImage> copy = CopyOf(image, error);
    if (!copy)
        return nullptr;
    Premultiply(*copy);
    return copy.release();
}

CImage* CAlpha::Unpremultiplied(CImage const& image, CImageError::IOError& error)
{
    if (!Premultipliable(image.GetMode())) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    std::unique_ptr<CImage> copy = CopyOf(image, error);
    if (!copy)
        return nullptr;
    Unpremultiply(*copy);
    return copy.release();
}

CImage* CAlpha::Flatten(CImage const& image, CColor const& background, CImageError::IOError& error)
{
    const IMAGE_MODE mode = image.GetMode();
    const IMAGE_MODE model = ModeColorModel(mode);
    const bool alpha = ModeHasAlpha(mode);
    unsigned bg16[3];
    if ((model != IM_GRAY && model != IM_RGB && model != IM_GRAY16 && model != IM_RGB16 && model != IM_INDEXED) ||
        !BackgroundRgb16(background, bg16)) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    const bool wide = Wide(mode);
    const unsigned max = wide ? 65535u : 255u;
    unsigned bg[3];
    for (int k = 0; k < 3; ++k)
        bg[k] = wide ? bg16[k] : (bg16[k] * 255u + 32767u) / 65535u;
    const bool greyBackground = bg[0] == bg[1] && bg[1] == bg[2];

    // Nothing to composite and nothing to expand: the pixels as they are.
    if (!alpha && model != IM_INDEXED)
        return CopyOf(image, error).release();

    const CLut lut = image.GetLut();
    bool greyOut;
    if (model == IM_INDEXED)
        greyOut = TableIsGrey(lut) && (!alpha || greyBackground);
    else
        greyOut = (model == IM_GRAY || model == IM_GRAY16) && greyBackground;
    const IMAGE_MODE outModel = greyOut ? (wide ? IM_GRAY16 : IM_GRAY) : (wide ? IM_RGB16 : IM_RGB);
    std::unique_ptr<CImage> out = NewLike(image, outModel, error);
    if (!out)
        return nullptr;
    out->SetLut(CLut());

    // Entries at or beyond the table's count draw black, as in the palette conversion.
    unsigned char table[256][3] = {};
    for (int i = 0; i < lut.GetColors(); ++i) {
        LutColor const& e = lut[static_cast<unsigned>(i)];
        table[i][0] = e.red;
        table[i][1] = e.green;
        table[i][2] = e.blue;
    }

    const int inPlanes = image.GetPlanes(), outPlanes = out->GetPlanes();
    const int bytes = wide ? 2 : 1;
    const int colourIn = inPlanes - (alpha ? 1 : 0); // 1 (grey, index) or 3
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* s = image.StoreRow(y);
        unsigned char* d = out->StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, s += inPlanes * bytes, d += outPlanes * bytes) {
            auto sample = [&](int k) { return wide ? Get16(s + 2 * k) : unsigned{s[k]}; };
            const unsigned a = alpha ? sample(0) : max;
            const int first = alpha ? 1 : 0;
            unsigned c[3];
            if (model == IM_INDEXED) {
                const unsigned char* e = table[s[first]];
                c[0] = e[0];
                c[1] = e[1];
                c[2] = e[2];
            } else {
                for (int k = 0; k < 3; ++k)
                    c[k] = sample(first + (colourIn == 1 ? 0 : k));
            }
            for (int k = 0; k < outPlanes; ++k) {
                const unsigned v = FlattenSample(c[k], a, bg[k], max);
                if (wide)
                    Put16(d + 2 * k, v);
                else
                    d[k] = static_cast<unsigned char>(v);
            }
        }
    }
    return out.release();
}
