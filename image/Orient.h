// COrient: lossless quarter turns and flips of a whole image, the eight symmetries of
// the square. Each is a permutation of the pixels: every sample is copied as it is
// (any mode, 8- or 16-bit, with or without alpha), width and height swap exactly for
// the quarter turns and the transpositions, nothing is interpolated and no background
// appears. The palette, the mask colour and the resolution are kept.
//
// The eight turns, as the result pixel (x, y) takes source pixel (column, row) of a
// W x H source:
//
//   Identity       (x, y)
//   Rotate90       (y, H-1-x)        clockwise on screen (y down); result H x W
//   Rotate180      (W-1-x, H-1-y)
//   Rotate270      (W-1-y, x)        clockwise, i.e. 90 counter-clockwise; H x W
//   FlipLeftRight  (W-1-x, y)        mirror about the vertical axis
//   FlipTopBottom  (x, H-1-y)        mirror about the horizontal axis
//   Transpose      (y, x)            mirror about the top-left diagonal; H x W
//   Transverse     (W-1-y, H-1-x)    mirror about the top-right diagonal; H x W
//
// These match ImageMagick's -rotate 90/180/270, -flop, -flip, -transpose and
// -transverse.
#pragma once

#include "image/Image.h"
#include "platform/Export.h"

class TESSERA_EXPORT COrient {
public:
    enum class Turn {
        Identity,
        Rotate90,
        Rotate180,
        Rotate270,
        FlipLeftRight,
        FlipTopBottom,
        Transpose,
        Transverse,
    };

    // A new image, turned; the caller deletes it. Never null: throws std::bad_alloc
    // when the result cannot be allocated (it holds as many pixels as the source, so
    // the pixel limit the source passed covers it). An image without pixels gives an
    // image without pixels of the turned size.
    static CImage* Apply(CImage const& image, Turn turn);
    // The same on up to `threads` threads (0: CParallel::Threads(), the process
    // default; the two-argument form uses 1): byte for byte the same result. Threads
    // take bands of result rows of a few megabytes, so a small image uses fewer.
    static CImage* Apply(CImage const& image, Turn turn, unsigned threads);

    // The turn that makes a picture stored with EXIF orientation `orientation` upright
    // (1 to 8; anything else is taken as 1, upright already):
    //   1 upright              Identity
    //   2 mirrored left-right  FlipLeftRight
    //   3 upside down          Rotate180
    //   4 mirrored top-bottom  FlipTopBottom
    //   5 mirrored diagonally  Transpose
    //   6 turned a quarter counter-clockwise: needs Rotate90
    //   7 mirrored about the other diagonal: Transverse
    //   8 turned a quarter clockwise: needs Rotate270
    static Turn FromExifOrientation(int orientation);

    // The EXIF orientation (1 to 8) of a picture that `turn` makes upright: the inverse
    // of FromExifOrientation.
    static int ToExifOrientation(Turn turn);

    // The single turn that does `first`, then `second`.
    static Turn Then(Turn first, Turn second);

    // The turn that undoes `turn`.
    static Turn Inverse(Turn turn);

    // Whether the turn swaps width and height.
    static bool SwapsSides(Turn turn);
};
