// The image model: mode tables, CPixMap layout, CLut/CColor, and CImage tile
// transfers in every map layout against a pixel pattern known at every position.
#include "image/Image.h"
#include "image/Planes.h"
#include "io/IO.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

// Each row gives a mode's plane count and bits per sample. The last three rows, IM_CHANNELS8 with
// IM_ALPHA and the raw values 4 and 9, expect zero for both, so a mode outside the table reports
// no planes and no sample size. The channel and plain mask modes report zero planes because their
// plane count is not fixed by the mode.
TEST(ModeTables, PlanesAndBitsOfEveryMode)
{
    struct Row {
        IMAGE_MODE mode;
        int planes, bits;
        // clang-format off
    } const rows[] = {
        {IM_GRAY, 1, 8},           {IM_INDEXED, 1, 8},         {IM_RGB, 3, 8},
        {IM_HLS, 3, 8},            {IM_HSV, 3, 8},             {IM_GRAY16, 1, 16},
        {IM_RGB16, 3, 16},         {IM_YCC, 3, 8},             {IM_CHANNELS8, 0, 8},
        {IM_CHANNELS16, 0, 16},    {IM_CHANNELS32, 0, 32},     {IM_CHANNELS64, 0, 64},
        {IM_MASK, 0, 8},           {IM_MASK16, 0, 16},         {IM_GRAY | IM_ALPHA, 2, 8},
        {IM_INDEXED | IM_ALPHA, 2, 8}, {IM_RGB | IM_ALPHA, 4, 8}, {IM_HLS | IM_ALPHA, 4, 8},
        {IM_HSV | IM_ALPHA, 4, 8}, {IM_YCC | IM_ALPHA, 4, 8},  {IM_GRAY16 | IM_ALPHA, 2, 16},
        {IM_RGB16 | IM_ALPHA, 4, 16}, {IM_MASK | IM_ALPHA, 1, 8}, {IM_MASK16 | IM_ALPHA, 1, 16},
        {IM_CHANNELS8 | IM_ALPHA, 0, 0}, {static_cast<IMAGE_MODE>(4), 0, 0}, {static_cast<IMAGE_MODE>(9), 0, 0},
    };
    // clang-format on
    for (auto const& r : rows) {
        EXPECT_EQ(ModePlaneCount(r.mode), r.planes) << r.mode;
        EXPECT_EQ(ModeBitsPerSample(r.mode), r.bits) << r.mode;
        // The expected value is a plain numeric range test on the enum, from IM_CHANNELS8 to
        // IM_CHANNELS64 inclusive.
        EXPECT_EQ(IsChannelsMode(r.mode), r.mode >= IM_CHANNELS8 && r.mode <= IM_CHANNELS64) << r.mode;
    }
}

TEST(PixMap, LayoutOfTheDocumentedCases)
{
    // A mode with no planes gives an empty map: zero planes and no buffer, even though interleaved
    // storage was requested.
    CPixMap none(static_cast<IMAGE_MODE>(4), 10, 10, true);
    EXPECT_EQ(none.planes, 0);
    EXPECT_EQ(none.buffer[0].ptr, nullptr);

    // For channel modes the plane count comes from the last argument. The map is planar, so each
    // 16-bit plane has rows of 10 samples, which is 20 bytes. Step is counted in samples, not
    // bytes, because TestMap::At multiplies it by the sample size. The unused fourth descriptor
    // stays zeroed.
    CPixMap channels(IM_CHANNELS16, 10, 2, false, 3);
    EXPECT_EQ(channels.planes, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(channels.plane[i].rowStride, 20);
        EXPECT_EQ(channels.plane[i].step, 1);
        EXPECT_NE(channels.plane[i].data, nullptr);
    }
    EXPECT_EQ(channels.plane[3].rowStride, 0);
    EXPECT_EQ(channels.plane[3].data, nullptr);

    // Interleaved 5x3 RGBA: step 4 samples, stride 5 * 4 = 20 bytes, buffer 20 * 3 = 60 bytes.
    // Only descriptor 0 points at data in an interleaved map.
    CPixMap rgba(IM_RGB | IM_ALPHA, 5, 3, true);
    EXPECT_EQ(rgba.planes, 4);
    EXPECT_EQ(rgba.plane[0].step, 4);
    EXPECT_EQ(rgba.plane[0].rowStride, 20);
    EXPECT_EQ(rgba.size[0], 60u);
    EXPECT_EQ(rgba.plane[1].data, nullptr);

    // These strides fit rows rounded up to a multiple of four bytes: one grey byte gives 4, and
    // three RGB pixels (9 bytes) give 12.
    EXPECT_EQ(CPixMap(IM_GRAY, 1, 1, false).plane[0].rowStride, 4);
    EXPECT_EQ(CPixMap(IM_RGB, 3, 1, true).plane[0].rowStride, 12);

    // Four descriptors hold at most four planes: a larger channel count gets none.
    CPixMap tooMany(IM_CHANNELS8, 4, 4, false, 5);
    EXPECT_EQ(tooMany.planes, 0);
    EXPECT_EQ(tooMany.buffer[0].ptr, nullptr);
}

// Writing through the non-const index operator at index 9 raises the count to 10 (index plus one).
// Writing a lower index leaves the count unchanged. The copy keeps both count and entries, and
// const indexing only reads.
TEST(Lut, IndexingCountsEntriesAndCopiesKeepThem)
{
    CLut lut;
    EXPECT_EQ(lut.GetColors(), 0);
    lut[9] = LutColor{1, 2, 3};
    EXPECT_EQ(lut.GetColors(), 10);
    lut[3].red = 7;
    EXPECT_EQ(lut.GetColors(), 10);
    CLut copy(lut);
    CLut const& view = copy;
    EXPECT_EQ(view.GetColors(), 10);
    EXPECT_EQ(view[9].blue, 3);
    EXPECT_EQ(view[3].red, 7);
}

// The default colour is IM_RGB with all eight component bytes zero. Assignment replaces the mode
// as well as the components, and component 7 of the nine given bytes survives the copy.
TEST(Color, DefaultIsBlackAndCopiesKeepModeAndComponents)
{
    CColor black;
    EXPECT_EQ(black.GetMode(), IM_RGB);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(black.GetColor()[i], 0);
    const unsigned char c[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    CColor custom(IM_RGB16 | IM_ALPHA, c, 9);
    CColor copy = black;
    copy = custom;
    EXPECT_EQ(copy.GetMode(), IM_RGB16 | IM_ALPHA);
    EXPECT_EQ(copy.GetColor()[7], 8);
    EXPECT_EQ(CColor(CN_WHITE).GetColor()[2], 255);
}

namespace {

// The sample of plane p at image position (x, y) in the test pattern.
unsigned Pattern(int x, int y, int p, int bits)
{
    // Coordinates and plane are scaled by different large constants, so neighbouring positions and
    // planes differ. The xor-shift folds higher bits into the kept low bits. Example: Pattern(1,
    // 0, 0, 8) gives v = 7919 = 0x1EEF, then v ^ (v >> 7) = 0x1EEF ^ 0x3D = 0x1ED2, so the sample
    // is 0xD2.
    unsigned v = static_cast<unsigned>(x * 7919 + y * 104729 + p * 15485863);
    v ^= v >> 7;
    return bits == 8 ? (v & 0xFF) : (v & 0xFFFF);
}

// A map of a given layout over an independent buffer: interleaved, planar, either
// row direction, and planar with a sample step of 2.
enum Layout { Interleaved, Planar, InterleavedBottomUp, PlanarBottomUp, PlanarStep2 };

// TestMap lets CPixMap allocate its storage, then rewrites the plane descriptors to get the
// requested layout. For PlanarStep2 the descriptors point into wide rather than the map's own
// buffer, so those pointers stay valid only while this object lives.
struct TestMap {
    CPixMap map;
    std::vector<unsigned char> wide[4]; // storage for PlanarStep2
    TestMap(IMAGE_MODE mode, int w, int h, Layout layout)
        : map(mode, w, h, layout == Interleaved || layout == InterleavedBottomUp)
    {
        // In an interleaved map only descriptor 0 addresses memory, so only it is adjusted. Planar
        // maps adjust each plane.
        int n = layout == Interleaved || layout == InterleavedBottomUp ? 1 : map.planes;
        for (int i = 0; i < n; ++i) {
            if (layout == InterleavedBottomUp || layout == PlanarBottomUp) {
                // Bottom-up rows start at the last row and use a negated stride. With h = 3 and
                // stride 20, data moves 40 bytes forward and stride becomes -20, so row 2 lands on
                // the original start.
                map.plane[i].data += (h - 1) * map.plane[i].rowStride;
                map.plane[i].rowStride = -map.plane[i].rowStride;
            } else if (layout == PlanarStep2) {
                // Each plane gets its own zeroed buffer twice as wide, with samples at every other
                // position. The row stride is therefore w * 2 * bytes, for example 20 bytes for a
                // 5-wide 16-bit plane.
                int bytes = map.bits / 8;
                wide[i].assign(static_cast<size_t>(w) * h * 2 * bytes, 0);
                map.plane[i] = PlaneDesc{wide[i].data(), 2, w * 2 * bytes};
            }
        }
    }
    // Sample of plane p at map position (x, y).
    unsigned char* At(int x, int y, int p)
    {
        // Interleaved samples of one pixel are adjacent: offset = y * stride + (x * step + p) *
        // bytes. Planar samples use plane p's own descriptor. The long casts keep negative strides
        // signed and avoid int overflow in the products.
        int bytes = map.bits / 8;
        if (map.interleaved)
            return map.plane[0].data + static_cast<long>(y) * map.plane[0].rowStride +
                   (static_cast<long>(x) * map.plane[0].step + p) * bytes;
        return map.plane[p].data + static_cast<long>(y) * map.plane[p].rowStride +
               static_cast<long>(x) * map.plane[p].step * bytes;
    }
    unsigned Get(int x, int y, int p)
    {
        unsigned char* s = At(x, y, p);
        // 16-bit samples are read and written low byte first.
        return map.bits == 8 ? s[0] : static_cast<unsigned>(s[0] | s[1] << 8);
    }
    void Put(int x, int y, int p, unsigned v)
    {
        unsigned char* s = At(x, y, p);
        s[0] = static_cast<unsigned char>(v);
        if (map.bits == 16)
            s[1] = static_cast<unsigned char>(v >> 8);
    }
};

// Builds a pattern image through SetBuf, tile by tile in the given layout.
std::unique_ptr<CImage> PatternImage(IMAGE_MODE mode, int w, int h, Layout layout)
{
    // Tiles are 37 square, which does not divide 90 or 61. The last tiles overhang the edge, for
    // example columns 74 to 110 against a width of 90, and MM_CLIP must drop the overhang. Samples
    // are computed from image coordinates (tx + x), so the stored image does not depend on the
    // tiling or the layout.
    auto image = std::make_unique<CImage>(mode, w, h, 72.0);
    const int tile = 37;
    for (int ty = 0; ty < h; ty += tile) {
        for (int tx = 0; tx < w; tx += tile) {
            TestMap t(mode, tile, tile, layout);
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    for (int p = 0; p < t.map.planes; ++p)
                        t.Put(x, y, p, Pattern(tx + x, ty + y, p, t.map.bits));
            image->SetBuf(tx, ty, t.map, MM_CLIP, 1);
        }
    }
    return image;
}

} // namespace

TEST(ImageTransfer, EveryLayoutRoundTripsThroughThePattern)
{
    const IMAGE_MODE modes[] = {
        IM_GRAY, IM_RGB, IM_RGB | IM_ALPHA, IM_GRAY | IM_ALPHA, IM_RGB16, IM_GRAY16 | IM_ALPHA, IM_YCC | IM_ALPHA};
    const Layout layouts[] = {Interleaved, Planar, InterleavedBottomUp, PlanarBottomUp, PlanarStep2};
    // The fixed seed makes the random rectangles the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(42);
    for (IMAGE_MODE mode : modes) {
        for (Layout in : layouts) {
            auto image = PatternImage(mode, 90, 61, in);
            for (Layout out : layouts) {
                // Rectangles inside the image and across every edge (method 0 clips).
                for (int trial = 0; trial < 6; ++trial) {
                    // Sizes run from 1 to 60 and origins from -20 to 109 and -20 to 79. Rectangles
                    // can therefore start before the 90x61 image, end past it, or miss it
                    // entirely.
                    int w = 1 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 60);
                    int x = static_cast<int>(rng() % 130) - 20, y = static_cast<int>(rng() % 100) - 20;
                    TestMap t(mode, w, h, out);
                    // Prefilling with a sentinel (0xA5 for 8-bit, 0xA5A5 for 16-bit) shows that a
                    // clipped GetBuf leaves every position outside the image untouched.
                    const unsigned sentinel = 0xA5A5 & (t.map.bits == 8 ? 0xFF : 0xFFFF);
                    for (int yy = 0; yy < h; ++yy)
                        for (int xx = 0; xx < w; ++xx)
                            for (int p = 0; p < t.map.planes; ++p)
                                t.Put(xx, yy, p, sentinel);
                    image->GetBuf(x, y, t.map, MM_CLIP, 1);
                    for (int yy = 0; yy < h; ++yy) {
                        for (int xx = 0; xx < w; ++xx) {
                            bool inside = x + xx >= 0 && x + xx < 90 && y + yy >= 0 && y + yy < 61;
                            for (int p = 0; p < t.map.planes; ++p) {
                                unsigned want = inside ? Pattern(x + xx, y + yy, p, t.map.bits) : sentinel;
                                // ASSERT stops at the first wrong sample instead of reporting
                                // thousands of follow-on mismatches.
                                ASSERT_EQ(t.Get(xx, yy, p), want)
                                    << "mode " << mode << " layouts " << in << "/" << out << " at " << x + xx << ","
                                    << y + yy << " plane " << p;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(ImageTransfer, OutsideSamplesTakeMaskColourOrZero)
{
    // A 14x14 read at (-2, -3) from a 10x10 image overhangs every edge: 2 columns on the left, 2
    // on the right, 3 rows above and 1 below.
    auto image = PatternImage(IM_RGB16 | IM_ALPHA, 10, 10, Planar);
    const unsigned char c[8] = {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40};
    image->SetMaskColor(CColor(IM_RGB16 | IM_ALPHA, c, 8));
    for (maskMethod method : {MM_MASK_COLOR, MM_ZERO}) {
        for (Layout layout : {Interleaved, Planar}) {
            TestMap t(IM_RGB16 | IM_ALPHA, 14, 14, layout);
            image->GetBuf(-2, -3, t.map, method, 1);
            for (int y = 0; y < 14; ++y) {
                for (int x = 0; x < 14; ++x) {
                    int ix = x - 2, iy = y - 3;
                    bool inside = ix >= 0 && ix < 10 && iy >= 0 && iy < 10;
                    for (int p = 0; p < 4; ++p) {
                        unsigned outside =
                            method == MM_MASK_COLOR ? static_cast<unsigned>(c[2 * p] | c[2 * p + 1] << 8) : 0;
                        ASSERT_EQ(t.Get(x, y, p), inside ? Pattern(ix, iy, p, 16) : outside) << x << "," << y;
                    }
                }
            }
        }
    }
}

namespace {

// The samples GetBuf writes outside an image of `mode` whose mask colour is `color`.
std::vector<unsigned> MaskFill(IMAGE_MODE mode, CColor const& color, CLut const* lut = nullptr)
{
    // The 1x1 map read at (-5, 0) lies wholly outside the 2x2 image, so its only pixel holds
    // nothing but the mask fill. Being interleaved, all of its samples sit behind descriptor 0.
    CImage image(mode, 2, 2, 72.0);
    if (lut)
        image.SetLut(*lut);
    image.SetMaskColor(color);
    CPixMap map(mode, 1, 1, true);
    image.GetBuf(-5, 0, map, MM_MASK_COLOR, 1);
    std::vector<unsigned> samples;
    for (int p = 0; p < map.planes; ++p) {
        const unsigned char* s = map.plane[0].data + p * (map.bits / 8);
        samples.push_back(map.bits == 8 ? s[0] : static_cast<unsigned>(s[0] | s[1] << 8));
    }
    return samples;
}

CColor Rgb(unsigned char r, unsigned char g, unsigned char b)
{
    const unsigned char c[3] = {r, g, b};
    return CColor(IM_RGB, c, 3);
}

} // namespace

// The mask colour used to be copied component by component into the planes whatever
// its mode: white around an RGBA picture came out A=255 R=255 G=255 B=0, around a
// 16-bit one (65535, 255, 0).
TEST(ImageRegress, MaskColourIsConvertedIntoTheImageMode)
{
    CLut lut;
    lut[0] = LutColor{0, 0, 0};
    lut[1] = LutColor{250, 250, 250};
    lut[2] = LutColor{200, 0, 0};
    lut[3] = LutColor{255, 255, 255}; // beyond the colour count: never chosen
    // Indexing entry 3 raised the count to 4, and SetColors then lowers it to 3, which keeps entry
    // 3 out of the search.
    lut.SetColors(3);
    const unsigned char wide[6] = {0x34, 0x12, 0xCD, 0xAB, 0x00, 0xFF}; // 0x1234, 0xABCD, 0xFF00
    const unsigned char greyAlpha[2] = {40, 90};                        // alpha 40, grey 90
    const unsigned char own[4] = {7, 8, 9, 10};
    // In the expected vectors, alpha occupies plane 0 when the mode has one. 8-bit levels widen by
    // multiplying by 257 (10 becomes 2570), 16-bit ones narrow to their high byte (0x1234 becomes
    // 0x12), and opaque alpha is the full value. Indexed images take the nearest LUT entry: white
    // gives entry 1 (250, 250, 250).
    struct {
        IMAGE_MODE mode;
        CColor color;
        std::vector<unsigned> want;
    } cases[] = {
        {IM_RGB | IM_ALPHA, CColor(CN_WHITE), {255, 255, 255, 255}},
        {IM_RGB16, CColor(CN_WHITE), {65535, 65535, 65535}},
        {IM_RGB16 | IM_ALPHA, Rgb(10, 20, 30), {65535, 2570, 5140, 7710}},
        {IM_RGB, CColor(IM_RGB16, wide, 6), {0x12, 0xAB, 0xFF}},
        {IM_RGB | IM_ALPHA, CColor(IM_GRAY | IM_ALPHA, greyAlpha, 2), {40, 90, 90, 90}},
        {IM_GRAY, CColor(CN_WHITE), {255}},
        {IM_GRAY, CColor(CN_RED), {76}}, // (299 * 255 + 500) / 1000
        {IM_GRAY, Rgb(0, 0, 255), {29}}, // (114 * 255 + 500) / 1000
        {IM_GRAY16, CColor(CN_GRAY), {128 * 257}},
        {IM_GRAY16, CColor(IM_RGB16, wide, 6), {(299 * 0x1234 + 587 * 0xABCD + 114 * 0xFF00 + 500) / 1000}},
        {IM_GRAY | IM_ALPHA, CColor(CN_TRANSPARENT), {0, 0}},
        {IM_GRAY16 | IM_ALPHA, CColor(CN_WHITE), {65535, 65535}},
        {IM_INDEXED, CColor(CN_WHITE), {1}},
        {IM_INDEXED, CColor(CN_RED), {2}},
        {IM_INDEXED | IM_ALPHA, CColor(CN_BLACK), {255, 0}},
        {IM_MASK | IM_ALPHA, CColor(CN_WHITE), {255}},
        // A colour already in the image's mode, and models without an RGB meaning, are
        // copied component by component as before.
        {IM_RGB | IM_ALPHA, CColor(IM_RGB | IM_ALPHA, own, 4), {7, 8, 9, 10}},
        {IM_HLS, CColor(CN_RED), {255, 0, 0}},
        {IM_RGB, CColor(IM_HSV, own, 3), {7, 8, 9}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(MaskFill(c.mode, c.color, &lut), c.want)
            << "image mode " << c.mode << ", colour mode " << c.color.GetMode();
    // An indexed image without colours takes entry 0.
    EXPECT_EQ(MaskFill(IM_INDEXED, CColor(CN_WHITE)), std::vector<unsigned>{0});
}

// The converted mask colour, put through the toolkit's mode conversion to 8-bit RGB
// (grey expansion, 16-bit narrowing), gives the colour back wherever the image's
// mode can hold it: every grey level into grey, every level into 16-bit modes.
TEST(ImageRegress, MaskColourAgreesWithTheModeConversion)
{
    // For every level the fill is written into a 1x1 image and converted to 8-bit RGB, which must
    // reproduce the input. For example, level 10 fills an RGB16 plane with 2570 = 0x0A0A, whose
    // high byte is 10 again. The v * 7 component wraps modulo 256 through the cast.
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned char other = static_cast<unsigned char>(255 - v), third = static_cast<unsigned char>(v * 7);
        const CColor grey =
            Rgb(static_cast<unsigned char>(v), static_cast<unsigned char>(v), static_cast<unsigned char>(v));
        const CColor colour = Rgb(static_cast<unsigned char>(v), other, third);
        struct {
            IMAGE_MODE mode;
            // The references bind to grey and colour, which live until the end of this loop
            // iteration.
            CColor const& color;
        } cases[] = {{IM_GRAY, grey}, {IM_GRAY16, grey}, {IM_RGB16, colour}, {IM_RGB16 | IM_ALPHA, colour}};
        for (auto const& c : cases) {
            const std::vector<unsigned> fill = MaskFill(c.mode, c.color);
            CImage image(c.mode, 1, 1, 72.0);
            CPixMap map(c.mode, 1, 1, true);
            for (int p = 0; p < map.planes; ++p) {
                unsigned char* s = map.plane[0].data + p * (map.bits / 8);
                s[0] = static_cast<unsigned char>(fill[p]);
                if (map.bits == 16)
                    s[1] = static_cast<unsigned char>(fill[p] >> 8);
            }
            image.SetBuf(0, 0, map, MM_CLIP, 1);
            CIO::IOError error = CIO::IOERR_NONE;
            std::unique_ptr<CImage> rgb(CIO::ConvertImage(&image, IOF_TO_RGB_NO_ALPHA, error));
            ASSERT_NE(rgb, nullptr) << c.mode;
            ASSERT_EQ(rgb->GetMode(), IM_RGB);
            const unsigned char* px = rgb->StoreRow(0);
            const unsigned char* want = c.color.GetColor();
            EXPECT_EQ(std::vector<int>(px, px + 3), std::vector<int>(want, want + 3))
                << "mode " << c.mode << " level " << v;
        }
    }
}

TEST(ImageTransfer, RectangleWhollyOutsideIsFilledOrLeftAlone)
{
    // The map starts as all 9s. A clipped read wholly outside the image must leave it unchanged. A
    // SetBuf spanning columns -10 to -8 touches nothing, and the MM_ZERO read afterwards must zero
    // the whole map, which is checked at its last pixel.
    CImage image(IM_GRAY, 4, 4, 0.0);
    CPixMap map(IM_GRAY, 3, 3, true);
    FillBytes(map.plane[0].data, 9, static_cast<unsigned>(map.size[0]));
    image.GetBuf(100, -50, map, MM_CLIP, 1);
    EXPECT_EQ(map.plane[0].data[0], 9);
    image.SetBuf(-10, 2, map, MM_CLIP, 1); // nothing of it inside the image
    image.GetBuf(100, -50, map, MM_ZERO, 1);
    EXPECT_EQ(map.plane[0].data[2 * map.plane[0].rowStride + 2], 0);
}

TEST(ImageConstruction, AccessorsAndEmptyImages)
{
    CImage image(IM_INDEXED | IM_ALPHA, 7, 5, 96.5);
    EXPECT_EQ(image.GetMode(), IM_INDEXED | IM_ALPHA);
    EXPECT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetPlanes(), 2);
    EXPECT_EQ(image.GetBitsPerPlane(), 8);
    EXPECT_EQ(image.Width(), 7);
    EXPECT_EQ(image.Height(), 5);
    // The dpi is returned exactly as given.
    EXPECT_EQ(image.GetDpi(), 96.5);
    // A new image is zero everywhere.
    CPixMap map(IM_INDEXED | IM_ALPHA, 7, 5, true);
    FillBytes(map.plane[0].data, 0xFF, static_cast<unsigned>(map.size[0]));
    image.GetBuf(0, 0, map, MM_CLIP, 1);
    // In an interleaved two-plane map, byte 13 of row 4 is the second sample of pixel 6, the last
    // pixel of the image.
    EXPECT_EQ(map.plane[0].data[4 * map.plane[0].rowStride + 13], 0);

    // A zero-sized image accepts reads and writes without changing its size.
    CImage empty(IM_RGB, 0, 0, 0.0);
    CPixMap tile(IM_RGB, 4, 4, true);
    empty.GetBuf(0, 0, tile, MM_ZERO, 1);
    empty.SetBuf(0, 0, tile, MM_CLIP, 1);
    EXPECT_EQ(empty.Width(), 0);

    // 2e9 by 2e9 pixels of four 16-bit planes cannot be allocated, and construction is expected to
    // throw std::bad_alloc rather than produce an image.
    EXPECT_THROW(CImage(IM_RGB16 | IM_ALPHA, 2000000000, 2000000000, 0.0), std::bad_alloc);
}
