// COrient: the fast kernels (SSSE3 where the processor has it, and the portable
// ones) against the plain reference on odd sizes and every pixel size, each turn against ImageMagick's, what a turn
// keeps (palette, resolution, 16-bit samples), the EXIF orientation table, and composition against the pixels.
#include "TestFiles.h"
#include "image/Orient.h"
#include "image/orient_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Turn = COrient::Turn;

constexpr Turn kAllTurns[] = {Turn::Identity,      Turn::Rotate90,      Turn::Rotate180, Turn::Rotate270,
                              Turn::FlipLeftRight, Turn::FlipTopBottom, Turn::Transpose, Turn::Transverse};

// Every byte different from its neighbours (a multiplicative hash of its offset), so
// any misplaced or split pixel shows.
ImagePtr Numbered(IMAGE_MODE mode, int width, int height)
{
    ImagePtr image(new CImage(mode, width, height, 150));
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            row[i] = static_cast<unsigned char>(((y * image->StoreRowBytes() + i) * 2654435761u) >> 13);
    }
    return image;
}

std::vector<unsigned char> Bytes(CImage const& image)
{
    std::vector<unsigned char> bytes;
    for (int y = 0; y < image.Height(); ++y)
        bytes.insert(bytes.end(), image.StoreRow(y), image.StoreRow(y) + image.StoreRowBytes());
    return bytes;
}

// The plain reference's result.
std::vector<unsigned char> PlainTurn(CImage const& image, Turn turn)
{
    const bool swap = COrient::SwapsSides(turn);
    const size_t pixelBytes = image.StoreRowBytes() / image.Width();
    std::vector<unsigned char> out(image.StoreRowBytes() * image.Height());
    orient::TurnPlain({image.StoreRow(0), orient::WalkOf(turn, image.Width(), image.Height(), pixelBytes), out.data(),
                       swap ? image.Height() : image.Width(), swap ? image.Width() : image.Height(), pixelBytes});
    return out;
}

TEST(OrientKernels, FastAndPortableEqualPlainForEveryPixelSizeAndOddSize)
{
    // 1, 2, 3, 4, 6 and 8 bytes per pixel; sizes below, at and across the 4-pixel
    // blocks, the 16-row bands and the 64- and 256-pixel tiles, with 0 to 3 pixels
    // left over.
    const IMAGE_MODE modes[] = {IM_GRAY, IM_GRAY | IM_ALPHA, IM_RGB, IM_RGB | IM_ALPHA, IM_RGB16, IM_RGB16 | IM_ALPHA};
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {5, 6}, {63, 65}, {131, 67}, {64, 128}, {258, 7}};
    for (IMAGE_MODE mode : modes)
        for (auto const& size : sizes) {
            ImagePtr source = Numbered(mode, size[0], size[1]);
            for (Turn turn : kAllTurns) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << size[0] << " x " << size[1] << ", turn "
                                                << static_cast<int>(turn));
                const std::vector<unsigned char> plain = PlainTurn(*source, turn);
                ImagePtr fast(COrient::Apply(*source, turn));
                ASSERT_EQ(fast->Width(), COrient::SwapsSides(turn) ? size[1] : size[0]);
                ASSERT_EQ(fast->Height(), COrient::SwapsSides(turn) ? size[0] : size[1]);
                ASSERT_EQ(Bytes(*fast), plain);
                ImagePtr portable(new CImage(mode, fast->Width(), fast->Height(), 72));
                const size_t pixelBytes = source->StoreRowBytes() / source->Width();
                orient::TurnPortable({source->StoreRow(0),
                                      orient::WalkOf(turn, source->Width(), source->Height(), pixelBytes),
                                      portable->StoreRow(0), portable->Width(), portable->Height(), pixelBytes});
                ASSERT_EQ(Bytes(*portable), plain);
            }
        }
}

TEST(OrientKernels, FastEqualsPlainForAnUnusualPixelSize)
{
    // Sizes no mode has (5 bytes) take the run-time sized copy.
    const int width = 70, height = 33;
    const size_t pixelBytes = 5;
    std::vector<unsigned char> source(width * height * pixelBytes);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    for (Turn turn : kAllTurns) {
        const bool swap = COrient::SwapsSides(turn);
        const orient::TurnJob shape{source.data(),
                                    orient::WalkOf(turn, width, height, pixelBytes),
                                    nullptr,
                                    swap ? height : width,
                                    swap ? width : height,
                                    pixelBytes};
        std::vector<unsigned char> plain(source.size()), fast(source.size(), 0xEE);
        orient::TurnJob job = shape;
        job.result = plain.data();
        orient::TurnPlain(job);
        job.result = fast.data();
        orient::TurnFast(job);
        EXPECT_EQ(fast, plain) << "turn " << static_cast<int>(turn);
        std::fill(fast.begin(), fast.end(), 0xEE);
        orient::TurnPortable(job);
        EXPECT_EQ(fast, plain) << "turn " << static_cast<int>(turn);
    }
}

// ---- against ImageMagick ----

std::vector<unsigned char> RunPeer(std::string const& command, std::string const& output)
{
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    std::string bytes = ReadWhole(output);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

TEST(OrientPeer, EveryTurnEqualsImageMagicksOnOddSizes)
{
    struct Case {
        Turn turn;
        const char* option;
    };
    const Case cases[] = {{Turn::Rotate90, "-rotate 90"},   {Turn::Rotate180, "-rotate 180"},
                          {Turn::Rotate270, "-rotate 270"}, {Turn::FlipLeftRight, "-flop"},
                          {Turn::FlipTopBottom, "-flip"},   {Turn::Transpose, "-transpose"},
                          {Turn::Transverse, "-transverse"}};
    TempFolder folder;
    for (IMAGE_MODE mode : {IM_RGB, IM_GRAY}) {
        const int width = 37, height = 23;
        ImagePtr source = Numbered(mode, width, height);
        const bool rgb = mode == IM_RGB;
        const std::vector<unsigned char> pixels = Bytes(*source);
        const std::string header =
            std::string(rgb ? "P6" : "P5") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        const std::string input =
            folder.Write(rgb ? "in.ppm" : "in.pgm", header + std::string(pixels.begin(), pixels.end()));
        for (Case const& c : cases) {
            const std::string output = folder / "out.raw";
            const std::vector<unsigned char> peer =
                RunPeer(std::string("convert '") + input + "' " + c.option + " -depth 8 " + (rgb ? "rgb:'" : "gray:'") +
                            output + "'",
                        output);
            ImagePtr ours(COrient::Apply(*source, c.turn));
            EXPECT_EQ(Bytes(*ours), peer) << c.option << (rgb ? " (RGB)" : " (grey)");
        }
    }
}

// ---- what a turn keeps ----

TEST(OrientApply, KeepsPaletteResolutionAndSixteenBitSamples)
{
    ImagePtr indexed(new CImage(IM_INDEXED, 3, 2, 72));
    CLut lut;
    lut[0] = {1, 2, 3};
    lut[5] = {250, 128, 7};
    indexed->SetLut(lut);
    indexed->StoreRow(0)[2] = 5; // top right
    ImagePtr turned(COrient::Apply(*indexed, Turn::Rotate90));
    ASSERT_EQ(turned->GetMode(), IM_INDEXED);
    EXPECT_EQ(turned->GetDpi(), 72);
    EXPECT_EQ(turned->GetLut().GetColors(), 6);
    EXPECT_EQ(turned->GetLut()[5].red, 250);
    EXPECT_EQ(turned->StoreRow(2)[1], 5); // a quarter turn clockwise takes top right to bottom right

    // 16-bit samples move as whole low/high byte pairs.
    ImagePtr deep(new CImage(IM_GRAY16, 2, 1, 300));
    deep->StoreRow(0)[0] = 0x34, deep->StoreRow(0)[1] = 0x12; // 0x1234, low byte first
    ImagePtr flopped(COrient::Apply(*deep, Turn::FlipLeftRight));
    EXPECT_EQ(flopped->StoreRow(0)[2], 0x34);
    EXPECT_EQ(flopped->StoreRow(0)[3], 0x12);
    EXPECT_EQ(flopped->GetDpi(), 300);
}

TEST(OrientApply, AnImageWithoutPixelsGivesTheTurnedEmptySize)
{
    CImage empty(IM_RGB, 5, 0, 96);
    ImagePtr turned(COrient::Apply(empty, Turn::Rotate90));
    EXPECT_EQ(turned->Width(), 0);
    EXPECT_EQ(turned->Height(), 5);
    EXPECT_EQ(turned->StoreRow(0), nullptr);
}

// ---- the orientation table and composition ----

TEST(OrientExif, EachOrientationMapsToTheTurnThatMakesItUpright)
{
    // The stored picture of each orientation, made from an upright one by hand, must
    // come back upright. Upright 3 x 2:  a b c / d e f.
    const unsigned char upright[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    struct Case {
        int orientation;
        int width, height;
        const char stored[7]; // rows top-down
    };
    const Case cases[] = {
        {1, 3, 2, "abcdef"}, // as is
        {2, 3, 2, "cbafed"}, // mirrored left-right
        {3, 3, 2, "fedcba"}, // upside down
        {4, 3, 2, "defabc"}, // mirrored top-bottom
        {5, 2, 3, "adbecf"}, // mirrored about the top-left diagonal
        {6, 2, 3, "cfbead"}, // the top lies along the left edge: turned counter-clockwise
        {7, 2, 3, "fcebda"}, // mirrored about the top-right diagonal
        {8, 2, 3, "daebfc"}, // the top lies along the right edge: turned clockwise
    };
    for (Case const& c : cases) {
        ImagePtr stored(new CImage(IM_GRAY, c.width, c.height, 72));
        std::memcpy(stored->StoreRow(0), c.stored, 6);
        const Turn turn = COrient::FromExifOrientation(c.orientation);
        ImagePtr fixed(COrient::Apply(*stored, turn));
        EXPECT_EQ(Bytes(*fixed), std::vector<unsigned char>(upright, upright + 6)) << "orientation " << c.orientation;
        EXPECT_EQ(COrient::ToExifOrientation(turn), c.orientation);
    }
    EXPECT_EQ(COrient::FromExifOrientation(0), Turn::Identity);
    EXPECT_EQ(COrient::FromExifOrientation(9), Turn::Identity);
}

TEST(OrientGroup, ThenAndInverseAgreeWithThePixels)
{
    ImagePtr source = Numbered(IM_RGB, 5, 3);
    for (Turn first : kAllTurns) {
        ImagePtr once(COrient::Apply(*source, first));
        ImagePtr back(COrient::Apply(*once, COrient::Inverse(first)));
        EXPECT_EQ(Bytes(*back), Bytes(*source)) << "inverse of " << static_cast<int>(first);
        for (Turn second : kAllTurns) {
            ImagePtr twice(COrient::Apply(*once, second));
            ImagePtr combined(COrient::Apply(*source, COrient::Then(first, second)));
            EXPECT_EQ(twice->Width(), combined->Width());
            EXPECT_EQ(Bytes(*twice), Bytes(*combined))
                << static_cast<int>(first) << " then " << static_cast<int>(second);
        }
    }
}

} // namespace
