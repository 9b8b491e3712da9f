// CResize: a whole image resized to a new width x height, on every core.
//
// The result is the one a host gets from CScale tile by tile (256 x 256 destination
// tiles, GetSrcRect, the source rectangle fetched with pixels beyond the image edges
// repeating the edge pixels, Transform); rows of tiles are shared out over threads
// with CParallel, and every tile is computed alone, so the bytes do not depend on the
// thread count. With smoothing, images with alpha are filtered premultiplied (CAlpha's
// arithmetic, sample by sample) and turned straight again, so that the colour of a
// transparent pixel does not bleed into its visible neighbours. Palette indices are
// never blended: CScale takes the nearest index (and filters a palette image's alpha).
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"

class TESSERA_EXPORT CResize {
public:
    struct Options {
        bool smooth = true;   // false: the nearest source pixel
        unsigned threads = 0; // 0: CParallel::Threads()
    };

    // A new image of width x height with the image's mode, dpi and colour table. Null
    // with IOERR_UNSUPPORTED_MODE for samples other than 8 or 16 bits or an image
    // without pixels; IOERR_BAD_FORMAT for a width or height below 1; IOERR_NO_MEMORY when the new image is
    // beyond the pixel limit (CPixelLimit), cannot be allocated, or the filter tables
    // cannot be built. width and height at least 1.
    static CImage* Resize(CImage const& image, int width, int height, Options const& options,
                          CImageError::IOError& error);
};
