// CQuantizer: reduces an RGB image to a palette image of at most 256 colours.
//
// An image with no more distinct colours than the palette may hold is mapped exactly
// (no dithering, no loss). Otherwise the palette comes from Wu's variance-minimizing
// cut of the colour cube followed by k-means refinement passes, and pixels are mapped
// to it with Floyd-Steinberg error diffusion in serpentine order (or to the nearest
// entry when dithering is off). The result depends on the pixels and the options
// only: the same input gives the same output on every run and every thread.
#pragma once

#include "image/Image.h"
#include "platform/Export.h"

class TESSERA_EXPORT CQuantizer {
public:
    // Pixels with alpha below this are transparent; the others are opaque and keep
    // their colour as stored (alpha is not blended into it).
    static constexpr int kOpaqueAlpha = 128;

    // Takes IM_RGB, IM_RGB16, each optionally with IM_ALPHA (16-bit samples narrowed
    // with rounding to 8 bits first). Returns a new IM_INDEXED image whose CLut holds
    // the colours used, at most maxColors (clamped to 2..256) entries in all: when some
    // pixels are transparent one entry is reserved for them (its colour black) and its
    // index is stored in *transparentIndex, else *transparentIndex is -1
    // (transparentIndex may be null). Null for another mode, for an image without
    // pixels, or when memory runs out.
    static CImage* Quantize(CImage const& image, int maxColors, bool dither, int* transparentIndex);
};
