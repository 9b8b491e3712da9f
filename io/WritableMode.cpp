// CWritableMode: the table of modes each writer takes, and the steps that bring an
// image into one of them (listed in WritableMode.h). Each step makes a new image from
// the previous one; the caller's image is never changed.
#include "io/WritableMode.h"

#include "image/Alpha.h"
#include "image/PixelLimit.h"
#include "io/IO.h"
#include "io/path_util.h"
#include "platform/Path.h"

#include <memory>
#include <new>

namespace {

// clang-format off
struct FormatEntry {
    CWritableMode::Format format;
    const char* name;
    const char* extensions[3]; // with the dot; null-padded
    IMAGE_MODE modes[10];      // every mode the writer takes as it is; IM_MASK pads
};

const IMAGE_MODE kPad = IM_MASK; // never taken: no writer holds masks

const FormatEntry kFormats[] = {
    {ImageFormat::Bmp, "BMP", {".bmp", nullptr, nullptr},
     {IM_GRAY, IM_INDEXED, IM_RGB, kPad, kPad, kPad, kPad, kPad, kPad, kPad}},
    // The GIF writer narrows 16-bit samples itself (with rounding) and quantizes RGB.
    {ImageFormat::Gif, "GIF", {".gif", nullptr, nullptr},
     {IM_GRAY, IM_GRAY16, IM_INDEXED, IM_RGB, IM_RGB16,
      IM_GRAY | IM_ALPHA, IM_GRAY16 | IM_ALPHA, IM_INDEXED | IM_ALPHA, IM_RGB | IM_ALPHA, IM_RGB16 | IM_ALPHA}},
    {ImageFormat::Jpeg, "JPEG", {".jpg", ".jpeg", ".jpe"},
     {IM_GRAY, IM_RGB, kPad, kPad, kPad, kPad, kPad, kPad, kPad, kPad}},
    {ImageFormat::Tiff, "TIFF", {".tif", ".tiff", nullptr},
     {IM_GRAY, IM_GRAY16, IM_INDEXED, IM_RGB, IM_RGB16,
      IM_GRAY | IM_ALPHA, IM_GRAY16 | IM_ALPHA, IM_INDEXED | IM_ALPHA, IM_RGB | IM_ALPHA, IM_RGB16 | IM_ALPHA}},
    // IM_INDEXED | IM_ALPHA: only with one alpha per index (TakesImage checks).
    {ImageFormat::Png, "PNG", {".png", nullptr, nullptr},
     {IM_GRAY, IM_GRAY16, IM_INDEXED, IM_RGB, IM_RGB16,
      IM_GRAY | IM_ALPHA, IM_GRAY16 | IM_ALPHA, IM_INDEXED | IM_ALPHA, IM_RGB | IM_ALPHA, IM_RGB16 | IM_ALPHA}},
    {ImageFormat::Webp, "WebP", {".webp", nullptr, nullptr},
     {IM_GRAY, IM_RGB, IM_GRAY | IM_ALPHA, IM_RGB | IM_ALPHA, kPad, kPad, kPad, kPad, kPad, kPad}},
};
// clang-format on

FormatEntry const* EntryOf(CWritableMode::Format format)
{
    for (FormatEntry const& e : kFormats)
        if (e.format == format)
            return &e;
    return nullptr;
}

bool ExtensionIs(CString const& ext, const char* entry)
{
    return _mbsicmp(reinterpret_cast<const unsigned char*>(ext.GetString()),
                    reinterpret_cast<const unsigned char*>(entry)) == 0;
}

IMAGE_MODE WithAlpha(IMAGE_MODE model, bool alpha)
{
    return alpha ? model | IM_ALPHA : model;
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

// Every index of an IM_INDEXED | IM_ALPHA image drawn with one alpha value only.
bool OneAlphaPerIndex(CImage const& image)
{
    int alphaOf[256];
    for (int& a : alphaOf)
        a = -1;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, p += 2) {
            int& a = alphaOf[p[1]];
            if (a < 0)
                a = p[0];
            else if (a != p[0])
                return false;
        }
    }
    return true;
}

using ImageHolder = std::unique_ptr<CImage>;

// A new image of `mode` as large as `like`, within the pixel limit.
ImageHolder NewLike(CImage const& like, IMAGE_MODE mode, CImageError::IOError& error)
{
    if (!CPixelLimit::Allows(like.Width(), like.Height())) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    try {
        return ImageHolder(new CImage(mode, like.Width(), like.Height(), like.GetDpi()));
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
}

// A palette image as grey (the red of each entry; entries at or beyond the table's
// count are black, as in the palette conversion), alpha kept.
ImageHolder PaletteToGrey(CImage const& image, CImageError::IOError& error)
{
    const bool alpha = image.HasAlpha();
    ImageHolder out = NewLike(image, WithAlpha(IM_GRAY, alpha), error);
    if (!out)
        return nullptr;
    const CLut lut = image.GetLut();
    unsigned char grey[256] = {};
    for (int i = 0; i < lut.GetColors(); ++i)
        grey[i] = lut[static_cast<unsigned>(i)].red;
    const size_t samples = static_cast<size_t>(image.Width()) * static_cast<size_t>(image.GetPlanes());
    const size_t indexAt = alpha ? 1 : 0;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* s = image.StoreRow(y);
        unsigned char* d = out->StoreRow(y);
        for (size_t i = 0; i < samples; ++i)
            d[i] = (i % static_cast<size_t>(image.GetPlanes())) == indexAt ? grey[s[i]] : s[i];
    }
    return out;
}

// 16-bit samples (alpha included) to 8 bits, rounded to nearest.
ImageHolder Narrow(CImage const& image, CImageError::IOError& error)
{
    const IMAGE_MODE model = ModeColorModel(image.GetMode()) == IM_GRAY16 ? IM_GRAY : IM_RGB;
    ImageHolder out = NewLike(image, WithAlpha(model, image.HasAlpha()), error);
    if (!out)
        return nullptr;
    const size_t samples = static_cast<size_t>(image.Width()) * static_cast<size_t>(image.GetPlanes());
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* s = image.StoreRow(y);
        unsigned char* d = out->StoreRow(y);
        for (size_t i = 0; i < samples; ++i) {
            const unsigned v = static_cast<unsigned>(s[2 * i] | s[2 * i + 1] << 8);
            d[i] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
        }
    }
    return out;
}

// Through the specified conversion to 8-bit RGB, alpha kept.
ImageHolder ToRgb(CImage const& image, CImageError::IOError& error)
{
    const unsigned flags = IOF_TO_RGB;
    // ConvertImage reads its source only; its signature predates const.
    ImageHolder out(CIO::ConvertImage(const_cast<CImage*>(&image), flags, error));
    if (!out && error == CImageError::IOERR_NONE)
        error = CImageError::IOERR_UNSUPPORTED_MODE; // cannot happen for the models passed here
    return out;
}

void Say(std::string* reason, std::string const& text)
{
    if (reason)
        *reason = text;
}

} // namespace

bool CWritableMode::FormatForExtension(CString const& path, Format& format)
{
    const CString ext = iopath::PathExtension(path);
    for (FormatEntry const& e : kFormats)
        for (const char* x : e.extensions)
            if (x && ExtensionIs(ext, x)) {
                format = e.format;
                return true;
            }
    return false;
}

const char* CWritableMode::FormatName(Format format)
{
    FormatEntry const* e = EntryOf(format);
    return e ? e->name : "unknown";
}

bool CWritableMode::Takes(Format format, IMAGE_MODE mode)
{
    FormatEntry const* e = EntryOf(format);
    if (!e || mode == kPad)
        return false;
    for (IMAGE_MODE m : e->modes)
        if (m == mode)
            return true;
    return false;
}

bool CWritableMode::TakesImage(Format format, CImage const& image)
{
    const IMAGE_MODE mode = image.GetMode();
    if (!Takes(format, mode))
        return false;
    if (format == ImageFormat::Png && mode == (IM_INDEXED | IM_ALPHA))
        return OneAlphaPerIndex(image);
    return true;
}

CImage* CWritableMode::ToWritableMode(CImage const& image, Format format, CColor const& background,
                                      CImageError::IOError& error, std::string* reason)
{
    error = CImageError::IOERR_NONE;
    FormatEntry const* entry = EntryOf(format);
    if (!entry) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        Say(reason, "no writer for this format");
        return nullptr;
    }
    if (TakesImage(format, image))
        return nullptr;
    const std::string name = entry->name;

    ImageHolder owned;              // the latest step's image
    CImage const* current = &image; // the image the next step reads
    auto step = [&](ImageHolder next) {
        if (!next)
            return false;
        owned = std::move(next);
        current = owned.get();
        return true;
    };
    auto failed = [&]() -> CImage* {
        if (error == CImageError::IOERR_NO_MEMORY)
            Say(reason, "cannot convert the image for " + name + ": out of memory or beyond the pixel limit");
        else
            Say(reason, name + " cannot hold an image of this pixel mode");
        return nullptr;
    };
    const bool holdsAlpha = Takes(format, IM_RGB | IM_ALPHA);

    // 1. Colour models no writer takes.
    IMAGE_MODE model = ModeColorModel(image.GetMode());
    switch (model) {
    case IM_GRAY:
    case IM_GRAY16:
    case IM_INDEXED:
    case IM_RGB:
    case IM_RGB16: break;
    case IM_HLS:
    case IM_HSV:
    case IM_YCC:
        if (!step(ToRgb(*current, error)))
            return failed();
        break;
    default:
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        Say(reason, name + " cannot hold an image of channels or a mask; convert it first");
        return nullptr;
    }

    // 2. A palette the writer does not take.
    if (!TakesImage(format, *current) && ModeColorModel(current->GetMode()) == IM_INDEXED) {
        const bool alpha = current->HasAlpha();
        if (alpha && !holdsAlpha) {
            if (!step(ImageHolder(CAlpha::Flatten(*current, background, error))))
                return failed();
        } else if (TableIsGrey(current->GetLut()) && Takes(format, WithAlpha(IM_GRAY, alpha))) {
            if (!step(PaletteToGrey(*current, error)))
                return failed();
        } else if (!step(ToRgb(*current, error))) {
            return failed();
        }
    }

    // 3. Alpha the writer cannot hold, flattened at the image's depth.
    if (current->HasAlpha() && !holdsAlpha) {
        if (!step(ImageHolder(CAlpha::Flatten(*current, background, error))))
            return failed();
    }

    // 4. 16-bit samples the writer does not take.
    model = ModeColorModel(current->GetMode());
    if ((model == IM_GRAY16 || model == IM_RGB16) && !Takes(format, current->GetMode())) {
        if (!step(Narrow(*current, error)))
            return failed();
    }

    // 5. Grey the writer does not take.
    model = ModeColorModel(current->GetMode());
    if (model == IM_GRAY && !Takes(format, current->GetMode())) {
        if (!step(ToRgb(*current, error)))
            return failed();
    }

    if (!TakesImage(format, *current)) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return failed();
    }
    if (!owned) // every step was skipped: cannot happen once TakesImage refused the image
        return nullptr;
    return owned.release();
}
