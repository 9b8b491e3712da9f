// CGeometry: a new image size written as people write it for ImageMagick.
//
//   Text        Meaning (for a source of W0 x H0)
//   W           W wide, the height from the aspect ratio
//   xH          H high, the width from the aspect ratio
//   WxH         fit inside W x H, aspect ratio kept (one side meets the box)
//   WxH!        exactly W x H (the aspect ratio may change)
//   WxH^        fill W x H, aspect ratio kept (both sides at least the box); a
//               caller may then crop the overflow around the centre (CropBox)
//   N%  N%xM%   N percent of each side (of the width and M of the height)
//   ...>        only shrink: a size larger than the source keeps the source's side
//               (for percentages too, where ImageMagick 6 would still enlarge)
//   ...<        only enlarge: a size smaller than the source keeps the source's side
//
// Sizes are whole pixels, percentages may have a fraction ("33.3%"). Arithmetic as
// ImageMagick's: a scale factor s (from the fitting side) gives floor(s * W0 + 0.5) x
// floor(s * H0 + 0.5), each at least 1; a percentage gives floor(p * W0 / 100 + 0.5),
// so a 3:2 picture of 1600 x 1066 fitted into 320x240 becomes 320 x 213. A missing
// side of W! or xH! is the source's; a missing percentage is 100% for the width and
// the width's for the height.
#pragma once

#include "platform/Export.h"
#include "platform/Geometry.h"

#include <string>

class TESSERA_EXPORT CGeometry {
public:
    enum Fit {
        FIT_INSIDE, // WxH, W, xH: aspect ratio kept, inside the box
        FIT_EXACT,  // WxH!: the box itself
        FIT_FILL,   // WxH^: aspect ratio kept, covering the box
    };
    enum Limit {
        LIMIT_NONE,
        LIMIT_SHRINK_ONLY,  // '>'
        LIMIT_ENLARGE_ONLY, // '<'
    };

    // What the text said. Sides not given are 0; percentages are in percent.
    double width = 0;  // pixels, or percent when percent is set
    double height = 0; // pixels, or percent when percent is set
    bool percent = false;
    Fit fit = FIT_INSIDE;
    Limit limit = LIMIT_NONE;

    // Parses a geometry text ("640x480", "50%", "x300>", "256x256^"). False with a
    // short lower-case reason ("'12xy' is not a geometry: ...") for a malformed text,
    // a side of 0 or a side above 1000000 pixels (or percent).
    static bool Parse(std::string const& text, CGeometry& geometry, std::string& reason);

    // The size the image of srcWidth x srcHeight is resized to. False with a reason
    // when that size is beyond the pixel limit (CPixelLimit) or the source has no
    // pixels.
    bool Apply(int srcWidth, int srcHeight, int& width, int& height, std::string& reason) const;

    // For FIT_FILL with a box of both sides: the box, centred in the resized image of
    // resizedWidth x resizedHeight (left and top rounded down, clipped to the image);
    // for every other form the whole resized image.
    CRect CropBox(int resizedWidth, int resizedHeight) const;

    // The box of a reduced decode, known before the source's size: for a source of
    // at least 2 x width by 2 x height (a side given as 0 is free) the resized image is
    // at most half of it on each axis. The W x H box for the W, xH, WxH, WxH! and
    // WxH^ forms (the side of W or xH only; both sides for W^ and xH^, whose short
    // side meets the size), with or without '>'. 0 x 0 for percentages, '<', W! and
    // xH!, which need the source's size. A caller that may decode at a reduced scale asks
    // for at least 2 x width by 2 x height.
    void ReductionBox(int& width, int& height) const;
};
