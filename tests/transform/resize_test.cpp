// CResize: the same bytes with any number of threads, and the bytes of the plain tile
// flow a host writes with CScale (the flow `tessera resize` used before CResize).
#include "image/Alpha.h"
#include "image/PixelLimit.h"
#include "transform/Resize.h"
#include "transform/Scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using ImagePtr = std::unique_ptr<CImage>;

// Random samples; alpha is 0, 255 (or 65535) or random, so that premultiplying has
// transparent, opaque and partial pixels to work on.
ImagePtr RandomImage(IMAGE_MODE mode, int width, int height, unsigned seed)
{
    // A linear congruential step drives the samples; the seed is spread by a multiplication so
    // that consecutive seeds start far apart, and the top 24 bits of each state are returned.
    ImagePtr image(new CImage(mode, width, height, 72.0));
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int planes = image->GetPlanes(), bytes = image->GetBitsPerPlane() / 8;
    const bool alpha = ModeHasAlpha(mode), indexed = ModeColorModel(mode) == IM_INDEXED;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < planes; ++k) {
                unsigned value = next();
                // In alpha modes plane 0 is treated as alpha: values 0 and 1 mod 3 become 0 and
                // 0xffff (255 in the stored low byte of an 8-bit sample), and 2 mod 3 stays
                // random.
                if (alpha && k == 0 && value % 3 != 2)
                    value = value % 3 == 0 ? 0 : 0xffff;
                // The index plane is held to 0..15, which matches the 16-colour palette used in
                // KeepsThePalette.
                if (indexed && k == planes - 1)
                    value %= 16;
                // Samples are interleaved per pixel, and 16-bit ones are stored low byte first.
                unsigned char* sample = row + (static_cast<size_t>(x) * planes + k) * bytes;
                sample[0] = static_cast<unsigned char>(value);
                if (bytes == 2)
                    sample[1] = static_cast<unsigned char>(value >> 8);
            }
    }
    return image;
}

// The host flow, written plainly: premultiply the whole image, then per 256 x 256
// destination tile GetSrcRect, fetch through GetBuf with the edges repeated,
// Transform, SetBuf; unpremultiply the result.
ImagePtr PlainTileFlow(CImage& original, int width, int height, bool smooth)
{
    const IMAGE_MODE mode = original.GetMode();
    ImagePtr premultiplied;
    // Only smooth scaling of premultipliable modes is premultiplied; nearest scaling runs on the
    // original samples.
    if (smooth && CAlpha::Premultipliable(mode)) {
        CImageError::IOError error;
        premultiplied.reset(CAlpha::Premultiplied(original, error));
    }
    CImage& image = premultiplied ? *premultiplied : original;
    ImagePtr result(new CImage(mode, width, height, image.GetDpi()));
    const int pixelBytes = image.GetPlanes() * image.GetBitsPerPlane() / 8;
    // CScale takes the destination size first and the source size second.
    CScale scale(CSize(width, height), CSize(image.Width(), image.Height()), smooth);
    CPixMap out(mode, 256, 256, true);
    for (int y = 0; y < height; y += 256)
        for (int x = 0; x < width; x += 256) {
            const CRect tile(x, y, std::min(x + 256, width), std::min(y + 256, height));
            CRect src;
            // The source rectangle may reach past the image, so x0..x1 and y0..y1 are its part
            // inside the image.
            scale.GetSrcRect(tile, src);
            CPixMap in(mode, src.Width(), src.Height(), true);
            // The part inside the image through GetBuf, then every sample clamped into it.
            const int x0 = std::max(src.left, 0), y0 = std::max(src.top, 0);
            const int x1 = std::min(src.right, image.Width()), y1 = std::min(src.bottom, image.Height());
            CPixMap inside(mode, x1 - x0, y1 - y0, true);
            image.GetBuf(x0, y0, inside, MM_CLIP, 1);
            for (int r = 0; r < in.height; ++r)
                for (int c = 0; c < in.width; ++c) {
                    // Clamping repeats the edge pixels: with src.left at -2 and x0 at 0, columns 0
                    // and 1 of in both copy image column 0.
                    const int sx = std::clamp(src.left + c, x0, x1 - 1) - x0;
                    const int sy = std::clamp(src.top + r, y0, y1 - 1) - y0;
                    std::memcpy(in.plane[0].data + r * in.plane[0].rowStride + c * pixelBytes,
                                inside.plane[0].data + sy * inside.plane[0].rowStride + sx * pixelBytes, pixelBytes);
                }
            // out keeps its 256 x 256 allocation; only its width and height shrink for edge tiles.
            out.width = tile.Width();
            out.height = tile.Height();
            // A failed Transform yields an empty result, which the caller's ASSERT_TRUE reports.
            if (!scale.Transform(out, in))
                return nullptr;
            result->SetBuf(x, y, out, MM_CLIP, 1);
        }
    // Only a premultiplied run is unpremultiplied, so the result is back in the original mode's
    // form.
    if (premultiplied)
        CAlpha::Unpremultiply(*result);
    return result;
}

// Equal only when size and mode match and every stored row is identical for StoreRowBytes bytes.
bool SameBytes(CImage const& a, CImage const& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.GetMode() != b.GetMode())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.StoreRow(y), b.StoreRow(y), a.StoreRowBytes()) != 0)
            return false;
    return true;
}

const IMAGE_MODE kModes[] = {
    IM_GRAY,  IM_GRAY | IM_ALPHA,  IM_RGB,     IM_RGB | IM_ALPHA,     IM_GRAY16, IM_GRAY16 | IM_ALPHA,
    IM_RGB16, IM_RGB16 | IM_ALPHA, IM_INDEXED, IM_INDEXED | IM_ALPHA,
};

// Sizes that cross tile rows and columns unevenly: reduce, enlarge, one axis each way,
// single rows and columns.
const struct {
    int srcWidth, srcHeight, width, height;
} kSizes[] = {
    {600, 290, 270, 260}, {67, 41, 300, 270}, {300, 20, 77, 700}, {1, 1, 5, 3}, {513, 1, 1, 9},
};

// 10 modes times 5 sizes times 2 filters times 3 thread counts give 300 resizes; the seed advances
// for each image, and every thread count must match the same plain result.
TEST(Resize, EveryThreadCountGivesThePlainTileFlowsBytes)
{
    unsigned seed = 1;
    for (IMAGE_MODE mode : kModes)
        for (auto const& size : kSizes) {
            ImagePtr image = RandomImage(mode, size.srcWidth, size.srcHeight, seed++);
            for (bool smooth : {true, false}) {
                ImagePtr plain = PlainTileFlow(*image, size.width, size.height, smooth);
                ASSERT_TRUE(plain);
                for (unsigned threads : {1u, 2u, 3u}) {
                    CImageError::IOError error = CImageError::IOERR_NONE;
                    CResize::Options options;
                    options.smooth = smooth;
                    options.threads = threads;
                    ImagePtr resized(CResize::Resize(*image, size.width, size.height, options, error));
                    ASSERT_TRUE(resized) << error;
                    EXPECT_TRUE(SameBytes(*resized, *plain))
                        << "mode " << mode << " " << size.srcWidth << "x" << size.srcHeight << " -> " << size.width
                        << "x" << size.height << (smooth ? " smooth" : " nearest") << ", " << threads << " threads";
                    // The resized image keeps the source's 72 dpi.
                    EXPECT_EQ(resized->GetDpi(), 72.0);
                }
            }
        }
}

TEST(Resize, KeepsThePalette)
{
    // The palette is set only after the random indices 0..15 are written.
    ImagePtr image = RandomImage(IM_INDEXED, 40, 30, 9);
    CLut lut;
    lut.SetColors(16);
    image->SetLut(lut);
    CImageError::IOError error;
    ImagePtr resized(CResize::Resize(*image, 20, 15, CResize::Options(), error));
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->GetLut().GetColors(), 16);
}

TEST(Resize, RefusalsSayWhy)
{
    // Each refusal is checked with its code: 32-bit channels and an empty source give
    // IOERR_UNSUPPORTED_MODE, and a zero target width gives IOERR_BAD_FORMAT.
    ImagePtr rgb = RandomImage(IM_RGB, 8, 8, 3);
    ImagePtr wide(new CImage(IM_CHANNELS32, 8, 8, 72.0));
    ImagePtr empty(new CImage(IM_RGB, 0, 0, 72.0));
    CImageError::IOError error = CImageError::IOERR_NONE;
    const CResize::Options options;
    EXPECT_FALSE(CResize::Resize(*wide, 4, 4, options, error));
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    EXPECT_FALSE(CResize::Resize(*empty, 4, 4, options, error));
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    EXPECT_FALSE(CResize::Resize(*rgb, 0, 4, options, error));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    // The new image is held to the pixel limit before it is allocated.
    CPixelLimit::Set(99);
    // 10 x 10 is 100 pixels, one over the limit of 99, so the resize is refused with
    // IOERR_NO_MEMORY.
    EXPECT_FALSE(CResize::Resize(*rgb, 10, 10, options, error));
    EXPECT_EQ(error, CImageError::IOERR_NO_MEMORY);
    CPixelLimit::Set(0);
    // After Set(0), a 2^30 by 2^30 target is still refused with IOERR_NO_MEMORY.
    EXPECT_FALSE(CResize::Resize(*rgb, 1 << 30, 1 << 30, options, error));
    EXPECT_EQ(error, CImageError::IOERR_NO_MEMORY);
}

} // namespace
