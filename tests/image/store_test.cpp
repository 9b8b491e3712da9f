// The CImage store's two starts: zeroed (the specified constructor) and unspecified
// (decoders that write every byte). Both give the same layout; a zeroed store stays
// zeroed even where the heap hands back a block an unspecified image has written.
#include "image/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(ImageStore, ZeroedStoreIsZeroAfterTheHeapReusesAWrittenBlock)
{
    // Sizes below and above the mapped-store threshold (32 MiB), odd rows.
    const struct {
        IMAGE_MODE mode;
        int width, height;
    } cases[] = {{IM_RGB, 333, 111}, {IM_RGB | IM_ALPHA, 1001, 2001}, {IM_RGB16 | IM_ALPHA, 2049, 2049}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.width);
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<CImage> written(
                new CImage(c.mode, c.width, c.height, 72.0, CImage::StoreStart::Unspecified));
            ASSERT_EQ(written->StoreRowBytes(), CImage(c.mode, c.width, 1, 72.0).StoreRowBytes());
            for (int y = 0; y < c.height; ++y)
                std::memset(written->StoreRow(y), 0xA5, written->StoreRowBytes());
            written.reset();
            CImage zeroed(c.mode, c.width, c.height, 72.0);
            bool allZero = true;
            for (int y = 0; y < c.height && allZero; ++y) {
                const unsigned char* row = zeroed.StoreRow(y);
                for (size_t i = 0; i < zeroed.StoreRowBytes(); ++i)
                    allZero = allZero && row[i] == 0;
            }
            EXPECT_TRUE(allZero);
        }
    }
}

TEST(ImageStore, ImageWithoutPixelsHasNoStoreWhicheverTheStart)
{
    for (auto start : {CImage::StoreStart::Zeroed, CImage::StoreStart::Unspecified}) {
        CImage empty(IM_RGB, 0, 5, 72.0, start);
        EXPECT_EQ(empty.StoreRow(0), nullptr);
    }
}

} // namespace
