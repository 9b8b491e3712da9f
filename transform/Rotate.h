// CRotate: a whole image turned by any angle, on a canvas that holds all of it, the
// result rendered on several threads.
//
// The result is the one CRotateScale makes tile by tile (bicubic for colour and
// alpha planes, nearest sample for palette indices), byte for byte, whatever the
// number of threads: the rows of result tiles are cut into contiguous ranges over
// CParallel, each range with its own working maps, and every tile is computed as
// the single-threaded walk computes it. Colours with alpha are interpolated
// premultiplied (the colour of a transparent pixel does not bleed into its visible
// neighbours) and divided again afterwards; an RGB background with alpha is
// premultiplied alike. A whole number of quarter turns at the image's own size
// moves the pixels as they are (COrient): exact, any mode, no corners.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"

struct RotateOptions {
    // Clockwise on screen (y down), in degrees; negative turns counter-clockwise.
    double degrees = 0;
    // The size the picture is scaled to as it turns, in pixels (0: the image's own).
    // Scaling resamples, so a quarter turn with another size is resampled too.
    int width = 0;
    int height = 0;
    // The colour of the corners outside the turned picture, as CImage::GetBuf turns
    // a mask colour into the image's mode; null: 0 (black, or transparent with
    // alpha). Ignored by quarter turns; refused for HLS, HSV and YCbCr images, whose
    // samples would take its components as they are.
    CColor const* background = nullptr;
    // Threads for the result: 0 = CParallel::Threads().
    unsigned threads = 0;
};

class TESSERA_EXPORT CRotate {
public:
    // The picture turned about its centre on the canvas CanvasSize bounds. The result
    // keeps the image's mode and palette; a resampled one keeps its dpi too. The
    // image's mask colour is set to the background while the call runs and restored
    // before it returns. Null with
    //   IOERR_UNSUPPORTED_MODE  a resampled turn of a mode without 8- or 16-bit
    //                           planes, a background for HLS, HSV or YCbCr samples,
    //                           an angle that is not finite or a size below 1;
    //   IOERR_NO_MEMORY         a canvas beyond the pixel limit (CPixelLimit) or one
    //                           that cannot be allocated.
    static CImage* Apply(CImage& image, RotateOptions const& options, CImageError::IOError& error);

    // The canvas of a width x height picture turned by degrees, as counted against
    // the pixel limit: the sides, swapped for an odd number of quarter turns; for
    // other angles the turned bounding box with a pixel of slack on each axis,
    // ceil(w |cos| + h |sin|) + 1 by ceil(w |sin| + h |cos|) + 1 (the result spans
    // the pixels the box touches, at most that).
    static void CanvasSize(int width, int height, double degrees, long long& canvasWidth, long long& canvasHeight);

    // Whether degrees is a whole number of quarter turns; quarters receives 0..3,
    // clockwise.
    static bool QuarterTurns(double degrees, int& quarters);
};
