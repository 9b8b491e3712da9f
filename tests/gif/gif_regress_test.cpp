// The committed GIF regression fixtures (tests/data/regress/gif_load-*), each loaded
// by a test named after the fault it caught; tests/data/regress/gif-fixtures.txt
// says how each was made (fuzz/gif_seeds.py writes them).
#include "RegressFixture.h"
#include "gif/GifIO.h"
#include "image/PixelLimit.h"

#include <gtest/gtest.h>

namespace {

struct Loaded {
    ImagePtr image;
    CImageError::IOError error = CImageError::IOERR_NONE;
};

Loaded LoadFixture(const char* name)
{
    CPixelLimit::Set(0); // the default, 2^28
    Loaded l;
    l.image.reset(CGifIO::Load(CString(RegressFixturePath(name).c_str()), l.error));
    return l;
}

} // namespace

TEST(GifRegress, FrameOf65535SquareIsRefusedByThePixelLimit)
{
    // 29 bytes declaring a 65535 x 65535 frame with one pixel: once a 4 GiB image.
    ASSERT_EQ(RegressFixture("gif_load-frame-65535-square.gif").size(), 29u);
    Loaded l = LoadFixture("gif_load-frame-65535-square.gif");
    EXPECT_EQ(l.image, nullptr);
    EXPECT_EQ(l.error, CImageError::IOERR_BAD_FORMAT);
}

TEST(GifRegress, FrameWithoutAPixelIsRefusedBeforeTheImageIsMade)
{
    // 16384 x 16384, exactly the limit, whose code data is a clear and an end code.
    ASSERT_EQ(RegressFixture("gif_load-frame-16384-square-no-pixel.gif").size(), 28u);
    Loaded l = LoadFixture("gif_load-frame-16384-square-no-pixel.gif");
    EXPECT_EQ(l.image, nullptr);
    EXPECT_EQ(l.error, CImageError::IOERR_BAD_FORMAT);
}
