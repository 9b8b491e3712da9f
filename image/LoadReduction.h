// The reduction a decoder applies when a caller needs less than the full image.
//
// JPEG (libjpeg's DCT scaling) and WebP (libwebp's scaled decoding) can both decode
// straight to 1/2, 1/4 or 1/8 of the stored size, much faster than decoding the whole
// image and reducing it afterwards. A reduction by n gives ceil(W/n) x ceil(H/n)
// pixels, as libjpeg rounds; both codecs use the same factors, so a photo comes at the
// same size whatever its format.
#pragma once

namespace load_reduction {

// The largest n of 1, 2, 4 and 8 for which ceil(width/n) x ceil(height/n) is still at
// least minWidth x minHeight (all in stored pixels; a minimum of 0 or less is free).
// Both minima free: 1, the full image.
inline int Choose(int width, int height, int minWidth, int minHeight)
{
    if (minWidth <= 0 && minHeight <= 0)
        return 1;
    for (int n = 8; n > 1; n /= 2) {
        const long long w = (static_cast<long long>(width) + n - 1) / n;
        const long long h = (static_cast<long long>(height) + n - 1) / n;
        if (w >= minWidth && h >= minHeight)
            return n;
    }
    return 1;
}

// EXIF orientations 5 to 8 store the picture transposed: its upright width is the
// stored height. A minimum given for the upright picture swaps its sides for them.
inline bool OrientationTransposes(int exifOrientation)
{
    return exifOrientation >= 5 && exifOrientation <= 8;
}

} // namespace load_reduction
