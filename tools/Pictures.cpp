/*
 * Builds pictures in memory. MakeSampleImage paints a synthetic RGB test pattern 16 rows at a
 * time. ScaleImage resizes an image tile by tile in 256×256 output blocks: for each tile it asks
 * CScale which source rectangle it needs and fetches that rectangle with edge pixels repeated
 * wherever it reaches past the image. With smoothing, alpha images are premultiplied before
 * filtering and unpremultiplied afterwards.
 */
#include "tools/Pictures.h"

#include "image/Alpha.h"
#include "transform/Scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tool {

std::unique_ptr<CImage> MakeSampleImage(int width, int height)
{
    auto image = std::make_unique<CImage>(IM_RGB, width, height, 96.0);
    // One strip buffer is reused for every band; only its height shrinks for the last band.
    CPixMap strip(IM_RGB, width, 16, true);
    const double cx = width / 2.0, cy = height / 2.0;
    for (int y0 = 0; y0 < height; y0 += 16) {
        int rows = std::min(16, height - y0);
        // For example, height 100 gives six bands of 16 rows and a last band of 4.
        strip.height = rows;
        for (int r = 0; r < rows; ++r) {
            unsigned char* row = strip.plane[0].data + r * strip.plane[0].rowStride;
            int y = y0 + r;
            for (int x = 0; x < width; ++x) {
                double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
                // Rings 12 pixels wide around the centre alternate between blue 200 and blue 60.
                bool ring = static_cast<int>(d / 12.0) % 2 == 0;
                // Red ramps from 0 at the left edge to 255 at the right. max(1, …) avoids dividing
                // by zero when the width is 1, where red stays 0.
                unsigned char red = static_cast<unsigned char>(255 * x / std::max(1, width - 1));
                unsigned char green = static_cast<unsigned char>(255 * y / std::max(1, height - 1));
                unsigned char blue = static_cast<unsigned char>(ring ? 200 : 60);
                if (x < width / 8 && y < height / 8) // a flat patch: long runs for RLE
                    red = green = blue = 240;
                row[3 * x] = red;
                row[3 * x + 1] = green;
                row[3 * x + 2] = blue;
            }
        }
        // Each band is stored at its own top row y0.
        image->SetBuf(0, y0, strip, MM_CLIP, 1);
    }
    return image;
}

namespace {

// Fills `map` (interleaved, width x height) with the pixels of the rectangle at (x, y),
// each coordinate clamped into the image.
void FetchClamped(CImage& image, int x, int y, CPixMap& map)
{
    const int w = image.Width(), h = image.Height();
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + map.width, w), y1 = std::min(y + map.height, h);
    // Assumes every pixel's bytes sit interleaved in plane 0.
    const int pixelBytes = image.GetPlanes() * image.GetBitsPerPlane() / 8;
    CPixMap inside(image.GetMode(), x1 - x0, y1 - y0, true);
    image.GetBuf(x0, y0, inside, MM_CLIP, 1);
    for (int r = 0; r < map.height; ++r) {
        // Clamping repeats the edge: a rectangle starting at x = -2 copies column 0 into its first
        // three columns.
        const int sy = std::clamp(y + r, y0, y1 - 1) - y0;
        const unsigned char* srcRow = inside.plane[0].data + static_cast<long>(sy) * inside.plane[0].rowStride;
        unsigned char* dstRow = map.plane[0].data + static_cast<long>(r) * map.plane[0].rowStride;
        for (int c = 0; c < map.width; ++c) {
            const int sx = std::clamp(x + c, x0, x1 - 1) - x0;
            std::memcpy(dstRow + static_cast<long>(c) * pixelBytes, srcRow + static_cast<long>(sx) * pixelBytes,
                        pixelBytes);
        }
    }
}

} // namespace

ImagePtr ScaleImage(CImage& original, int width, int height, bool smooth, std::function<void(double)> const& progress)
{
    const IMAGE_MODE mode = original.GetMode();
    // Colours are filtered premultiplied by their alpha, so that the colour of a
    // transparent pixel, which nobody sees, does not bleed into its visible neighbours.
    ImagePtr premultiplied;
    // Only smoothing mixes neighbouring pixels, so unsmoothed scaling reads the original directly.
    if (smooth && CAlpha::Premultipliable(mode)) {
        CIO::IOError error = CIO::IOERR_NONE;
        premultiplied.reset(CAlpha::Premultiplied(original, error));
        // A null result is reported as out of memory; the error code is not looked at.
        if (!premultiplied)
            throw std::bad_alloc();
    }
    CImage& image = premultiplied ? *premultiplied : original;
    // The default-constructed deleter has no shared holder, so it deletes this image, including on
    // the early null return.
    ImagePtr result(new CImage(mode, width, height, image.GetDpi()));
    // The LUT is copied so that indexed pixels keep their meaning.
    result->SetLut(image.GetLut());
    CScale scale(CSize(width, height), CSize(image.Width(), image.Height()), smooth);
    // Allocated at full tile size and narrowed for edge tiles through width and height.
    CPixMap out(mode, 256, 256, true);
    for (int y = 0; y < height; y += 256) {
        if (progress)
            progress(static_cast<double>(y) / height);
        for (int x = 0; x < width; x += 256) {
            const CRect tile(x, y, std::min(x + 256, width), std::min(y + 256, height));
            CRect src;
            // The source rectangle may reach past the image; FetchClamped fills that part with
            // edge pixels.
            scale.GetSrcRect(tile, src);
            CPixMap in(mode, src.Width(), src.Height(), true);
            FetchClamped(image, src.left, src.top, in);
            out.width = tile.Width();
            out.height = tile.Height();
            if (!scale.Transform(out, in))
                return nullptr;
            result->SetBuf(x, y, out, MM_CLIP, 1);
        }
    }
    if (premultiplied)
        CAlpha::Unpremultiply(*result);
    return result;
}

} // namespace tool
