// CAlpha: premultiplied alpha and flattening, for images whose mode has IM_ALPHA.
//
// Resampling an image with straight (unassociated) alpha mixes the colour of fully
// transparent pixels into their visible neighbours: a red opaque half next to a green
// transparent half reduces to a brownish edge. Multiplying the colour by alpha before
// resampling and dividing after makes every sample weigh by its coverage, so hidden
// colour contributes nothing. The per-plane resamplers (CScale, CRotateScale) stay as
// they are; a caller wraps them: Premultiply, resample, Unpremultiply.
//
// Arithmetic, exact integers, max = 255 (8-bit) or 65535 (16-bit), alpha a, colour c:
//
//   premultiplied   c' = (c * a + max / 2) / max              nearest
//   straight again  c  = (c' * max + a / 2) / a, at most max  nearest, halves up; 0 when a = 0
//   flattened       out = (c * a + bg * (max - a) + max / 2) / max   nearest
//
// (max is odd, so a quotient by max is never exactly a half: "nearest" needs no tie rule.)
//
// Precision: a premultiplied colour at alpha a has only a + 1 levels, so going there
// and back loses what those levels cannot hold; with one rounding each way the colour
// comes back within max / (2a) + 1/2 of where it was (exact at a = max; at a = 1 an
// 8-bit colour comes back as 0 or 255). That is inherent in storing premultiplied
// samples at the image's depth; the resampled colours are rounded once more, by the
// resampler, which is no worse than for the colour of an image without alpha.
//
// Modes: IM_GRAY | IM_ALPHA, IM_RGB | IM_ALPHA, IM_GRAY16 | IM_ALPHA and
// IM_RGB16 | IM_ALPHA (alpha first in each pixel); Flatten also takes IM_INDEXED |
// IM_ALPHA and the five models without alpha.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"

class TESSERA_EXPORT CAlpha {
public:
    // Whether Premultiply and Unpremultiply take images of this mode.
    static bool Premultipliable(IMAGE_MODE mode);

    // Multiplies every colour sample by its pixel's alpha, in place. False (the image
    // untouched) for a mode Premultipliable refuses.
    static bool Premultiply(CImage& image);
    // Divides every colour sample by its pixel's alpha, in place (colour 0 where alpha
    // is 0). False (the image untouched) for a mode Premultipliable refuses.
    static bool Unpremultiply(CImage& image);

    // The same into a new image of the same mode, size, dpi and table; null with
    // IOERR_UNSUPPORTED_MODE for another mode, IOERR_NO_MEMORY when the new image is
    // beyond the pixel limit (CPixelLimit) or cannot be allocated.
    static CImage* Premultiplied(CImage const& image, CImageError::IOError& error);
    static CImage* Unpremultiplied(CImage const& image, CImageError::IOError& error);

    // A new image without alpha: the image composited over an opaque background.
    // Results: IM_RGB from IM_RGB and IM_INDEXED models, IM_RGB16 from IM_RGB16;
    // from IM_GRAY / IM_GRAY16, the same grey model when the background is grey
    // (red = green = blue), else IM_RGB / IM_RGB16; from IM_INDEXED, IM_GRAY when every
    // entry of the table and the background are grey. An image without alpha is copied
    // (converted to RGB as above only when the result needs colour it cannot hold: a
    // palette always becomes RGB or grey).
    //
    // background: a colour of mode IM_RGB, IM_GRAY, IM_RGB16 or IM_GRAY16, with or
    // without IM_ALPHA (components in plane order, alpha first; its alpha is ignored:
    // the background is opaque). 8-bit components meet 16-bit samples as c * 257, and
    // 16-bit components meet 8-bit samples as (c * 255 + 32767) / 65535.
    //
    // Null with IOERR_UNSUPPORTED_MODE for other image modes or background modes,
    // IOERR_NO_MEMORY as above.
    static CImage* Flatten(CImage const& image, CColor const& background, CImageError::IOError& error);

    // The arithmetic of one sample, as stated above (max is 255 or 65535, samples at
    // most max). Every intermediate fits 32 bits: at most 65535 * 65535 + 65535 / 2.
    static unsigned PremultiplySample(unsigned colour, unsigned alpha, unsigned max)
    {
        return (colour * alpha + max / 2) / max;
    }
    static unsigned UnpremultiplySample(unsigned colour, unsigned alpha, unsigned max)
    {
        if (alpha == 0)
            return 0;
        const unsigned c = (colour * max + alpha / 2) / alpha;
        return c > max ? max : c;
    }
    static unsigned FlattenSample(unsigned colour, unsigned alpha, unsigned background, unsigned max)
    {
        return (colour * alpha + background * (max - alpha) + max / 2) / max;
    }
};
