// Cut GIF files: the reader has always returned the pixels the code data reaches (the
// rest index 0); CGifCodec::Decode now says how many rows got all theirs. Top-down
// files count the rows above the cut; interlaced ones (made by ImageMagick) the rows
// of the passes that arrived, spread over the image.
#include "gif/GifCodec.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 97, kHeight = 61;

// Palette rows that compress poorly (so a cut lands mid-image) and all differ.
std::vector<unsigned char> EncodePattern()
{
    CImage image(IM_INDEXED, kWidth, kHeight, 72.0);
    CLut lut;
    lut.SetColors(256);
    for (unsigned i = 0; i < 256; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                          static_cast<unsigned char>(i * 7)};
    image.SetLut(lut);
    unsigned seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            image.StoreRow(y)[x] = static_cast<unsigned char>(x == 0 ? y + 1 : (seed >> 16) & 255);
        }
    std::vector<unsigned char> out;
    CImageError::IOError error;
    std::string reason;
    EXPECT_TRUE(CGifCodec::Encode(image, GifWriteOptions(), nullptr, out, error, &reason)) << reason;
    return out;
}

ImagePtr Decode(std::vector<unsigned char> const& file, size_t size, CImageMetadata& meta, std::string& reason)
{
    CImageError::IOError error;
    return ImagePtr(CGifCodec::Decode(file.data(), size, error, &meta, &reason));
}

bool SameRow(CImage const& a, CImage const& b, int y)
{
    return std::memcmp(a.StoreRow(y), b.StoreRow(y), static_cast<size_t>(a.Width())) == 0;
}

TEST(GifPartial, TopDownCutCountsTheRowsAboveIt)
{
    const std::vector<unsigned char> file = EncodePattern();
    CImageMetadata meta;
    std::string reason;
    const ImagePtr whole = Decode(file, file.size(), meta, reason);
    ASSERT_TRUE(whole) << reason;
    EXPECT_FALSE(meta.IsPartial());
    int lastRows = 0;
    for (int percent : {25, 50, 90}) {
        SCOPED_TRACE(percent);
        const ImagePtr part = Decode(file, file.size() * percent / 100, meta, reason);
        ASSERT_TRUE(part) << reason;
        ASSERT_TRUE(meta.IsPartial());
        EXPECT_EQ(meta.partial.rowsDeclared, kHeight);
        const int rows = meta.partial.rowsDecoded;
        ASSERT_LT(rows, kHeight);
        for (int y = 0; y < rows; ++y)
            ASSERT_TRUE(SameRow(*part, *whole, y)) << "row " << y;
        EXPECT_FALSE(SameRow(*part, *whole, rows)) << "the count stops a row short";
        EXPECT_GT(rows, lastRows); // more data, more rows
        lastRows = rows;
    }
}

TEST(GifPartial, InterlacedCutCountsTheRowsOfThePassesThatArrived)
{
    TempFolder dir;
    const std::vector<unsigned char> plain = EncodePattern();
    dir.Write("plain.gif", std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    const std::string command = "convert '" + (dir / "plain.gif") + "' -interlace GIF '" + (dir / "inter.gif") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ReadWhole(dir / "inter.gif");
    const std::vector<unsigned char> file(bytes.begin(), bytes.end());
    CImageMetadata meta;
    std::string reason;
    const ImagePtr whole = Decode(file, file.size(), meta, reason);
    ASSERT_TRUE(whole) << reason;
    // The first pass (rows 0, 8, 16 ...) is an eighth of the data: a cut at 40% holds
    // the first two passes (rows 0 mod 8 and 4 mod 8) and part of the third.
    const ImagePtr part = Decode(file, file.size() * 40 / 100, meta, reason);
    ASSERT_TRUE(part) << reason;
    ASSERT_TRUE(meta.IsPartial());
    int same = 0;
    for (int y = 0; y < kHeight; ++y) {
        same += SameRow(*part, *whole, y);
        if (y % 4 == 0) {
            EXPECT_TRUE(SameRow(*part, *whole, y)) << "row " << y;
        }
    }
    EXPECT_EQ(meta.partial.rowsDecoded, same);
    EXPECT_GT(same, (kHeight + 3) / 4);
    EXPECT_FALSE(SameRow(*part, *whole, kHeight - 2)); // the last pass never arrived
}

TEST(GifPartial, CutBeforeTheFirstPixelIsRefusedWithTheReadersReason)
{
    const std::vector<unsigned char> file = EncodePattern();
    CImageMetadata meta;
    std::string reason;
    EXPECT_FALSE(Decode(file, 20, meta, reason));
    EXPECT_EQ(reason, "GIF: the file ends inside its screen descriptor or colour table");
}

} // namespace
