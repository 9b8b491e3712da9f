// CConvert: CIO::ConvertImage's conversion with its rows on several threads gives the
// single-threaded bytes, mode, palette and error codes for every flag family and mode
// the facade converts.
#include "image/Parallel.h"
#include "image/PixelLimit.h"
#include "io/Convert.h"
#include "io/IO.h"
#include "io/image_helpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const CIO::IOError kUntouched = CIO::IOERR_BAD_PATH; // a value the conversion never sets

} // namespace

TEST(ConvertParallel, AnyThreadCountGivesTheFacadesBytes)
{
    const IMAGE_MODE models[] = {IM_GRAY, IM_INDEXED, IM_RGB, IM_HLS, IM_HSV, IM_GRAY16, IM_RGB16, IM_YCC};
    // Rows per range: at least 65536 pixels, so these split into three ranges; 8193
    // pixels also cross the kernels' span of 8192.
    struct Size {
        int w, h;
    } const sizes[] = {{1031, 197}, {8193, 23}};
    const unsigned flagSets[] = {IOF_TO_RGB, IOF_HUE_TO_RGB, IOF_TO_RGB_NO_ALPHA, IOF_TO_RGB | IOF_BMP_RLE};
    CLut lut;
    for (unsigned i = 0; i < 200; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(255 - i), static_cast<unsigned char>(i), 33};
    unsigned seed = 1;
    int converted = 0;
    for (IMAGE_MODE model : models)
        for (int alpha = 0; alpha < 2; ++alpha)
            for (auto s : sizes) {
                const IMAGE_MODE mode = alpha ? model | IM_ALPHA : model;
                auto image = RandomImage(mode, s.w, s.h, ++seed);
                image->SetLut(lut);
                for (unsigned flags : flagSets) {
                    CIO::IOError facadeError = kUntouched;
                    ImagePtr expected(CIO::ConvertImage(image.get(), flags, facadeError));
                    const auto expectedBytes = expected ? Pixels(*expected) : std::vector<unsigned char>();
                    for (unsigned threads : {1u, 2u, 3u}) {
                        CIO::IOError error = kUntouched;
                        ImagePtr out(CConvert::Apply(*image, flags, error, threads));
                        EXPECT_EQ(error, facadeError);
                        ASSERT_EQ(out != nullptr, expected != nullptr) << "mode " << mode << " flags " << flags;
                        if (!out)
                            continue;
                        ++converted;
                        EXPECT_EQ(out->GetMode(), expected->GetMode());
                        EXPECT_EQ(out->GetDpi(), expected->GetDpi());
                        EXPECT_TRUE(Pixels(*out) == expectedBytes)
                            << "mode " << mode << " flags " << flags << " " << s.w << "x" << s.h << ", " << threads
                            << " threads";
                    }
                }
            }
    EXPECT_GT(converted, 200); // most pairs convert; the others are refusals or "nothing to do"
}

TEST(ConvertParallel, RefusalsAreTheFacades)
{
    struct RestoreLimit {
        uint64_t saved = CPixelLimit::Get();
        ~RestoreLimit() { CPixelLimit::Set(saved); }
    } restore;
    const struct {
        IMAGE_MODE mode;
        unsigned flags;
        uint64_t limit; // 0: the default
        CIO::IOError error;
    } cases[] = {
        {IM_CHANNELS8, IOF_TO_RGB, 0, CIO::IOERR_UNSUPPORTED_MODE},
        {IM_RGB, IOF_TO_RGB, 0, kUntouched},                                    // nothing to convert
        {IM_GRAY16 | IM_ALPHA, IOF_TO_RGB, 0, kUntouched},                      // converts
        {IM_GRAY16 | IM_ALPHA, IOF_TO_RGB, 110 * 97 - 1, CIO::IOERR_NO_MEMORY}, // beyond the limit
    };
    for (auto const& c : cases) {
        CPixelLimit::Set(c.limit);
        auto image = std::make_unique<CImage>(c.mode, 110, 97, 72.0);
        CIO::IOError error = kUntouched;
        ImagePtr out(CConvert::Apply(*image, c.flags, error, 2));
        EXPECT_EQ(error, c.error) << c.mode;
        EXPECT_EQ(out != nullptr, c.error == kUntouched && c.mode != IM_RGB) << c.mode;
    }
}
