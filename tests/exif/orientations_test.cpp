// The eight EXIF orientations of one photo (plasma, 320 x 240), each stored as a
// camera of that orientation stores it, tag included. Loaded, the tag read with CExif
// and undone with COrient, every one must show the upright picture:
// - PNG (lossless): the stored pixels turned by ImageMagick, the eXIf chunk written by
//   exiftool, read back through CPngIO. Equal pixel for pixel.
// - JPEG: turned in the DCT domain by jpegtran -perfect -copy all (the EXIF segment
//   kept), the tag set in place with CExif::SetOrientation, read through CJpegIO. The
//   decoder's IDCT is not symmetric under transposition and mirroring (its row and
//   column passes round differently), so these differ from the upright decode by a few
//   levels at a few pixels (measured: at most 3, mean 0.044 for the transposing turns;
//   at most 2 for the mirrors; 0 for the flip top-bottom). A wrong turn differs by tens
//   of levels almost everywhere.
#include "ExifBlocks.h"
#include "TestFiles.h"
#include "exif/Exif.h"
#include "image/Orient.h"
#include "jpeg/JpegIO.h"
#include "png/PngIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

std::vector<unsigned char> Pixels(CImage const& image)
{
    std::vector<unsigned char> bytes;
    for (int y = 0; y < image.Height(); ++y)
        bytes.insert(bytes.end(), image.StoreRow(y), image.StoreRow(y) + image.StoreRowBytes());
    return bytes;
}

void RunOk(std::string const& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

const char* const kPhoto = "-seed 7 -size 320x240 plasma:fractal -blur 0x1";

// The stored picture of orientation N is the upright one turned by the inverse of the
// turn that orientation asks for: [N] is the ImageMagick option, then jpegtran's.
const char* const kImageMagickTurn[9] = {
    nullptr, "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 270", "-transverse", "-rotate 90"};
const char* const kJpegtranTurn[9] = {nullptr,          "",           "-flip horizontal", "-rotate 180",
                                      "-flip vertical", "-transpose", "-rotate 270",      "-transverse",
                                      "-rotate 90"};

TEST(ExifOrientations, AllEightPngLoadUprightAndEqualPixelForPixel)
{
    TempFolder folder;
    const std::string upright = folder / "upright.png";
    RunOk(std::string("convert ") + kPhoto + " -depth 8 'PNG24:" + upright + "'");
    CImageError::IOError error{};
    ImagePtr reference(CPngIO::Load(upright.c_str(), error, nullptr, nullptr));
    ASSERT_TRUE(reference) << error;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string stored = folder / ("stored" + std::to_string(orientation) + ".png");
        RunOk("convert '" + upright + "' " + kImageMagickTurn[orientation] + " 'PNG24:" + stored +
              "' && exiftool -overwrite_original -n -Orientation=" + std::to_string(orientation) + " '" + stored + "'");
        CImageMetadata metadata;
        ImagePtr image(CPngIO::Load(stored.c_str(), error, &metadata, nullptr));
        ASSERT_TRUE(image) << error;
        const int tag = CExif::Orientation(metadata.exif);
        EXPECT_EQ(tag, orientation);
        ImagePtr shown(COrient::Apply(*image, COrient::FromExifOrientation(tag)));
        ASSERT_EQ(shown->Width(), reference->Width());
        ASSERT_EQ(shown->Height(), reference->Height());
        EXPECT_TRUE(Pixels(*shown) == Pixels(*reference));
    }
}

TEST(ExifOrientations, AllEightJpegTurnedByJpegtranLoadUprightWithinIdctRounding)
{
    TempFolder folder;
    const std::string upright = folder / "upright.jpg";
    // 4:4:4, so that chroma upsampling adds no rounding of its own.
    RunOk(std::string("convert ") + kPhoto + " -sampling-factor 1x1 -quality 92 '" + upright +
          "' && exiftool -overwrite_original -n -Make=Tessera -Orientation=1 '" + upright + "'");
    CImageError::IOError error{};
    ImagePtr reference(CJpegIO::Load(upright.c_str(), error, nullptr));
    ASSERT_TRUE(reference) << error;
    const std::vector<unsigned char> expected = Pixels(*reference);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string stored = folder / ("stored" + std::to_string(orientation) + ".jpg");
        RunOk("jpegtran -perfect -copy all " + std::string(kJpegtranTurn[orientation]) + " -outfile '" + stored +
              "' '" + upright + "'");
        // The tag is rewritten in place, so the segment keeps its length.
        std::string file = ReadWhole(stored);
        size_t offset = 0, length = 0;
        ASSERT_TRUE(FindExifBlock(file, offset, length));
        std::vector<unsigned char> block(file.begin() + offset, file.begin() + offset + length);
        ASSERT_TRUE(CExif::SetOrientation(block, orientation));
        ASSERT_EQ(block.size(), length);
        file.replace(offset, length, std::string(block.begin(), block.end()));
        folder.Write("stored" + std::to_string(orientation) + ".jpg", file);

        ImagePtr image(CJpegIO::Load(stored.c_str(), error, nullptr));
        ASSERT_TRUE(image) << error;
        const std::string loaded = ReadWhole(stored);
        ASSERT_TRUE(FindExifBlock(loaded, offset, length));
        const int tag =
            CExif::Orientation(std::vector<unsigned char>(loaded.begin() + offset, loaded.begin() + offset + length));
        EXPECT_EQ(tag, orientation);
        ImagePtr shown(COrient::Apply(*image, COrient::FromExifOrientation(tag)));
        ASSERT_EQ(shown->Width(), reference->Width());
        ASSERT_EQ(shown->Height(), reference->Height());
        const std::vector<unsigned char> actual = Pixels(*shown);
        int worst = 0;
        long long total = 0;
        for (size_t i = 0; i < actual.size(); ++i) {
            const int d = std::abs(actual[i] - expected[i]);
            worst = std::max(worst, d);
            total += d;
        }
        EXPECT_LE(worst, 4);
        EXPECT_LT(static_cast<double>(total) / actual.size(), 0.1);
    }
}

} // namespace
