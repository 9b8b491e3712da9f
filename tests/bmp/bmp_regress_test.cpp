// The committed BMP regression fixtures (tests/data/regress/bmp_load-*), each loaded
// by a test named after the fault it caught; tests/data/regress/bmp-fixtures.txt
// says how each was made.
#include "RegressFixture.h"
#include "bmp/BmpIO.h"
#include "bmp/bmp_refusal.h"
#include "image/PixelLimit.h"

#include <gtest/gtest.h>

TEST(BmpRegress, Rle8SquareOf32766IsRefusedByThePixelLimitBeforeAllocating)
{
    // 64 bytes declaring 32766 x 32766 8-bit RLE (2^30 pixels): once a 1 GiB image.
    const std::string file = RegressFixturePath("bmp_load-rle8-32766-square-64-bytes.bmp");
    ASSERT_EQ(RegressFixture("bmp_load-rle8-32766-square-64-bytes.bmp").size(), 64u);
    CPixelLimit::Set(0); // the default, 2^28
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr image(CBmpIO::Load(CString(file.c_str()), error));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(bmp::LoadRefusal(), bmp::Refusal::OverPixelLimit);
}
