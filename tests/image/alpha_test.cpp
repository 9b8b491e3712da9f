// Premultiplied alpha and flattening: the arithmetic of one sample against exact
// rationals, whole images of every mode taken, the colour bleed that premultiplying
// prevents when an image is reduced, and flattening against ImageMagick.
#include "image/Alpha.h"
#include "tests/TestFiles.h"
#include "transform/Scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Sample k of pixel x in row y, 8 or 16 bits (low byte first).
unsigned SampleAt(CImage const& image, int x, int y, int k)
{
    const int planes = image.GetPlanes();
    const unsigned char* row = image.StoreRow(y);
    if (image.GetBitsPerPlane() == 16) {
        const unsigned char* p = row + 2 * (static_cast<size_t>(x) * planes + k);
        return static_cast<unsigned>(p[0] | p[1] << 8);
    }
    return row[static_cast<size_t>(x) * planes + k];
}

void SetSample(CImage& image, int x, int y, int k, unsigned v)
{
    const int planes = image.GetPlanes();
    unsigned char* row = image.StoreRow(y);
    if (image.GetBitsPerPlane() == 16) {
        unsigned char* p = row + 2 * (static_cast<size_t>(x) * planes + k);
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    } else {
        row[static_cast<size_t>(x) * planes + k] = static_cast<unsigned char>(v);
    }
}

// An image of random samples, with alpha 0 and alpha max among them.
ImagePtr RandomImage(IMAGE_MODE mode, int width, int height, unsigned seed)
{
    ImagePtr image(new CImage(mode, width, height, 72.0));
    std::mt19937 random(seed);
    const unsigned max = image->GetBitsPerPlane() == 16 ? 65535u : 255u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < image->GetPlanes(); ++k)
                SetSample(*image, x, y, k, random() % (max + 1));
    if (ModeHasAlpha(mode)) {
        SetSample(*image, 0, 0, 0, 0);
        SetSample(*image, 1, 0, 0, max);
    }
    return image;
}

// Reduces an image to width x height with CScale as a host does (one tile; samples
// beyond the image repeat its edge).
ImagePtr Scale(CImage& image, int width, int height)
{
    const IMAGE_MODE mode = image.GetMode();
    CScale scale(CSize(width, height), CSize(image.Width(), image.Height()), true);
    CRect src;
    scale.GetSrcRect(CRect(0, 0, width, height), src);
    CPixMap in(mode, src.Width(), src.Height(), true);
    const int bytes = image.GetPlanes() * image.GetBitsPerPlane() / 8;
    for (int r = 0; r < src.Height(); ++r)
        for (int c = 0; c < src.Width(); ++c) {
            const int sx = std::clamp(src.left + c, 0, image.Width() - 1);
            const int sy = std::clamp(src.top + r, 0, image.Height() - 1);
            std::copy_n(image.StoreRow(sy) + static_cast<size_t>(sx) * bytes, bytes,
                        in.plane[0].data + r * in.plane[0].rowStride + c * bytes);
        }
    CPixMap out(mode, width, height, true);
    if (!scale.Transform(out, in))
        return nullptr;
    ImagePtr result(new CImage(mode, width, height, image.GetDpi()));
    result->SetBuf(0, 0, out, MM_CLIP, 1);
    return result;
}

bool RunShell(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(AlphaArithmetic, SpotChecksAtTheEndsAndTheRoundingMidpoints)
{
    struct Case {
        unsigned colour, alpha, max, premultiplied;
    };
    // clang-format off
    const Case premultiply[] = {
        {200, 0, 255, 0},        {200, 255, 255, 200},    {255, 1, 255, 1},
        {1, 127, 255, 0},        {1, 128, 255, 1},        // 127/255 < 1/2 < 128/255
        {3, 42, 255, 0},         {3, 43, 255, 1},         // 126/255 and 129/255
        {255, 128, 255, 128},    {128, 128, 255, 64},     // 64.25 down
        {65535, 65535, 65535, 65535}, {65535, 0, 65535, 0},
        {1, 32767, 65535, 0},    {1, 32768, 65535, 1},    // either side of the half
        {65535, 1, 65535, 1},    {40000, 50000, 65535, 30518}, // 30518.04
    };
    const Case unpremultiply[] = { // colour is the premultiplied sample here
        {0, 0, 255, 0},          {77, 0, 255, 0},         // no alpha: no colour
        {200, 255, 255, 200},    {1, 2, 255, 128},        // 127.5 rounds up
        {1, 3, 255, 85},         {2, 3, 255, 170},
        {1, 1, 255, 255},        {200, 100, 255, 255},    // beyond alpha: clamped
        {128, 128, 255, 255},    {64, 128, 255, 128},     // 127.5 up
        {1, 2, 65535, 32768},    {30518, 50000, 65535, 40000}, // 39999.97
        {65535, 65535, 65535, 65535}, {9, 0, 65535, 0},
    };
    // clang-format on
    for (Case const& c : premultiply)
        EXPECT_EQ(CAlpha::PremultiplySample(c.colour, c.alpha, c.max), c.premultiplied)
            << c.colour << " at alpha " << c.alpha << " of " << c.max;
    for (Case const& c : unpremultiply)
        EXPECT_EQ(CAlpha::UnpremultiplySample(c.colour, c.alpha, c.max), c.premultiplied)
            << c.colour << " at alpha " << c.alpha << " of " << c.max;

    // Flatten: alpha 0 gives the background, alpha max the colour, and the blend is
    // rounded to nearest: 100 * 128 + 200 * 127 = 38200, / 255 = 149.8.
    EXPECT_EQ(CAlpha::FlattenSample(100, 0, 200, 255), 200u);
    EXPECT_EQ(CAlpha::FlattenSample(100, 255, 200, 255), 100u);
    EXPECT_EQ(CAlpha::FlattenSample(100, 128, 200, 255), 150u);
    EXPECT_EQ(CAlpha::FlattenSample(0, 128, 1, 255), 0u); // 127/255
    EXPECT_EQ(CAlpha::FlattenSample(0, 127, 1, 255), 1u); // 128/255
    EXPECT_EQ(CAlpha::FlattenSample(65535, 65535, 0, 65535), 65535u);
    EXPECT_EQ(CAlpha::FlattenSample(65535, 32768, 0, 65535), 32768u);
    EXPECT_EQ(CAlpha::FlattenSample(0, 32768, 65535, 65535), 32767u);
}

// Every 8-bit colour at every alpha against the exact rational, and the precision
// the header promises for the way there and back.
TEST(AlphaArithmetic, EveryEightBitPairRoundsToNearestAndComesBackWithinHalfAStep)
{
    for (unsigned a = 0; a <= 255; ++a)
        for (unsigned c = 0; c <= 255; ++c) {
            const unsigned p = CAlpha::PremultiplySample(c, a, 255);
            ASSERT_EQ(p, static_cast<unsigned>(std::floor(c * a / 255.0 + 0.5))) << c << " at " << a;
            const unsigned back = CAlpha::UnpremultiplySample(p, a, 255);
            if (a == 0) {
                ASSERT_EQ(back, 0u);
                continue;
            }
            ASSERT_EQ(back, std::min(255u, static_cast<unsigned>(std::floor(p * 255.0 / a + 0.5))));
            ASSERT_LE(std::abs(static_cast<double>(back) - c), 255.0 / (2 * a) + 0.5) << c << " at " << a;
            if (a == 255) {
                ASSERT_EQ(back, c);
            }
        }
}

TEST(AlphaImage, PremultipliesAndUnpremultipliesEveryModeTakenSampleBySample)
{
    const IMAGE_MODE modes[] = {IM_GRAY | IM_ALPHA, IM_RGB | IM_ALPHA, IM_GRAY16 | IM_ALPHA, IM_RGB16 | IM_ALPHA};
    for (IMAGE_MODE mode : modes) {
        ImagePtr image = RandomImage(mode, 37, 5, 3);
        const unsigned max = image->GetBitsPerPlane() == 16 ? 65535u : 255u;
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr premultiplied(CAlpha::Premultiplied(*image, error));
        ASSERT_TRUE(premultiplied) << mode;
        ASSERT_EQ(premultiplied->GetMode(), mode);
        ImagePtr back(CAlpha::Unpremultiplied(*premultiplied, error));
        ASSERT_TRUE(back) << mode;
        for (int y = 0; y < image->Height(); ++y)
            for (int x = 0; x < image->Width(); ++x) {
                const unsigned a = SampleAt(*image, x, y, 0);
                ASSERT_EQ(SampleAt(*premultiplied, x, y, 0), a);
                ASSERT_EQ(SampleAt(*back, x, y, 0), a);
                for (int k = 1; k < image->GetPlanes(); ++k) {
                    const unsigned p = CAlpha::PremultiplySample(SampleAt(*image, x, y, k), a, max);
                    ASSERT_EQ(SampleAt(*premultiplied, x, y, k), p) << mode << " at " << x << "," << y;
                    ASSERT_EQ(SampleAt(*back, x, y, k), CAlpha::UnpremultiplySample(p, a, max));
                }
            }
        // In place gives the same as into a new image.
        ASSERT_TRUE(CAlpha::Premultiply(*image));
        EXPECT_EQ(
            0, std::memcmp(image->StoreRow(0), premultiplied->StoreRow(0), image->StoreRowBytes() * image->Height()));
        ASSERT_TRUE(CAlpha::Unpremultiply(*image));
        EXPECT_EQ(0, std::memcmp(image->StoreRow(0), back->StoreRow(0), image->StoreRowBytes() * image->Height()));
    }
}

TEST(AlphaImage, RefusesModesWithoutStraightColourAndAlpha)
{
    for (IMAGE_MODE mode : {IM_RGB, IM_GRAY16, IM_INDEXED | IM_ALPHA, IM_HLS | IM_ALPHA, IM_MASK | IM_ALPHA}) {
        ImagePtr image = RandomImage(mode, 4, 2, 5);
        const std::vector<unsigned char> before(image->StoreRow(0),
                                                image->StoreRow(0) + image->StoreRowBytes() * image->Height());
        EXPECT_FALSE(CAlpha::Premultiply(*image)) << mode;
        EXPECT_FALSE(CAlpha::Unpremultiply(*image)) << mode;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image->StoreRow(0))) << mode;
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(CAlpha::Premultiplied(*image, error), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    }
}

// Left half red and opaque, right half green and fully transparent, reduced 16 x 16 to
// 4 x 4: straight alpha lets the hidden green into the edge column; premultiplied,
// every visible pixel stays pure red.
TEST(AlphaImage, ReductionOfPremultipliedPixelsLetsNoHiddenColourBleed)
{
    for (IMAGE_MODE mode : {IM_RGB | IM_ALPHA, IM_RGB16 | IM_ALPHA}) {
        CImage image(mode, 16, 16, 72.0);
        const unsigned max = image.GetBitsPerPlane() == 16 ? 65535u : 255u;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool left = x < 8;
                SetSample(image, x, y, 0, left ? max : 0);
                SetSample(image, x, y, 1, left ? max : 0);
                SetSample(image, x, y, 2, left ? 0 : max);
                SetSample(image, x, y, 3, 0);
            }
        ASSERT_TRUE(CAlpha::Premultiply(image));
        ImagePtr reduced = Scale(image, 4, 4);
        ASSERT_TRUE(reduced);
        ASSERT_TRUE(CAlpha::Unpremultiply(*reduced));
        int visible = 0, partial = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const unsigned a = SampleAt(*reduced, x, y, 0);
                if (a == 0)
                    continue;
                ++visible;
                partial += a < max;
                EXPECT_EQ(SampleAt(*reduced, x, y, 1), max) << x << "," << y;
                EXPECT_EQ(SampleAt(*reduced, x, y, 2), 0u) << x << "," << y;
                EXPECT_EQ(SampleAt(*reduced, x, y, 3), 0u) << x << "," << y;
            }
        EXPECT_GE(visible, 8) << mode;
        EXPECT_GT(partial, 0) << mode; // the edge is there, and it is red
    }
}

TEST(AlphaFlatten, ResultModeFollowsTheImageAndTheBackground)
{
    const CColor white(CN_WHITE), red(CN_RED);
    const unsigned char grey16[2] = {0x34, 0x12};
    const CColor greyWide(IM_GRAY16, grey16, 2);
    CLut greys, colours;
    for (unsigned i = 0; i < 4; ++i) {
        greys[i] = LutColor{static_cast<unsigned char>(i * 80), static_cast<unsigned char>(i * 80),
                            static_cast<unsigned char>(i * 80)};
        colours[i] = LutColor{static_cast<unsigned char>(i * 80), 7, 9};
    }
    struct Case {
        IMAGE_MODE mode;
        CColor const* background;
        CLut const* lut;
        IMAGE_MODE result;
    };
    // clang-format off
    const Case cases[] = {
        {IM_RGB | IM_ALPHA, &white, nullptr, IM_RGB},
        {IM_RGB16 | IM_ALPHA, &white, nullptr, IM_RGB16},
        {IM_GRAY | IM_ALPHA, &white, nullptr, IM_GRAY},
        {IM_GRAY | IM_ALPHA, &greyWide, nullptr, IM_GRAY},
        {IM_GRAY | IM_ALPHA, &red, nullptr, IM_RGB},      // the red shows through
        {IM_GRAY16 | IM_ALPHA, &white, nullptr, IM_GRAY16},
        {IM_GRAY16 | IM_ALPHA, &red, nullptr, IM_RGB16},
        {IM_INDEXED | IM_ALPHA, &white, &greys, IM_GRAY},
        {IM_INDEXED | IM_ALPHA, &red, &greys, IM_RGB},
        {IM_INDEXED | IM_ALPHA, &white, &colours, IM_RGB},
        {IM_INDEXED, &red, &greys, IM_GRAY},              // nothing to show through
        {IM_INDEXED, &white, &colours, IM_RGB},
        {IM_GRAY, &red, nullptr, IM_GRAY},                // copied
        {IM_RGB16, &white, nullptr, IM_RGB16},
    };
    // clang-format on
    for (Case const& c : cases) {
        ImagePtr image = RandomImage(c.mode, 9, 3, 11);
        if (c.lut) {
            image->SetLut(*c.lut);
            for (int y = 0; y < 3; ++y) // indices within the table
                for (int x = 0; x < 9; ++x)
                    SetSample(*image, x, y, image->GetPlanes() - 1, SampleAt(*image, x, y, 0) % 4);
        }
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr flat(CAlpha::Flatten(*image, *c.background, error));
        ASSERT_TRUE(flat) << c.mode;
        EXPECT_EQ(flat->GetMode(), c.result) << c.mode;
        if (!ModeHasAlpha(c.mode) && c.mode != IM_INDEXED) {
            EXPECT_EQ(0, std::memcmp(flat->StoreRow(0), image->StoreRow(0), image->StoreRowBytes() * 3));
        }
    }
}

TEST(AlphaFlatten, ComposesEachSampleOverTheBackgroundAtTheImagesDepth)
{
    // 16-bit image over an 8-bit background: the background widens as c * 257.
    CImage wide(IM_RGB16 | IM_ALPHA, 3, 1, 72.0);
    const unsigned samples[3][4] = {{0, 1, 2, 3}, {65535, 10, 20, 30}, {32768, 65535, 0, 40000}};
    for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 4; ++k)
            SetSample(wide, x, 0, k, samples[x][k]);
    const unsigned char bg[3] = {10, 128, 255};
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr flat(CAlpha::Flatten(wide, CColor(IM_RGB, bg, 3), error));
    ASSERT_TRUE(flat);
    for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(SampleAt(*flat, x, 0, k),
                      CAlpha::FlattenSample(samples[x][k + 1], samples[x][0], bg[k] * 257u, 65535))
                << x << " " << k;
    EXPECT_EQ(SampleAt(*flat, 0, 0, 1), 128u * 257); // alpha 0: the background
    EXPECT_EQ(SampleAt(*flat, 1, 0, 1), 20u);        // alpha max: the colour

    // 8-bit image over a translucent 16-bit background: its alpha is ignored and
    // its components narrow to nearest: 0x1234 = 4660 -> 18.13 -> 18.
    const unsigned char argb16[8] = {0, 0, 0x34, 0x12, 0xFF, 0xFF, 0x80, 0x80};
    CImage narrow(IM_RGB | IM_ALPHA, 1, 1, 72.0);
    ImagePtr onto(CAlpha::Flatten(narrow, CColor(IM_RGB16 | IM_ALPHA, argb16, 8), error));
    ASSERT_TRUE(onto);
    EXPECT_EQ(SampleAt(*onto, 0, 0, 0), 18u);
    EXPECT_EQ(SampleAt(*onto, 0, 0, 1), 255u);
    EXPECT_EQ(SampleAt(*onto, 0, 0, 2), 128u); // 32896 -> 127.999

    // Palette entries at or beyond the table's count are black, as in the conversion.
    CImage indexed(IM_INDEXED | IM_ALPHA, 2, 1, 72.0);
    CLut lut;
    lut[0] = LutColor{200, 100, 50};
    indexed.SetLut(lut);
    SetSample(indexed, 0, 0, 0, 255);
    SetSample(indexed, 1, 0, 0, 255);
    SetSample(indexed, 1, 0, 1, 7);
    ImagePtr rgb(CAlpha::Flatten(indexed, CColor(CN_WHITE), error));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(SampleAt(*rgb, 0, 0, 0), 200u);
    EXPECT_EQ(SampleAt(*rgb, 0, 0, 2), 50u);
    EXPECT_EQ(SampleAt(*rgb, 1, 0, 1), 0u);
}

TEST(AlphaFlatten, RefusesModesAndBackgroundsWithoutAnRgbMeaning)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    for (IMAGE_MODE mode : {IM_HLS | IM_ALPHA, IM_YCC, IM_MASK | IM_ALPHA, IM_CHANNELS8}) {
        CImage image(mode, 2, 2, 72.0);
        error = CImageError::IOERR_NONE;
        EXPECT_EQ(CAlpha::Flatten(image, CColor(CN_WHITE), error), nullptr) << mode;
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE) << mode;
    }
    CImage image(IM_RGB | IM_ALPHA, 2, 2, 72.0);
    const unsigned char hls[3] = {1, 2, 3};
    error = CImageError::IOERR_NONE;
    EXPECT_EQ(CAlpha::Flatten(image, CColor(IM_HLS, hls, 3), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
}

// ImageMagick's `-background COLOR -flatten` on the same straight RGBA pixels (every
// alpha from 0 to 255 over random colours), 8 and 16 bits per sample, pixel for pixel.
// The 16-bit image uses alphas a * 257, so that its blends are not all exact.
TEST(AlphaFlatten, MatchesImageMagickFlatten)
{
    ASSERT_TRUE(RunShell("convert -version")) << "ImageMagick's convert is needed (package imagemagick)";
    TempFolder folder;
    for (int bits : {8, 16}) {
        const IMAGE_MODE mode = bits == 8 ? IM_RGB | IM_ALPHA : IM_RGB16 | IM_ALPHA;
        ImagePtr image = RandomImage(mode, 32, 16, 17);
        const unsigned max = bits == 8 ? 255u : 65535u;
        for (int i = 0; i < 32 * 16; ++i) // every 8-bit alpha once, spread over 16 bits
            SetSample(*image, i % 32, i / 32, 0, (i % 256) * (max / 255));
        // Our store is A,R,G,B; ImageMagick's raw rgba is R,G,B,A (low byte first with
        // -endian LSB).
        std::string raw;
        const int bytes = bits / 8;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                for (int k : {1, 2, 3, 0})
                    for (int b = 0; b < bytes; ++b)
                        raw += static_cast<char>(SampleAt(*image, x, y, k) >> (8 * b));
        const std::string in = folder.Write("in.rgba", raw), out = folder / "out.rgb";
        const std::string depth = " -depth " + std::to_string(bits) + " -endian LSB ";
        for (const char* colour : {"white", "rgb(30,144,255)", "black"}) {
            ASSERT_TRUE(RunShell("convert -size 32x16" + depth + "rgba:'" + in + "' -background '" + colour +
                                 "' -flatten" + depth + "rgb:'" + out + "'"))
                << colour;
            const std::string magick = ReadWhole(out);
            ASSERT_EQ(magick.size(), size_t{32} * 16 * 3 * bytes);
            const unsigned char* bg = nullptr;
            const unsigned char kWhite[3] = {255, 255, 255}, kBlue[3] = {30, 144, 255}, kBlack[3] = {0, 0, 0};
            bg = colour[0] == 'w' ? kWhite : colour[0] == 'r' ? kBlue : kBlack;
            CImageError::IOError error = CImageError::IOERR_NONE;
            ImagePtr flat(CAlpha::Flatten(*image, CColor(IM_RGB, bg, 3), error));
            ASSERT_TRUE(flat);
            int below = 0, above = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const size_t at = ((static_cast<size_t>(y) * 32 + x) * 3 + k) * bytes;
                        unsigned theirs = static_cast<unsigned char>(magick[at]);
                        if (bytes == 2)
                            theirs |= static_cast<unsigned>(static_cast<unsigned char>(magick[at + 1])) << 8;
                        const int diff = static_cast<int>(SampleAt(*flat, x, y, k)) - static_cast<int>(theirs);
                        below = std::min(below, diff);
                        above = std::max(above, diff);
                    }
            // ImageMagick 6.9 (Q16) blends at 16 bits and its 8-bit output is the exact
            // blend truncated (measured on every sample: floor, not nearest); ours is
            // nearest, so at 8 bits ours is theirs or one more, never less. At 16 bits
            // both round to nearest and agree exactly.
            EXPECT_EQ(below, 0) << bits << "-bit over " << colour;
            EXPECT_LE(above, bits == 8 ? 1 : 0) << bits << "-bit over " << colour;
        }
    }
}
