// The committed BMP regression fixtures (tests/data/regress/bmp_load-*), each loaded
// by a test named after the fault it caught; tests/data/regress/bmp-fixtures.txt
// says how each was made.
#include "RegressFixture.h"
#include "bmp/BmpIO.h"
#include "bmp/bmp_refusal.h"
#include "image/PixelLimit.h"

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(BmpRegress, ImageMagickRle8RunsIntoTheRowPaddingAreDropped)
{
    // 33 x 4 from ImageMagick: rows of 36 encoded pixels, the last 3 padding.
    const std::string file = RegressFixturePath("bmp_load-rle8-imagemagick-33.bmp");
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr image(CBmpIO::Load(CString(file.c_str()), error));
    ASSERT_NE(image, nullptr) << bmp::RefusalName(bmp::LoadRefusal()) << " in row " << bmp::LoadRefusalRow();
    ASSERT_EQ(image->GetMode(), IM_GRAY);
    ASSERT_EQ(image->Width(), 33);
    ASSERT_EQ(image->Height(), 4);
    const unsigned char grey[4] = {255, 170, 85, 0}; // top row first, as Pillow reads it
    for (int y = 0; y < 4; ++y) {
        const unsigned char* row = image->StoreRow(y);
        EXPECT_EQ(std::count(row, row + 33, grey[y]), 33) << "row " << y;
    }
}
