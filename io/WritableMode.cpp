// CWritableMode: the modes each writer takes (its codec entry's takes), and the steps
// that bring an image into one of them (listed in WritableMode.h). Each step makes a new image from
// the previous one; the caller's image is never changed.
#include "io/WritableMode.h"

#include "image/Alpha.h"
#include "image/PixelLimit.h"
#include "io/Codecs.h"
#include "io/IO.h"

#include <memory>
#include <new>

namespace {

using tessera::CodecEntry;

// The entry writing this format, null when none does.
CodecEntry const* EntryOf(CWritableMode::Format format)
{
    if (format != ImageFormat::Unknown)
        for (CodecEntry const* codec : tessera::Codecs())
            if (codec->format == format && codec->caps.write && codec->takes)
                return codec;
    return nullptr;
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
    CodecEntry const* codec = tessera::CodecForPath(path.str());
    if (!codec || !EntryOf(codec->format))
        return false;
    format = codec->format;
    return true;
}

const char* CWritableMode::FormatName(Format format)
{
    CodecEntry const* e = EntryOf(format);
    return e ? e->name : "unknown";
}

bool CWritableMode::Takes(Format format, IMAGE_MODE mode)
{
    CodecEntry const* e = EntryOf(format);
    return e && Takes(*e, mode);
}

bool CWritableMode::TakesImage(Format format, CImage const& image)
{
    CodecEntry const* e = EntryOf(format);
    return e && TakesImage(*e, image);
}

bool CWritableMode::Takes(CodecEntry const& codec, IMAGE_MODE mode)
{
    return codec.caps.write && codec.takes && codec.takes(mode);
}

bool CWritableMode::TakesImage(CodecEntry const& codec, CImage const& image)
{
    if (!Takes(codec, image.GetMode()))
        return false;
    return !codec.takesImage || codec.takesImage(image);
}

CImage* CWritableMode::ToWritableMode(CImage const& image, Format format, CColor const& background,
                                      CImageError::IOError& error, std::string* reason)
{
    CodecEntry const* entry = EntryOf(format);
    if (!entry) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        Say(reason, "no writer for this format");
        return nullptr;
    }
    return ToWritableMode(image, *entry, background, error, reason);
}

CImage* CWritableMode::ToWritableMode(CImage const& image, CodecEntry const& format, CColor const& background,
                                      CImageError::IOError& error, std::string* reason)
{
    error = CImageError::IOERR_NONE;
    if (!format.caps.write || !format.takes) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        Say(reason, "no writer for this format");
        return nullptr;
    }
    if (TakesImage(format, image))
        return nullptr;
    const std::string name = format.name;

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
