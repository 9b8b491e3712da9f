// tessera rotate by whole quarter turns and with --flip/--flop: the lossless path.
// Every case compares the saved file with COrient's turn of the input, pixel for
// pixel (COrient itself is checked against ImageMagick in tests/image).
#include "RunTool.h"

#include "bmp/BmpIO.h"
#include "image/Orient.h"
#include "tiff/TiffIO.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Turn = COrient::Turn;

// Wraps s in single quotes, the way every path is quoted in the command strings below.
std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

// Every byte of the store different from its neighbours.
ImagePtr Numbered(IMAGE_MODE mode, int width, int height)
{
    ImagePtr image(new CImage(mode, width, height, 72));
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            image->StoreRow(y)[i] = static_cast<unsigned char>(((y * image->StoreRowBytes() + i) * 2654435761u) >> 13);
    return image;
}

// Concatenates the store rows, so two results compare equal only when their row lengths, row
// counts and every stored byte agree.
std::vector<unsigned char> Bytes(CImage const& image)
{
    std::vector<unsigned char> bytes;
    for (int y = 0; y < image.Height(); ++y)
        bytes.insert(bytes.end(), image.StoreRow(y), image.StoreRow(y) + image.StoreRowBytes());
    return bytes;
}

// The load error is dropped; callers check the returned pointer instead.
ImagePtr LoadBmp(std::string const& path)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    return ImagePtr(CBmpIO::Load(CString(path), error));
}

TEST(ToolRotateLossless, QuarterTurnsAndMirrorsMovePixelsExactly)
{
    TempFolder dir;
    ImagePtr source = Numbered(IM_RGB, 23, 14);
    CImageError::IOError error = CImageError::IOERR_NONE;
    ASSERT_TRUE(CBmpIO::Save(CString(dir / "in.bmp"), *source, false, error));
    // The expected turn is computed from the image reloaded from in.bmp, so it matches exactly
    // what the tool reads from that file.
    ImagePtr input = LoadBmp(dir / "in.bmp");
    ASSERT_TRUE(input);
    struct Case {
        const char* options;
        Turn turn;
    };
    // Angles reduce to quarter turns: -270 and 450 (360 + 90) give Rotate90, 720 gives Identity.
    // --flip with --flop equals Rotate180, a quarter turn with a mirror gives Transverse or
    // Transpose, and --background leaves the quarter turn lossless.
    const Case cases[] = {
        {"--angle 90", Turn::Rotate90},         {"--angle -270", Turn::Rotate90},
        {"--angle 450", Turn::Rotate90},        {"--angle 180", Turn::Rotate180},
        {"--angle=-90", Turn::Rotate270},       {"--angle 270", Turn::Rotate270},
        {"--angle 0", Turn::Identity},          {"--angle 720", Turn::Identity},
        {"--flip", Turn::FlipTopBottom},        {"--flop", Turn::FlipLeftRight},
        {"--flip --flop", Turn::Rotate180},     {"--angle 90 --flip", Turn::Transverse},
        {"--angle 90 --flop", Turn::Transpose}, {"--angle 90 --background ffffff", Turn::Rotate90},
    };
    for (Case const& c : cases) {
        // Every case writes over the same out.bmp; the ASSERTs stop at the first case that fails.
        const ToolResult r = RunTool("rotate " + Q(dir / "in.bmp") + " " + Q(dir / "out.bmp") + " " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        ImagePtr out = LoadBmp(dir / "out.bmp");
        ASSERT_TRUE(out) << c.options;
        ImagePtr expected(COrient::Apply(*input, c.turn));
        EXPECT_EQ(out->Width(), expected->Width()) << c.options;
        EXPECT_EQ(out->Height(), expected->Height()) << c.options;
        EXPECT_TRUE(Bytes(*out) == Bytes(*expected)) << c.options;
    }
}

TEST(ToolRotateLossless, KeepsPaletteAndSixteenBitImagesAsTheyAre)
{
    TempFolder dir;
    CImageError::IOError error = CImageError::IOERR_NONE;
    // A palette BMP: indices move, the table stays.
    ImagePtr indexed = Numbered(IM_INDEXED, 9, 6);
    CLut lut;
    // Entry i has green 255 - i, so entry 200 has green 55, which the check on the output's table
    // relies on.
    for (unsigned i = 0; i < 256; ++i)
        lut[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                  static_cast<unsigned char>(i * 7)};
    indexed->SetLut(lut);
    ASSERT_TRUE(CBmpIO::Save(CString(dir / "in.bmp"), *indexed, false, error));
    ToolResult r = RunTool("rotate " + Q(dir / "in.bmp") + " " + Q(dir / "out.bmp") + " --angle 270");
    ASSERT_EQ(r.status, 0) << r.err;
    ImagePtr out = LoadBmp(dir / "out.bmp");
    ASSERT_TRUE(out);
    ImagePtr expected(COrient::Apply(*indexed, Turn::Rotate270));
    EXPECT_EQ(out->GetMode(), IM_INDEXED);
    EXPECT_EQ(out->GetLut()[200].green, 55);
    EXPECT_TRUE(Bytes(*out) == Bytes(*expected));

    // A 16-bit RGB TIFF stays 16-bit, every sample kept.
    ImagePtr deep = Numbered(IM_RGB16, 11, 4);
    ASSERT_TRUE(CTiffIO::Save(CString(dir / "in.tif"), *deep, error, CString("")));
    // A quarter turn with --flip is Transverse, so the 11 x 4 image comes out 4 pixels wide.
    r = RunTool("rotate " + Q(dir / "in.tif") + " " + Q(dir / "out.tif") + " --angle 90 --flip");
    ASSERT_EQ(r.status, 0) << r.err;
    ImagePtr deepOut(CTiffIO::Load(CString(dir / "out.tif"), error, nullptr));
    ASSERT_TRUE(deepOut) << error;
    EXPECT_EQ(deepOut->GetMode(), IM_RGB16);
    ImagePtr deepExpected(COrient::Apply(*deep, Turn::Transverse));
    EXPECT_EQ(deepOut->Width(), 4);
    EXPECT_TRUE(Bytes(*deepOut) == Bytes(*deepExpected));
}

TEST(RotateRegress, QuarterTurnHasNoBlackRowOrColumnAndSwapsSidesExactly)
{
    // A quarter turn went through the bicubic path: 60 x 40 white gave 40 x 61 (or
    // 41 x 60) with a black first row and column.
    TempFolder dir;
    CImage white(IM_RGB, 60, 40, 72);
    // Every byte is 255, so any row or column the turn invents shows up as a byte that is not 255.
    for (int y = 0; y < 40; ++y)
        std::fill(white.StoreRow(y), white.StoreRow(y) + white.StoreRowBytes(), 255);
    CImageError::IOError error = CImageError::IOERR_NONE;
    ASSERT_TRUE(CBmpIO::Save(CString(dir / "in.bmp"), white, false, error));
    for (const char* angle : {"90", "-90", "180"}) {
        const ToolResult r = RunTool("rotate " + Q(dir / "in.bmp") + " " + Q(dir / "out.bmp") + " --angle " + angle);
        ASSERT_EQ(r.status, 0) << r.err;
        ImagePtr out = LoadBmp(dir / "out.bmp");
        ASSERT_TRUE(out);
        // 90 and -90 swap width and height; 180 keeps them.
        const bool swapped = std::string(angle) != "180";
        EXPECT_EQ(out->Width(), swapped ? 40 : 60) << angle;
        EXPECT_EQ(out->Height(), swapped ? 60 : 40) << angle;
        const std::vector<unsigned char> bytes = Bytes(*out);
        // All bytes are 255 only if the count of 255 equals the vector's size.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 255), static_cast<long>(bytes.size())) << angle;
    }
}

TEST(ToolRotateLossless, NeedsAnAngleOrAMirror)
{
    TempFolder dir;
    CImage image(IM_RGB, 4, 4, 72);
    CImageError::IOError error = CImageError::IOERR_NONE;
    ASSERT_TRUE(CBmpIO::Save(CString(dir / "in.bmp"), image, false, error));
    // With no angle and no mirror the tool exits with status 2, and in.bmp is the only entry left
    // in the folder.
    ToolResult r = RunTool("rotate " + Q(dir / "in.bmp") + " " + Q(dir / "out.bmp"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--angle DEG, --flip or --flop is required"), std::string::npos) << r.err;
    EXPECT_EQ(FolderNames(dir / ""), std::vector<std::string>{"in.bmp"});
    // --flip takes no value, so --flip=yes is also refused with status 2.
    r = RunTool("rotate " + Q(dir / "in.bmp") + " " + Q(dir / "out.bmp") + " --flip=yes");
    EXPECT_EQ(r.status, 2) << r.err;
}

} // namespace
