// CExif: the orientation read from blocks of either byte order, rewritten in place
// (every other byte kept) or added through libexif (other tags kept, exiftool reads
// it), refusals, the summary of a block exiftool wrote, and every prefix of a block.
#include "ExifBlocks.h"
#include "TestFiles.h"
#include "exif/Exif.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr uint16_t kWidthTag = 0x0100, kOrientationTag = 0x0112, kResolutionUnitTag = 0x0128;

std::vector<unsigned char> ToBytes(std::string const& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::string Shell(std::string const& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// A small JPEG that carries `block` as its EXIF segment (made by ImageMagick, the
// segment put in after its SOI marker).
std::string JpegWithExif(TempFolder const& folder, std::vector<unsigned char> const& block)
{
    const std::string plain = folder / "plain.jpg";
    EXPECT_EQ(std::system(("convert -size 16x16 xc:gray '" + plain + "'").c_str()), 0);
    const std::string jpeg = ReadWhole(plain);
    const size_t segment = 2 + 6 + block.size();
    std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>(segment >> 8) +
                       static_cast<char>(segment & 0xFF) + std::string("Exif\0\0", 6) +
                       std::string(block.begin(), block.end());
    return folder.Write("tagged.jpg", jpeg.substr(0, 2) + app1 + jpeg.substr(2));
}

TEST(ExifOrientation, ReadsEveryValueInBothByteOrders)
{
    for (bool motorola : {false, true})
        for (int value = 1; value <= 8; ++value)
            EXPECT_EQ(
                CExif::Orientation(TiffBlock(motorola, {{kWidthTag, 4, 640}, {kOrientationTag, 3, uint32_t(value)}})),
                value)
                << (motorola ? "MM " : "II ") << value;
}

TEST(ExifOrientation, AbsentOutOfRangeOrUnreadableIsUpright)
{
    const std::vector<std::vector<unsigned char>> blocks = {
        {},
        TiffBlock(false, {{kWidthTag, 4, 640}}),
        TiffBlock(false, {{kOrientationTag, 3, 0}}),
        TiffBlock(true, {{kOrientationTag, 3, 9}}),
        TiffBlock(false, {{kOrientationTag, 4, 6}}), // a LONG, not a SHORT
        ToBytes("not an exif block at all"),
        ToBytes(std::string("II*\0\xFF\xFF\xFF\x7F", 8)), // IFD0 far beyond the block
    };
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(CExif::Orientation(blocks[i]), 1) << "block " << i;
}

TEST(ExifSetOrientation, RewritesTheTagInPlaceKeepingEveryOtherByte)
{
    for (bool motorola : {false, true}) {
        const std::vector<unsigned char> before =
            TiffBlock(motorola, {{kWidthTag, 4, 640}, {kOrientationTag, 3, 6}, {kResolutionUnitTag, 3, 2}});
        std::vector<unsigned char> after = before;
        ASSERT_TRUE(CExif::SetOrientation(after, 1));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(CExif::Orientation(after), 1);
        // The value sits in bytes 8..9 of the second entry: 8 + 2 + 12 + 8 = 30.
        for (size_t i = 0; i < before.size(); ++i) {
            if (i != 30 && i != 31) {
                EXPECT_EQ(after[i], before[i]) << "byte " << i << (motorola ? " (MM)" : " (II)");
            }
        }
    }
}

TEST(ExifSetOrientation, AddsAMissingTagThatPeersRead)
{
    TempFolder folder;
    std::vector<unsigned char> block = TiffBlock(true, {{kWidthTag, 4, 640}, {kResolutionUnitTag, 3, 3}});
    ASSERT_TRUE(CExif::SetOrientation(block, 8));
    EXPECT_EQ(CExif::Orientation(block), 8);
    const std::string jpeg = JpegWithExif(folder, block);
    EXPECT_EQ(Shell("exiftool -s3 -n -IFD0:Orientation -IFD0:ImageWidth -IFD0:ResolutionUnit '" + jpeg + "'"),
              "8\n640\n3");

    std::vector<unsigned char> empty;
    ASSERT_TRUE(CExif::SetOrientation(empty, 1));
    EXPECT_TRUE(empty.empty()); // no tag means upright already
    ASSERT_TRUE(CExif::SetOrientation(empty, 6));
    EXPECT_EQ(CExif::Orientation(empty), 6);
    EXPECT_EQ(Shell("exiftool -s3 -n -Orientation '" + JpegWithExif(folder, empty) + "'"), "6");
}

TEST(ExifSetOrientation, RefusesBadValuesAndUnreadableBlocksLeavingThemUntouched)
{
    const std::vector<unsigned char> good = TiffBlock(false, {{kOrientationTag, 3, 3}});
    for (int value : {0, 9, -1}) {
        std::vector<unsigned char> block = good;
        EXPECT_FALSE(CExif::SetOrientation(block, value)) << value;
        EXPECT_EQ(block, good);
    }
    for (std::string const& text :
         {std::string("garbage!"), std::string("II*\0\x40\0\0\0", 8), std::string("IM*\0\x08\0\0\0\0\0\0\0\0\0", 14)}) {
        std::vector<unsigned char> block = ToBytes(text);
        EXPECT_FALSE(CExif::SetOrientation(block, 6));
        EXPECT_EQ(block, ToBytes(text));
    }
}

TEST(ExifRegress, AnEntryOfTagZeroKeepsTheAddedOrientationOutWithoutAFault)
{
    // libexif adds no second entry of a tag, and a new entry has tag 0 until it is
    // initialized: the rewrite is refused and the block left as it was.
    for (bool motorola : {false, true}) {
        const std::vector<unsigned char> before = TiffBlock(motorola, {{0x0000, 3, 6}, {kWidthTag, 4, 640}});
        std::vector<unsigned char> block = before;
        EXPECT_FALSE(CExif::SetOrientation(block, 3));
        EXPECT_EQ(block, before);
        EXPECT_EQ(CExif::Orientation(block), 1);
    }
}

TEST(ExifRegress, OnlyTheFirstOfTwoOrientationEntriesIsRewritten)
{
    // libexif keeps the first entry of a tag. When it is not a SHORT the rewrite is
    // refused rather than patching the second one, which nobody reads.
    const std::vector<unsigned char> before = TiffBlock(true, {{kOrientationTag, 4, 6}, {kOrientationTag, 3, 6}});
    std::vector<unsigned char> block = before;
    EXPECT_FALSE(CExif::SetOrientation(block, 2));
    EXPECT_EQ(block, before);
    EXPECT_EQ(CExif::Orientation(block), 1);

    std::vector<unsigned char> shortFirst = TiffBlock(false, {{kOrientationTag, 3, 6}, {kOrientationTag, 3, 5}});
    ASSERT_TRUE(CExif::SetOrientation(shortFirst, 2));
    EXPECT_EQ(CExif::Orientation(shortFirst), 2);
    EXPECT_EQ(shortFirst[8 + 2 + 12 + 8], 5); // the second entry untouched
}

TEST(ExifSummary, GivesTheFieldsOfABlockExiftoolWrote)
{
    TempFolder folder;
    const std::string jpeg = folder / "camera.jpg";
    ASSERT_EQ(std::system(("convert -size 16x16 xc:gray '" + jpeg + "' && exiftool -q -overwrite_original -n " +
                           "-Make=Tessera -Model='Test Camera' '-DateTimeOriginal=2024:05:06 07:08:09' " +
                           "-ExposureTime=0.016666667 -FNumber=2.8 -ISO=200 -Orientation=6 '" + jpeg + "'")
                              .c_str()),
              0);
    const std::string file = ReadWhole(jpeg);
    size_t offset = 0, length = 0;
    ASSERT_TRUE(FindExifBlock(file, offset, length));
    const std::vector<unsigned char> block(file.begin() + offset, file.begin() + offset + length);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Make", "Tessera"},
        {"Model", "Test Camera"},
        {"DateTimeOriginal", "2024:05:06 07:08:09"},
        {"ExposureTime", "1/60 sec."},
        {"FNumber", "f/2.8"},
        {"ISOSpeedRatings", "200"},
        {"Orientation", "6 (Right-top)"},
    };
    EXPECT_EQ(CExif::Summary(block), expected);
    EXPECT_EQ(CExif::Orientation(block), 6);
    EXPECT_TRUE(CExif::Summary({}).empty());

    // Every prefix of the block reads without a fault, and a rewrite either succeeds
    // or leaves the prefix as it was.
    for (size_t n = 0; n < block.size(); ++n) {
        std::vector<unsigned char> prefix(block.begin(), block.begin() + n);
        const std::vector<unsigned char> copy = prefix;
        CExif::Summary(prefix);
        const int orientation = CExif::Orientation(prefix);
        EXPECT_TRUE(orientation >= 1 && orientation <= 8);
        if (!CExif::SetOrientation(prefix, 3)) {
            EXPECT_EQ(prefix, copy) << "prefix " << n;
        }
    }
}

} // namespace
