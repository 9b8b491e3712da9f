// The whole-image operations that split their work over CParallel: rows and tiles on
// three threads, and two such calls at once on one source. ThreadSanitizer (the
// test command's TSan build) checks that no range touches another's memory; the
// bytes must equal the single-threaded result.
#include "image/Parallel.h"
#include "io/Convert.h"
#include "io/IO.h"
#include "io/image_helpers.h"
#include "transform/Rotate.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::vector<unsigned char> Turned(CImage& image, double degrees, unsigned threads, CColor const* background)
{
    RotateOptions options;
    options.degrees = degrees;
    options.threads = threads;
    options.background = background;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::unique_ptr<CImage> turned(CRotate::Apply(image, options, error));
    return turned ? Pixels(*turned) : std::vector<unsigned char>();
}

} // namespace

TEST(ParallelSplit, RotationOnThreeThreadsAndTwoAtOnceMatchesOneThread)
{
    auto image = RandomImage(IM_RGB | IM_ALPHA, 300, 520, 11);
    const unsigned char grey[3] = {90, 90, 90};
    const CColor background(IM_RGB, grey, 3);
    const auto expected = Turned(*image, 20, 1, &background);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(Turned(*image, 20, 3, &background) == expected);
    // Without a background the source is only read, so two calls may share it.
    const auto plain = Turned(*image, -35, 1, nullptr);
    std::vector<unsigned char> a, b;
    std::thread first([&] { a = Turned(*image, -35, 2, nullptr); });
    std::thread second([&] { b = Turned(*image, -35, 3, nullptr); });
    first.join();
    second.join();
    EXPECT_TRUE(a == plain);
    EXPECT_TRUE(b == plain);
}

TEST(ParallelSplit, ConversionOnThreeThreadsMatchesTheFacade)
{
    for (IMAGE_MODE mode : {IM_HSV | IM_ALPHA, IM_RGB16, IM_INDEXED}) {
        auto image = RandomImage(mode, 700, 301, 5);
        CIO::IOError error = CIO::IOERR_NONE;
        std::unique_ptr<CImage> expected(CIO::ConvertImage(image.get(), IOF_TO_RGB, error));
        std::unique_ptr<CImage> split(CConvert::Apply(*image, IOF_TO_RGB, error, 3));
        ASSERT_TRUE(expected && split);
        EXPECT_TRUE(Pixels(*split) == Pixels(*expected)) << mode;
    }
}
