// CRotateScale: geometry, tiling, backgrounds and the refused requests.
#include "TransformTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

const double kPi = 3.141592653589793;

// Deletes the raw pointer that Transform returns, including when an assertion leaves the test
// early.
struct Owned {
    CImage* image;
    ~Owned() { delete image; }
};

} // namespace

// Each angle is stored reduced to [0, 2π): 2π becomes 0 and -π/2 becomes 3π/2; 1e300 is reduced
// with fmod instead of by removing one turn at a time.
TEST(RotateGeometry, NormalisesTheAngleAndSizesTheResult)
{
    struct {
        int srcW, srcH, newW, newH;
        double angle, stored;
        int w, h;
    } const cases[] = {
        {100, 50, 100, 50, 0.0, 0.0, 100, 50},
        {100, 50, 100, 50, kPi + kPi, 0.0, 100, 50},
        {100, 50, 100, 50, -kPi / 2, -kPi / 2 + (kPi + kPi), 51, 101},
        {100, 50, 100, 50, kPi / 2, kPi / 2, 51, 100}, // cos is a tiny positive number: ceil widens
        {100, 50, 100, 50, kPi, kPi, 100, 51},
        {300, 300, 300, 300, kPi / 4, kPi / 4, 426, 425},
        {100, 50, 100, 50, 1e300, std::fmod(1e300, kPi + kPi), -1, -1}, // no endless loop of whole turns
    };
    for (auto const& c : cases) {
        CImage source(IM_GRAY, c.srcW, c.srcH, 72.0);
        CRotateScale rotate(source);
        // The last two arguments are the use-colour flag and the colour pointer; neither is used
        // here.
        Owned result{rotate.Transform(c.newW, c.newH, c.angle, nullptr, true, false, nullptr)};
        ASSERT_NE(result.image, nullptr);
        // The stored angle is compared exactly, so the reduction must give the same double as the
        // expected value.
        EXPECT_EQ(TransformTestAccess::Angle(rotate), c.stored) << "angle " << c.angle;
        // A case with w = -1 checks only the stored angle, not the size.
        if (c.w > 0) {
            EXPECT_EQ(result.image->Width(), c.w) << "angle " << c.angle;
            EXPECT_EQ(result.image->Height(), c.h) << "angle " << c.angle;
        }
        // The result carries 96 DPI whatever the source's 72.
        EXPECT_EQ(result.image->GetDpi(), 96.0);
    }
}

// With no turn and no scaling, the origin is 0, 0 and each column or row advances one whole source
// pixel, 65536 in 16.16 fixed point.
TEST(RotateGeometry, IdentityHasWholePixelSteps)
{
    CImage source(IM_RGB, 64, 48, 72.0);
    CRotateScale rotate(source);
    Owned result{rotate.Transform(64, 48, 0.0, nullptr, false, false, nullptr)};
    ASSERT_NE(result.image, nullptr);
    EXPECT_EQ(TransformTestAccess::Origin(rotate).x, 0.0);
    EXPECT_EQ(TransformTestAccess::Origin(rotate).y, 0.0);
    EXPECT_EQ(TransformTestAccess::ColStepX(rotate), 65536);
    EXPECT_EQ(TransformTestAccess::ColStepY(rotate), 0);
    EXPECT_EQ(TransformTestAccess::RowStepX(rotate), 0);
    EXPECT_EQ(TransformTestAccess::RowStepY(rotate), 65536);
}

// A tile's source footprint stays within 245 pixels: reducing by 10 allows 24, since 24 x 10 = 240
// and 25 x 10 = 250; at π/4, 173 x √2 ≈ 244.7 but 174 x √2 ≈ 246.1; enlarging by 10 stops at the
// 256 cap.
TEST(RotateGeometry, TileSizesKeepTheFootprintWithin245Pixels)
{
    struct {
        int src, size;
        double angle;
        int tile;
    } const cases[] = {
        {1000, 100, 0.0, 24},
        {100, 1000, 0.0, 256},
        {300, 300, kPi / 4, 173},
    };
    for (auto const& c : cases) {
        CImage source(IM_GRAY, c.src, c.src, 72.0);
        CRotateScale rotate(source);
        Owned result{rotate.Transform(c.size, c.size, c.angle, nullptr, true, false, nullptr)};
        ASSERT_NE(result.image, nullptr);
        EXPECT_EQ(TransformTestAccess::TileWidth(rotate), c.tile);
        EXPECT_EQ(TransformTestAccess::TileHeight(rotate), c.tile);
    }
}

// CalculateSize uses the size and angle given to Settings, so a quarter turn swaps 100 x 50 to 50
// x 100.
TEST(RotateGeometry, CalculateSizeTurnsAboutTheCentreOfTheSettings)
{
    CImage source(IM_GRAY, 10, 10, 72.0);
    CRotateScale rotate(source);
    rotate.Settings(100, 50, 0.0, false);
    EXPECT_EQ(TransformTestAccess::CalculateSize(rotate), CSize(100, 50));
    rotate.Settings(100, 50, kPi / 2, false);
    EXPECT_EQ(TransformTestAccess::CalculateSize(rotate), CSize(50, 100));
}

TEST(RotateTransform, IdentityReproducesTheSource)
{
    for (IMAGE_MODE mode : {IM_RGB, IM_RGB16 | IM_ALPHA, IM_INDEXED | IM_ALPHA, IM_GRAY16}) {
        auto source = RandomImage(mode, 530, 300, 11);
        // Every kernel level, from 0 to MaxKernelLevel inclusive, is selected through
        // TransformSwitches and must reproduce the source with no turn.
        for (int level = 0; level <= MaxKernelLevel(); ++level) {
            TransformSwitches sw(true, level);
            CRotateScale rotate(*source);
            Owned result{rotate.Transform(530, 300, 0.0, nullptr, true, false, nullptr)};
            ASSERT_NE(result.image, nullptr);
            EXPECT_EQ(result.image->GetMode(), mode);
            EXPECT_EQ(Pixels(*result.image), Pixels(*source)) << "mode " << mode << " level " << level;
        }
    }
}

// The vector walk gives the bytes of the reference routines at any angle and scale.
TEST(RotateTransform, KernelLevelsAgree)
{
    struct {
        IMAGE_MODE mode;
        int newW, newH;
        double angle;
    } const cases[] = {
        {IM_RGB, 400, 300, 0.5235987755982988},
        {IM_GRAY | IM_ALPHA, 700, 200, 2.0},
        {IM_RGB, 150, 90, -1.1},
        {IM_GRAY, 333, 333, kPi / 2},
    };
    auto source = RandomImage(IM_RGB, 320, 240, 17);
    for (auto const& c : cases) {
        // The same seed for every mode, so each level in a case sees the same picture.
        auto image = RandomImage(c.mode, 320, 240, 17);
        std::vector<uint8_t> reference;
        for (int level = 0; level <= MaxKernelLevel(); ++level) {
            TransformSwitches sw(true, level);
            CRotateScale rotate(*image);
            // The centre is at one third of the height, so the turn is not about the middle.
            DPOINT centre{c.newW / 2.0, c.newH / 3.0};
            Owned result{rotate.Transform(c.newW, c.newH, c.angle, &centre, true, false, nullptr)};
            ASSERT_NE(result.image, nullptr);
            // Level 0 gives the reference bytes, and every later level must match them exactly.
            if (level == 0)
                reference = Pixels(*result.image);
            else
                EXPECT_EQ(Pixels(*result.image), reference) << "angle " << c.angle << " level " << level;
        }
    }
}

TEST(RotateTransform, CornersTakeTheRequestedBackground)
{
    CImage source(IM_RGB, 80, 60, 72.0);
    // The source is a flat grey of 128, so the corner bytes below can only come from the
    // background.
    std::vector<uint8_t> grey(80 * 60 * 3, 128);
    SetPixels(source, grey);
    const unsigned char rgb[3] = {10, 200, 30};
    CColor color(IM_RGB, rgb, 3);
    CRotateScale rotate(source);

    Owned coloured{rotate.Transform(80, 60, 0.7, nullptr, true, true, &color)};
    ASSERT_NE(coloured.image, nullptr);
    auto px = Pixels(*coloured.image);
    EXPECT_EQ(px[0], 10); // the top-left corner lies outside the turned picture
    EXPECT_EQ(px[1], 200);
    EXPECT_EQ(px[2], 30);
    // Transform leaves the background it used as the source's mask colour.
    const CColor mask = source.GetMaskColor();
    EXPECT_EQ(std::vector<int>(mask.GetColor(), mask.GetColor() + 3), (std::vector<int>{10, 200, 30}));

    // Without a colour (also when the colour pointer is null) the corners are 0.
    for (bool useColor : {false, true}) {
        // With the flag off, or on but with a null colour, the corners are 0.
        Owned plain{rotate.Transform(80, 60, 0.7, nullptr, true, useColor, nullptr)};
        ASSERT_NE(plain.image, nullptr);
        px = Pixels(*plain.image);
        EXPECT_EQ(px[0] + px[1] + px[2], 0);
    }
}

// The background reached the corners component by component whatever its mode: white
// around an RGBA picture came out yellow, around a 16-bit one (65535, 255, 0).
TEST(RotateRegress, WhiteBackgroundIsWhiteInEveryMode)
{
    // Entries 0 to 9 hold only red ramps except entry 6, which is white, so the indexed corner
    // must select 6.
    CLut lut;
    for (unsigned i = 0; i < 10; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(i), 0, 0};
    lut[6] = LutColor{255, 255, 255};
    struct {
        IMAGE_MODE mode;
        // 16-bit white is 65535, stored as two bytes of 255.
        std::vector<uint8_t> corner; // the store bytes of result pixel (0, 0)
    } cases[] = {
        {IM_RGB | IM_ALPHA, {255, 255, 255, 255}},
        {IM_RGB16, {255, 255, 255, 255, 255, 255}},
        {IM_RGB16 | IM_ALPHA, {255, 255, 255, 255, 255, 255, 255, 255}},
        {IM_GRAY, {255}},
        {IM_GRAY16 | IM_ALPHA, {255, 255, 255, 255}},
        {IM_INDEXED, {6}},
    };
    const CColor white(CN_WHITE);
    for (auto const& c : cases) {
        CImage source(c.mode, 80, 60, 72.0);
        source.SetLut(lut);
        CRotateScale rotate(source);
        CColor background(white);
        Owned result{rotate.Transform(80, 60, 0.7, nullptr, true, true, &background)};
        ASSERT_NE(result.image, nullptr) << c.mode;
        const auto px = Pixels(*result.image);
        EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + c.corner.size()), c.corner) << "mode " << c.mode;
    }
}

// Scale ratios beyond 32767 source pixels per result pixel: the 16.16 steps used to
// be converted from doubles out of int range (undefined), and the kernels' step after
// a row's last sample overflowed int. Steps saturate at 2^30; the samples, taken at
// whole and half source pixels of a flat source, keep its level.
TEST(RotateRegress, StepsBeyond32767PixelsSaturate)
{
    struct {
        int srcW, newW;
        double angle;
    } cases[] = {
        {65535, 2, 0.0}, // 32767.5 pixels per column: a valid int, but one step more overflows
        {65535, 1, 0.0}, // 65535: beyond int in 16.16
        {65535, 3, 3.0}, // turned: negative steps
        {60000, 1, 1.2},
    };
    for (auto const& c : cases) {
        // A one-row source that is flat at 77 can only sample to about 77 wherever the steps land.
        CImage source(IM_GRAY, c.srcW, 1, 72.0);
        SetPixels(source, std::vector<uint8_t>(static_cast<size_t>(c.srcW), 77));
        CRotateScale rotate(source);
        Owned result{rotate.Transform(c.newW, 1, c.angle, nullptr, true, false, nullptr)};
        ASSERT_NE(result.image, nullptr) << c.srcW << "/" << c.newW;
        // All four steps, including the negative ones from the turned cases, stay within 2^30 in
        // magnitude.
        for (int step : {TransformTestAccess::ColStepX(rotate), TransformTestAccess::ColStepY(rotate),
                         TransformTestAccess::RowStepX(rotate), TransformTestAccess::RowStepY(rotate)})
            EXPECT_LE(std::abs(step), 1 << 30);
        if (c.angle == 0.0) {
            // For example, 65535 / 2 gives 65536 x 32767.5 = 2147450880, above 2^30 = 1073741824,
            // so the step saturates at 2^30.
            EXPECT_EQ(TransformTestAccess::ColStepX(rotate), int(std::min(1073741824.0, 65536.0 * c.srcW / c.newW)));
            for (uint8_t v : Pixels(*result.image))
                EXPECT_NEAR(v, 77, 1);
        }
    }
    // Corners that map beyond 2^30 source pixels have no 16.16 position: refused. (The
    // store of this 1 GiB source is mapped, never touched.)
    CImage wide(IM_GRAY, (1 << 30) + 4096, 1, 72.0);
    // The width is 2^30 + 4096, so a result pixel maps to a source position past 2^30.
    CRotateScale far(wide);
    Owned refused{far.Transform(1, 1, 0.0, nullptr, true, false, nullptr)};
    EXPECT_EQ(refused.image, nullptr);
}

TEST(RotateTransform, IndexedSourceKeepsItsTableAndIndices)
{
    auto source = RandomImage(IM_INDEXED | IM_ALPHA, 200, 150, 23);
    {
        // indices from a small set, alpha as generated
        auto px = Pixels(*source);
        // Indices drawn from only three values make any blended index easy to spot among the odd
        // bytes.
        const int few[3] = {3, 9, 250};
        for (size_t i = 1; i < px.size(); i += 2)
            px[i] = static_cast<uint8_t>(few[(i / 2 + i / 401) % 3]);
        SetPixels(*source, px);
    }
    CLut lut;
    for (int i = 0; i < 256; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(i), 1, 2};
    source->SetLut(lut);
    std::set<int> present;
    const auto in = Pixels(*source);
    for (size_t i = 1; i < in.size(); i += 2)
        present.insert(in[i]);
    // Index 0 is allowed because it fills the area outside the turned picture.
    present.insert(0); // the background outside the picture

    CRotateScale rotate(*source);
    Owned result{rotate.Transform(180, 170, 0.4, nullptr, true, false, nullptr)};
    ASSERT_NE(result.image, nullptr);
    EXPECT_EQ(result.image->GetMode(), IM_INDEXED | IM_ALPHA);
    // The table keeps all 256 entries and their colours, for example entry 77 with red 77.
    EXPECT_EQ(result.image->GetLut().GetColors(), 256);
    EXPECT_EQ(result.image->GetLut()[77].red, 77);
    const auto out = Pixels(*result.image);
    std::set<int> alphaValues;
    for (size_t i = 0; i < out.size(); i += 2) {
        // The bytes alternate alpha and index, and each index must be one already in the source or
        // 0.
        ASSERT_TRUE(present.count(out[i + 1])) << "index " << int(out[i + 1]) << " was blended";
        alphaValues.insert(out[i]);
    }
    // More than 200 distinct alpha values show that alpha is interpolated and not only picked.
    EXPECT_GT(alphaValues.size(), 200u); // alpha is interpolated
}

TEST(RotateTransform, RefusesWhatItCannotRender)
{
    CImage rgb(IM_RGB, 20, 20, 72.0);
    CRotateScale rotate(rgb);
    // A zero width, a negative height, a NaN angle and a 2e9 x 2e9 result are each refused with a
    // null result.
    EXPECT_EQ(rotate.Transform(0, 20, 0.3, nullptr, true, false, nullptr), nullptr);
    EXPECT_EQ(rotate.Transform(20, -1, 0.3, nullptr, true, false, nullptr), nullptr);
    EXPECT_EQ(rotate.Transform(20, 20, NAN, nullptr, true, false, nullptr), nullptr);
    EXPECT_EQ(rotate.Transform(2000000000, 2000000000, 0.3, nullptr, true, false, nullptr), nullptr);

    CImage channels(IM_CHANNELS8, 20, 20, 72.0);
    CRotateScale channelRotate(channels);
    // IM_CHANNELS8 sources are refused whatever the sizes.
    EXPECT_EQ(channelRotate.Transform(20, 20, 0.3, nullptr, true, false, nullptr), nullptr);
}

TEST(RotateCopy, OwnsMapsAndTableOfItsOwn)
{
    auto source = RandomImage(IM_RGB, 90, 60, 29);
    auto original = std::make_unique<CRotateScale>(*source);
    Owned expect{original->Transform(70, 80, 1.0, nullptr, true, false, nullptr)};
    // The copy and the assignment over a GRAY16 rotator are both made before the original is
    // destroyed.
    CRotateScale copy(*original);
    CImage other(IM_GRAY16, 5, 5, 72.0);
    CRotateScale assigned(other);
    assigned = *original;
    // Destroying the original first means the copies can match only with maps and a table of their
    // own.
    original.reset();
    Owned a{copy.Transform(70, 80, 1.0, nullptr, true, false, nullptr)};
    Owned b{assigned.Transform(70, 80, 1.0, nullptr, true, false, nullptr)};
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(Pixels(*a.image), Pixels(*expect.image));
    EXPECT_EQ(Pixels(*b.image), Pixels(*expect.image));
}
