// The colour quantizer: the fast nearest-colour search and remap against the plain
// ones, exact output for images with few colours, the colour budget and transparency,
// and quality on a photo against giflib's GifQuantizeBuffer.
#include "PeerImages.h"
#include "gif/Quantize.h"
#include "gif/QuantizeInternal.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

namespace {

using gif::Rgb;
using giftest::ToRgb;

// Tests the colour quantizer: NearestGrid and the fast Remap against NearestReference and the
// plain Remap, then CQuantizer::Quantize for exact output with at most 256 colours, the colour
// budget, the alpha threshold, 16-bit narrowing, refused modes, an all-transparent image, and mean
// squared error on a generated photo against giflib's GifQuantizeBuffer. RandomPalette draws each
// channel as base plus a value below spread, so spread 8 and base 120 keep every entry within
// 120..127. Gradient gives images with thousands of colours and, with alpha, a transparent left
// quarter.
std::vector<Rgb> RandomPalette(int count, uint32_t seed, int spread = 256, int base = 0)
{
    std::mt19937 rng(seed);
    std::vector<Rgb> palette;
    for (int i = 0; i < count; ++i)
        palette.push_back(Rgb{static_cast<uint8_t>(base + rng() % spread), static_cast<uint8_t>(base + rng() % spread),
                              static_cast<uint8_t>(base + rng() % spread)});
    return palette;
}

// An RGB image of smooth gradients with noise: thousands of colours.
ImagePtr Gradient(int width, int height, IMAGE_MODE mode = IM_RGB)
{
    ImagePtr image(new CImage(mode, width, height, 96.0));
    std::mt19937 rng(3);
    const bool alpha = image->HasAlpha();
    for (int y = 0; y < height; ++y) {
        unsigned char* p = image->StoreRow(y);
        for (int x = 0; x < width; ++x) {
            // With alpha the sample order is A,R,G,B; the left quarter (x < width / 4, e.g. x < 30
            // at width 120) has alpha 0, which the transparency tests rely on.
            if (alpha)
                *p++ = static_cast<unsigned char>(x < width / 4 ? 0 : 255);
            *p++ = static_cast<unsigned char>(x * 255 / width);
            *p++ = static_cast<unsigned char>(y * 255 / height);
            *p++ = static_cast<unsigned char>((x + y) * 127 / (width + height) + rng() % 64);
        }
    }
    return image;
}

TEST(QuantizeNearest, GridEqualsPlainSearch)
{
    struct Case {
        const char* name;
        std::vector<Rgb> palette;
    } cases[] = {
        {"one entry", {Rgb{10, 200, 30}}},
        {"256 random", RandomPalette(256, 1)},
        {"16 random", RandomPalette(16, 2)},
        {"clustered in one cell", RandomPalette(64, 3, 8, 120)},
        {"duplicates", {Rgb{0, 0, 0}, Rgb{9, 9, 9}, Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{9, 9, 9}}},
        {"greys",
         [] {
             std::vector<Rgb> p;
             for (int i = 0; i < 256; i += 5)
                 p.push_back(Rgb{uint8_t(i), uint8_t(i), uint8_t(i)});
             return p;
         }()},
    };
    std::mt19937 rng(9);
    for (Case const& c : cases) {
        // One grid per palette, then queried many times.
        gif::NearestGrid grid(c.palette);
        // Random colours, and the corners of cells where the candidate bound is tight.
        for (int n = 0; n < 40000; ++n) {
            const int r = rng() % 256, g = rng() % 256, b = rng() % 256;
            // Find must return the reference's index exactly, including which of duplicate entries
            // wins.
            ASSERT_EQ(grid.Find(r, g, b), gif::NearestReference(c.palette, r, g, b)) << c.name;
            // Pushes r and b to the top of their 8-wide cell and g to its bottom, e.g. 100 becomes
            // 103 for r and b and 96 for g.
            const int cr = r | 7, cg = g & ~7, cb = b | 7;
            ASSERT_EQ(grid.Find(cr, cg, cb), gif::NearestReference(c.palette, cr, cg, cb)) << c.name;
        }
    }
}

TEST(QuantizeRemap, FastSearchEqualsPlainSearch)
{
    ImagePtr image = Gradient(97, 61, static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA));
    gif::RgbRows rows(*image);
    // 40 entries leave index 40 free; 40 is passed to Remap and is what the transparent first
    // pixel must get.
    const std::vector<Rgb> palette = gif::BuildPalette(rows, 40);
    ASSERT_FALSE(palette.empty());
    for (bool dither : {false, true}) {
        std::vector<uint8_t> fast(97 * 61), plain(97 * 61);
        // The last argument selects the fast search (true) or the plain one (false); both dithered
        // and undithered output must match byte for byte.
        gif::Remap(rows, palette, dither, 40, fast.data(), true);
        gif::Remap(rows, palette, dither, 40, plain.data(), false);
        EXPECT_EQ(fast, plain) << "dither " << dither;
        EXPECT_EQ(fast[0], 40); // alpha 0 at the left edge
    }
}

TEST(Quantize, FewColoursAreKeptExactlyWithoutDithering)
{
    // 256 distinct colours (255 when a transparent pixel needs its own entry).
    for (bool transparent : {false, true}) {
        const IMAGE_MODE mode = transparent ? static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA) : IM_RGB;
        ImagePtr image(new CImage(mode, 64, 16, 96.0));
        // With transparency one of the 256 entries goes to the transparent pixel, leaving 255
        // colours.
        const int colours = transparent ? 255 : 256;
        const int planes = transparent ? 4 : 3;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 64; ++x) {
                unsigned char* p = image->StoreRow(y) + planes * x;
                // k cycles through all colours over the 1024 pixels, and green = k keeps each
                // colour distinct even where k * 37 wraps in red.
                const int k = (y * 64 + x) % colours;
                if (transparent)
                    *p++ = (x == 63 && y == 15) ? 0 : 255;
                p[0] = static_cast<unsigned char>(k * 37);
                p[1] = static_cast<unsigned char>(k);
                p[2] = static_cast<unsigned char>(255 - k);
            }
        }
        // -2 shows that Quantize writes the index: -1 when nothing is transparent.
        int transparentIndex = -2;
        ImagePtr indexed(CQuantizer::Quantize(*image, 256, true, &transparentIndex));
        ASSERT_TRUE(indexed);
        EXPECT_EQ(indexed->GetLut().GetColors(), 256);
        EXPECT_EQ(transparentIndex, transparent ? 255 : -1);
        const std::vector<unsigned char> want = ToRgb(*image), got = ToRgb(*indexed);
        // Stops three bytes early, leaving out the last pixel's RGB, which is transparent and not
        // kept exactly.
        for (size_t i = 0; i + 3 < want.size(); ++i) // the transparent last pixel aside
            ASSERT_EQ(got[i], want[i]) << i;
        if (transparent) {
            // Pixel (63, 15) is the transparent one and must get index 255.
            EXPECT_EQ(indexed->StoreRow(15)[63], 255);
        }
    }
}

TEST(Quantize, ColourBudgetAndTransparencyThreshold)
{
    ImagePtr image = Gradient(120, 80, static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA));
    // Alpha 127 is transparent, 128 opaque.
    image->StoreRow(0)[4 * 60] = 127;
    image->StoreRow(1)[4 * 10] = 128;
    for (int maxColors : {2, 16, 200, 256}) {
        int transparentIndex = -2;
        ImagePtr indexed(CQuantizer::Quantize(*image, maxColors, true, &transparentIndex));
        ASSERT_TRUE(indexed);
        const int entries = indexed->GetLut().GetColors();
        EXPECT_LE(entries, maxColors);
        // The transparent index is the table's last entry for every budget.
        EXPECT_EQ(transparentIndex, entries - 1);
        std::set<int> used;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                const int i = indexed->StoreRow(y)[x];
                used.insert(i);
                // Expected transparency: the left 30 columns except (10, 1), plus (60, 0).
                const bool transparent = x < 30 ? !(y == 1 && x == 10) : (y == 0 && x == 60);
                ASSERT_EQ(i == transparentIndex, transparent) << x << "," << y << " of " << maxColors;
            }
        // No pixel refers beyond the table.
        EXPECT_LT(*used.rbegin(), entries);
    }
}

TEST(Quantize, SixteenBitSamplesAreNarrowedWithRounding)
{
    // Samples v * 257 + d narrow to v for |d| <= 128; the 8-bit twin must map alike.
    ImagePtr wide(new CImage(IM_RGB16, 50, 40, 96.0));
    ImagePtr narrow = Gradient(50, 40);
    std::mt19937 rng(5);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 150; ++x) {
            const int v = narrow->StoreRow(y)[x];
            // d runs from -128 to 128, so v * 257 + d stays closest to v * 257.
            int d = static_cast<int>(rng() % 257) - 128;
            // Clamping keeps the ends in range, e.g. v 255 and d 128 give 65663, held at 65535,
            // which still narrows to 255.
            const int s = std::clamp(v * 257 + d, 0, 65535);
            // Low byte first, then high byte.
            wide->StoreRow(y)[2 * x] = static_cast<unsigned char>(s);
            wide->StoreRow(y)[2 * x + 1] = static_cast<unsigned char>(s >> 8);
        }
    ImagePtr a(CQuantizer::Quantize(*wide, 64, true, nullptr)), b(CQuantizer::Quantize(*narrow, 64, true, nullptr));
    ASSERT_TRUE(a && b);
    // Narrowed 16-bit input must quantize to the very same colours as its 8-bit twin.
    EXPECT_EQ(ToRgb(*a), ToRgb(*b));
}

TEST(Quantize, RefusesOtherModesAndEmptyImages)
{
    // Grey, indexed, HLS and grey with alpha are refused with nullptr.
    for (IMAGE_MODE mode : {IM_GRAY, IM_INDEXED, IM_HLS, static_cast<IMAGE_MODE>(IM_GRAY | IM_ALPHA)}) {
        CImage image(mode, 4, 4, 96.0);
        EXPECT_EQ(CQuantizer::Quantize(image, 256, true, nullptr), nullptr) << mode;
    }
    CImage empty(IM_RGB, 0, 0, 96.0);
    EXPECT_EQ(CQuantizer::Quantize(empty, 256, true, nullptr), nullptr);
}

TEST(Quantize, AllTransparentImageGetsOneEntry)
{
    CImage image(static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA), 5, 3, 96.0); // alpha 0 everywhere
    int transparentIndex = -2;
    ImagePtr indexed(CQuantizer::Quantize(image, 256, true, &transparentIndex));
    ASSERT_TRUE(indexed);
    // The only entry is the transparent one, at index 0.
    EXPECT_EQ(transparentIndex, 0);
    EXPECT_EQ(indexed->GetLut().GetColors(), 1);
}

// Quality on the plasma photo against giflib's median cut, by mean squared error per
// sample against the source. Both figures are printed for the record.
TEST(QuantizeQuality, BeatsGiflibQuantizeBufferOnAPhoto)
{
    TempFolder dir;
    ImagePtr photo = giftest::MakePhoto(dir, 1000, 1000);
    ASSERT_TRUE(photo) << "ImageMagick's convert is needed (Debian: imagemagick)";
    const int w = photo->Width(), h = photo->Height();
    const std::vector<unsigned char> source = ToRgb(*photo);

    // GifQuantizeBuffer takes separate red, green and blue planes, so the interleaved RGB is
    // split.
    std::vector<GifByteType> r(size_t(w) * h), g(r.size()), b(r.size()), out(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        r[i] = source[3 * i];
        g[i] = source[3 * i + 1];
        b[i] = source[3 * i + 2];
    }
    // mapSize goes in as the colour limit and is passed by pointer, so giflib can write the count
    // it used.
    int mapSize = 256;
    GifColorType map[256];
    ASSERT_EQ(GifQuantizeBuffer(w, h, &mapSize, r.data(), g.data(), b.data(), out.data(), map), GIF_OK);
    std::vector<unsigned char> giflib(source.size());
    // Expands giflib's indices through its colour map back to RGB for the error measure.
    for (size_t i = 0; i < out.size(); ++i) {
        giflib[3 * i] = map[out[i]].Red;
        giflib[3 * i + 1] = map[out[i]].Green;
        giflib[3 * i + 2] = map[out[i]].Blue;
    }
    const double giflibMse = giftest::MeanSquaredError(source, giflib);

    // The third argument turns dithering on or off; both must beat giflib's error.
    ImagePtr dithered(CQuantizer::Quantize(*photo, 256, true, nullptr));
    ImagePtr nearest(CQuantizer::Quantize(*photo, 256, false, nullptr));
    ASSERT_TRUE(dithered && nearest);
    const double ditheredMse = giftest::MeanSquaredError(source, ToRgb(*dithered));
    const double nearestMse = giftest::MeanSquaredError(source, ToRgb(*nearest));
    std::printf("plasma 1000x1000, 256 colours: giflib GifQuantizeBuffer MSE %.3f (PSNR %.2f dB); ours dithered "
                "MSE %.3f (%.2f dB), undithered MSE %.3f (%.2f dB)\n",
                giflibMse, giftest::Psnr(giflibMse), ditheredMse, giftest::Psnr(ditheredMse), nearestMse,
                giftest::Psnr(nearestMse));
    EXPECT_LT(ditheredMse, giflibMse);
    EXPECT_LT(nearestMse, giflibMse);
}

} // namespace
