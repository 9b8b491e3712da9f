// CRotate: the whole-image turn on several threads against the single-threaded walk
// the tool used before (CAlpha premultiply, CRotateScale::Transform, unpremultiply),
// byte for byte, on odd sizes with several rows of tiles per thread; its refusals;
// and the quarter turns that move pixels without resampling.
#include "TransformTest.h"
#include "image/Alpha.h"
#include "image/Orient.h"
#include "image/PixelLimit.h"
#include "transform/Rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Used by SingleWalk to convert degrees to the radians that CRotateScale::Transform takes.
const double kPi = 3.141592653589793;

// The turn as `tessera rotate` made it with one thread.
std::unique_ptr<CImage> SingleWalk(CImage& image, double degrees, int width, int height, CColor const* colour)
{
    // Stays empty for modes that CAlpha::Premultipliable rejects; the walk then turns the image
    // itself and skips Unpremultiply.
    std::unique_ptr<CImage> premultiplied;
    // A copy of the caller's colour, so premultiplying its samples below leaves the test cases'
    // shared colours unchanged.
    std::unique_ptr<CColor> background;
    if (colour)
        background = std::make_unique<CColor>(*colour);
    if (CAlpha::Premultipliable(image.GetMode())) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        premultiplied.reset(CAlpha::Premultiplied(image, error));
        // Only an RGBA background is premultiplied: index 0 holds alpha and indices 1 to 3 hold
        // red, green and blue, each scaled by that alpha, so it mixes like the premultiplied
        // pixels.
        if (background && background->GetMode() == (IM_RGB | IM_ALPHA)) {
            unsigned char* c = background->GetColor();
            for (int k = 1; k < 4; ++k)
                c[k] = static_cast<unsigned char>(CAlpha::PremultiplySample(c[k], c[0], 255));
        }
    }
    // Transform reads the premultiplied copy when one was made, otherwise the source as it is.
    CRotateScale rotate(premultiplied ? *premultiplied : image);
    // The turn's centre is half the result size, for example (306.5, 258.5) for 613 x 517.
    DPOINT centre{width / 2.0, height / 2.0};
    // std::fmod keeps the sign and drops whole turns, so -300 stays -300 and 540 becomes 180
    // before the conversion to radians; whether a background is used follows whether a colour was
    // given.
    std::unique_ptr<CImage> result(rotate.Transform(width, height, std::fmod(degrees, 360.0) * (kPi / 180.0), &centre,
                                                    true, background != nullptr, background.get()));
    // Undoes the premultiply only on a result that came from a premultiplied copy.
    if (result && premultiplied)
        CAlpha::Unpremultiply(*result);
    // Transform gives its result a DPI of its own, so the source's DPI is copied onto it.
    if (result)
        result->SetDpi(image.GetDpi());
    return result;
}

// An RGB colour, with its alpha first when the mode has IM_ALPHA.
CColor Colour(IMAGE_MODE mode, unsigned char a, unsigned char r, unsigned char g, unsigned char b)
{
    // The samples are stored as a, r, g, b; without alpha the colour starts one byte in and takes
    // three samples.
    const unsigned char withAlpha[4] = {a, r, g, b};
    return ModeHasAlpha(mode) ? CColor(mode, withAlpha, 4) : CColor(mode, withAlpha + 1, 3);
}

} // namespace

TEST(RotateImage, AnyThreadCountGivesTheBytesOfTheSingleThreadedWalk)
{
    const CColor opaque = Colour(IM_RGB, 255, 200, 30, 90);
    const CColor seeThrough = Colour(IM_RGB | IM_ALPHA, 100, 200, 30, 90);
    struct Case {
        IMAGE_MODE mode;
        int width, height;
        double degrees;
        // The zeros are passed to RotateOptions unchanged, and SingleWalk is given the source size
        // in their place.
        int scaledWidth, scaledHeight; // 0: the image's own size
        CColor const* background;
    } const cases[] = {
        {IM_RGB, 613, 517, 30, 0, 0, nullptr},
        {IM_RGB, 613, 517, -17.5, 0, 0, &opaque},
        {IM_RGB | IM_ALPHA, 401, 777, 123, 0, 0, &seeThrough},
        {IM_GRAY, 777, 401, 1, 0, 0, nullptr},
        {IM_GRAY | IM_ALPHA, 500, 603, 45, 0, 0, &opaque},
        {IM_RGB16 | IM_ALPHA, 333, 611, 200, 0, 0, nullptr},
        {IM_GRAY16, 611, 333, -300, 0, 0, &opaque},
        {IM_INDEXED, 520, 530, 10, 0, 0, &opaque},
        {IM_INDEXED | IM_ALPHA, 520, 530, 80, 0, 0, nullptr},
        {IM_HLS, 307, 701, 33, 0, 0, nullptr},
        {IM_RGB, 301, 203, 90, 655, 805, nullptr},         // a quarter turn with another size resamples
        {IM_RGB | IM_ALPHA, 257, 259, 7, 1, 900, nullptr}, // extreme aspect ratio, 1 pixel wide
    };
    for (Case const& c : cases) {
        // The seed is width plus height, so each case gets its own picture and the same one on
        // every run.
        auto image = RandomImage(c.mode, c.width, c.height, static_cast<unsigned>(c.width + c.height));
        // An unusual DPI, so the check below shows it is carried over rather than set by default.
        image->SetDpi(150);

        const int w = c.scaledWidth ? c.scaledWidth : c.width, h = c.scaledHeight ? c.scaledHeight : c.height;
        auto expected = SingleWalk(*image, c.degrees, w, h, c.background);
        ASSERT_TRUE(expected);
        const auto expectedBytes = Pixels(*expected);
        // A marker mask colour of 9, 8, 7, set after the walk, lets the check after the thread
        // loop show that Apply puts the mask colour back.
        image->SetMaskColor(Colour(IM_RGB, 255, 9, 8, 7)); // the walk above left its background there
        // One, two and three threads must all give the single walk's bytes, with each thread
        // rendering several rows of tiles on these sizes.
        for (unsigned threads : {1u, 2u, 3u}) {
            RotateOptions options;
            options.degrees = c.degrees;
            options.width = c.scaledWidth;
            options.height = c.scaledHeight;
            options.background = c.background;
            options.threads = threads;
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::unique_ptr<CImage> turned(CRotate::Apply(*image, options, error));
            ASSERT_TRUE(turned) << "mode " << c.mode << ", " << c.degrees << " degrees";
            // Modes that were premultiplied for the turn must come back in their own mode.
            EXPECT_EQ(turned->GetMode(), c.mode);
            EXPECT_EQ(turned->Width(), expected->Width());
            EXPECT_EQ(turned->Height(), expected->Height());
            EXPECT_EQ(turned->GetDpi(), 150);
            EXPECT_TRUE(Pixels(*turned) == expectedBytes)
                << "mode " << c.mode << ", " << c.degrees << " degrees, " << threads << " threads";
        }
        // The background was the mask colour only while the call ran.
        EXPECT_EQ(image->GetMaskColor().GetColor()[0], 9);
    }
}

// Whole quarter turns must equal COrient's pixel moves exactly, with no resampling.
TEST(RotateImage, QuarterTurnsMovePixelsAsTheyAre)
{
    // 37 x 23 is not square, so a width and height left unswapped would show.
    auto image = RandomImage(IM_RGB16 | IM_ALPHA, 37, 23, 4);
    // -90 must act as Rotate270, and 540 as Rotate180 once whole turns are dropped.
    const struct {
        double degrees;
        COrient::Turn turn;
    } cases[] = {{90, COrient::Turn::Rotate90},
                 {-90, COrient::Turn::Rotate270},
                 {540, COrient::Turn::Rotate180},
                 {0, COrient::Turn::Identity}};
    for (auto const& c : cases) {
        RotateOptions options;
        options.degrees = c.degrees;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::unique_ptr<CImage> turned(CRotate::Apply(*image, options, error));
        std::unique_ptr<CImage> expected(COrient::Apply(*image, c.turn));
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->Width(), expected->Width());
        EXPECT_TRUE(Pixels(*turned) == Pixels(*expected)) << c.degrees;
        long long w = 0, h = 0;
        // CanvasSize must predict the result size, for example 23 x 37 for a 90 degree turn.
        CRotate::CanvasSize(37, 23, c.degrees, w, h);
        EXPECT_EQ(w, turned->Width());
        EXPECT_EQ(h, turned->Height());
    }
}

TEST(RotateImage, RefusalsNameTheirCause)
{
    // The destructor puts back the process-wide pixel limit even when an assertion leaves the test
    // early.
    struct RestoreLimit {
        uint64_t saved = CPixelLimit::Get();
        ~RestoreLimit() { CPixelLimit::Set(saved); }
    } restore;
    const CColor opaque = Colour(IM_RGB, 255, 1, 2, 3);
    CImage channels(IM_CHANNELS8, 20, 20, 72);
    // HLS is refused here only because a background is given; the first test turns HLS with no
    // background.
    auto hls = RandomImage(IM_HLS, 20, 20, 1);
    auto rgb = RandomImage(IM_RGB, 100, 100, 2);
    struct Case {
        CImage* image;
        double degrees;
        CColor const* background;
        uint64_t limit;
        CImageError::IOError error;
    } const cases[] = {
        {&channels, 30, nullptr, 0, CImageError::IOERR_UNSUPPORTED_MODE},
        {hls.get(), 30, &opaque, 0, CImageError::IOERR_UNSUPPORTED_MODE},
        {rgb.get(), std::nan(""), nullptr, 0, CImageError::IOERR_UNSUPPORTED_MODE},
        // The 100 x 100 picture at 45 degrees is counted as a 143 x 143 canvas.
        {rgb.get(), 45, nullptr, 143 * 143 - 1, CImageError::IOERR_NO_MEMORY},
    };
    for (Case const& c : cases) {
        // The limit is set before each Apply, because each case needs its own.
        CPixelLimit::Set(c.limit);
        RotateOptions options;
        options.degrees = c.degrees;
        options.background = c.background;
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(CRotate::Apply(*c.image, options, error), nullptr) << c.degrees;
        EXPECT_EQ(error, c.error) << c.degrees;
    }
    // A limit of exactly 143 x 143 = 20449 pixels is accepted, one more than the refused 20448, so
    // the limit is inclusive.
    CPixelLimit::Set(143 * 143);
    RotateOptions options;
    options.degrees = 45;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::unique_ptr<CImage> turned(CRotate::Apply(*rgb, options, error));
    ASSERT_TRUE(turned);
    // The 45 degree canvas fits within 143 pixels.
    EXPECT_LE(turned->Width(), 143);
}
