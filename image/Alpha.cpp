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

// True for the two 16-bit colour models; every routine below takes two bytes per sample from this
// answer.
bool Wide(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return model == IM_GRAY16 || model == IM_RGB16;
}

// Samples are stored low byte first: the bytes 0x34, 0x12 read as 0x1234.
unsigned Get16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Both directions for 8-bit samples as tables indexed by alpha * 256 + colour, made
// once from the per-sample functions (64 KiB each): a lookup instead of a division.
struct EightBitTables {
    // The row for alpha 128 holds colour 200 at index 128 * 256 + 200, which is (200 * 128 + 127)
    // / 255 = 100.
    unsigned char premultiply[256 * 256];
    // The row for alpha 0 is all zero. Going back from 100 at alpha 128 gives (100 * 255 + 64) /
    // 128 = 199, not 200: the loss the header describes.
    unsigned char unpremultiply[256 * 256];
    EightBitTables()
    {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) {
                premultiply[a * 256 + c] = static_cast<unsigned char>(CAlpha::PremultiplySample(c, a, 255));
                unpremultiply[a * 256 + c] = static_cast<unsigned char>(CAlpha::UnpremultiplySample(c, a, 255));
            }
    }
};

EightBitTables const& Tables()
{
    // A function-local static, so the 128 KiB of tables sit in static storage rather than on the
    // stack.
    static const EightBitTables tables; // made on first use, thread-safe
    return tables;
}

// 8-bit pixels of `planes` samples, alpha first: colour = table[alpha * 256 + colour].
void Apply8(CImage& image, const unsigned char* table)
{
    // planes counts the alpha sample too. Each row starts from StoreRow, so any bytes past a row's
    // pixels are never touched. Opaque pixels need no skip, since both tables give back the colour
    // at alpha 255.
    const int planes = image.GetPlanes();
    for (int y = 0; y < image.Height(); ++y) {
        unsigned char* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, p += planes) {
            const unsigned char* row = table + p[0] * 256;
            for (int k = 1; k < planes; ++k)
                p[k] = row[p[k]];
        }
    }
}

// 16-bit pixels: colour = op(colour, alpha); opaque pixels are left alone.
template <typename Op>
void Apply16(CImage& image, Op op)
{
    const int planes = image.GetPlanes();
    for (int y = 0; y < image.Height(); ++y) {
        unsigned char* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, p += 2 * planes) {
            const unsigned a = Get16(p);
            // Only a shortcut: at alpha = max both sample functions return the colour unchanged,
            // for example (c * 65535 + 32767) / 65535 = c.
            if (a == 65535)
                continue;
            for (int k = 1; k < planes; ++k)
                Put16(p + 2 * k, op(Get16(p + 2 * k), a));
        }
    }
}

// A new image of `mode` as large as `like`, counted against the pixel limit first.
std::unique_ptr<CImage> NewLike(CImage const& like, IMAGE_MODE mode, CImageError::IOError& error)
{
    // A size over the limit reports the same IOERR_NO_MEMORY as a failed allocation, so callers
    // handle one code for both.
    if (!CPixelLimit::Allows(like.Width(), like.Height())) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    try {
        std::unique_ptr<CImage> image(new CImage(mode, like.Width(), like.Height(), like.GetDpi()));
        // The table and mask colour travel with the copy; Flatten clears the table afterwards
        // because its result has none.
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
    // The byte-count check skips memcpy for an image whose rows hold no bytes.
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
    // 8-bit components widen by 257, so 128 becomes 32896 and 255 becomes 65535 exactly.
    auto component = [&](int k) { return wide ? Get16(c + 2 * k) : c[k] * 257u; };
    const int first = ModeHasAlpha(mode) ? 1 : 0; // the background's alpha is not used
    const bool grey = model == IM_GRAY || model == IM_GRAY16;
    for (int k = 0; k < 3; ++k)
        rgb[k] = component(first + (grey ? 0 : k));
    return true;
}

template <bool wide>
unsigned Load(const unsigned char* row, size_t i)
{
    return wide ? Get16(row + 2 * i) : row[i];
}

template <bool wide>
void Store(unsigned char* row, size_t i, unsigned v)
{
    if (wide)
        Put16(row + 2 * i, v);
    else
        row[i] = static_cast<unsigned char>(v);
}

// Everything FlattenRows needs about the source and destination layouts, decided once in Flatten.
struct FlattenPlan {
    bool alpha;
    bool indexed;
    int inPlanes;
    int outPlanes;
    int colourIn;                    // colour samples per source pixel: 1 or 3
    const unsigned char (*table)[3]; // indexed: the palette, 256 entries
    const unsigned* background;      // 3 components at the image's depth
};

template <bool wide>
void FlattenRows(CImage const& image, CImage& out, FlattenPlan const& plan)
{
    // Positions below count samples, not bytes; Load and Store double them for 16-bit rows.
    const unsigned max = wide ? 65535u : 255u;
    const size_t first = plan.alpha ? 1 : 0;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* s = image.StoreRow(y);
        unsigned char* d = out.StoreRow(y);
        for (size_t x = 0; x < static_cast<size_t>(image.Width()); ++x) {
            const size_t in = x * static_cast<size_t>(plan.inPlanes), o = x * static_cast<size_t>(plan.outPlanes);
            // Without alpha, a = max makes FlattenSample return the colour itself, because the
            // background term is multiplied by zero.
            const unsigned a = plan.alpha ? Load<wide>(s, in) : max;
            unsigned c[3];
            if (plan.indexed) {
                // An indexed pixel is one 8-bit sample, so it always falls within the 256 entries
                // of the palette.
                const unsigned char* e = plan.table[s[in + first]];
                c[0] = e[0];
                c[1] = e[1];
                c[2] = e[2];
            } else if (plan.colourIn == 1) {
                c[0] = c[1] = c[2] = Load<wide>(s, in + first);
            } else {
                for (int k = 0; k < 3; ++k)
                    c[k] = Load<wide>(s, in + first + k);
            }
            // A grey output writes only c[0]. Flatten picks grey only when the three components
            // agree, or when the background never shows. At 8 bits, c = 200, a = 128 over
            // background 0 gives (25600 + 127) / 255 = 100.
            for (int k = 0; k < plan.outPlanes; ++k)
                Store<wide>(d, o + k, CAlpha::FlattenSample(c[k], a, plan.background[k], max));
        }
    }
}

bool TableIsGrey(CLut const& lut)
{
    // An empty table counts as grey.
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
    // Only these four exact modes qualify; a mode with any other flag set is refused.
    return mode == (IM_GRAY | IM_ALPHA) || mode == (IM_RGB | IM_ALPHA) || mode == (IM_GRAY16 | IM_ALPHA) ||
           mode == (IM_RGB16 | IM_ALPHA);
}

bool CAlpha::Premultiply(CImage& image)
{
    if (!Premultipliable(image.GetMode()))
        return false;
    if (Wide(image.GetMode()))
        Apply16(image, [](unsigned c, unsigned a) { return PremultiplySample(c, a, 65535); });
    else
        Apply8(image, Tables().premultiply);
    return true;
}

bool CAlpha::Unpremultiply(CImage& image)
{
    if (!Premultipliable(image.GetMode()))
        return false;
    if (Wide(image.GetMode()))
        Apply16(image, [](unsigned c, unsigned a) { return UnpremultiplySample(c, a, 65535); });
    else
        Apply8(image, Tables().unpremultiply);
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
    // The return value can be ignored: the mode was checked above, so this call always succeeds.
    Premultiply(*copy);
    // Ownership of the new image passes to the caller.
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
    unsigned bg[3];
    for (int k = 0; k < 3; ++k)
        bg[k] = wide ? bg16[k] : (bg16[k] * 255u + 32767u) / 65535u;
    // Greyness is judged after conversion to the image's depth, the values actually composited.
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

    FlattenPlan plan;
    plan.alpha = alpha;
    plan.indexed = model == IM_INDEXED;
    plan.inPlanes = image.GetPlanes();
    plan.outPlanes = out->GetPlanes();
    // 1 for grey and 3 for RGB; for indexed images it is unused, because the palette branch is
    // taken first.
    plan.colourIn = plan.inPlanes - (alpha ? 1 : 0);
    plan.table = table;
    plan.background = bg;
    // The template argument fixes the sample width at compile time, keeping the test out of the
    // per-pixel loop.
    if (wide)
        FlattenRows<true>(image, *out, plan);
    else
        FlattenRows<false>(image, *out, plan);
    return out.release();
}
