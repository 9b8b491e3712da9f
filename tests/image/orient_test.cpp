// COrient: every fast kernel (AVX2 and SSSE3 where the processor has them, the
// portable one) against the plain reference on odd sizes and every pixel size, their
// reads and writes against guard pages, threads against one thread, each turn against
// ImageMagick's for every pixel size, what a turn keeps (palette, resolution, 16-bit
// samples), the EXIF orientation table, and composition against the pixels.
#include "TestFiles.h"
#include "image/Orient.h"
#include "image/orient_kernels.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The kernels a job can take; a SIMD one may decline (false, nothing written).
struct NamedKernel {
    const char* name;
    std::function<bool(orient::TurnJob const&)> run;
};
const NamedKernel kKernels[] = {
    {"fast", [](orient::TurnJob const& job) { return orient::TurnFast(job), true; }},
    {"portable", [](orient::TurnJob const& job) { return orient::TurnPortable(job), true; }},
    {"avx2", orient::TurnTilesAvx2},
    {"ssse3", orient::TurnTilesSsse3},
    {"avx2 rows", orient::ReverseRowsAvx2},
};

orient::TurnJob JobOf(CImage const& source, Turn turn, unsigned char* result)
{
    const bool swap = COrient::SwapsSides(turn);
    const size_t pixelBytes = source.StoreRowBytes() / source.Width();
    return {source.StoreRow(0),
            orient::WalkOf(turn, source.Width(), source.Height(), pixelBytes),
            result,
            swap ? source.Height() : source.Width(),
            swap ? source.Width() : source.Height(),
            pixelBytes};
}

const IMAGE_MODE kModes[] = {IM_GRAY,           IM_GRAY | IM_ALPHA, IM_RGB,
                             IM_RGB | IM_ALPHA, IM_RGB16,           IM_RGB16 | IM_ALPHA}; // 1, 2, 3, 4, 6, 8 bytes

TEST(OrientKernels, EveryKernelEqualsPlainForEveryPixelSizeAndOddSize)
{
    // Sizes below, at and across the 4-, 8- and 16-pixel blocks, the 32- to 128-pixel
    // tiles, the 512-pixel squares of tiles and the SSSE3 kernel's 16-row bands and
    // 256-pixel tiles, with 0 to 15 pixels left over.
    const int sizes[][2] = {{1, 1},   {1, 40},   {40, 1},   {5, 6},   {17, 33},
                            {63, 65}, {131, 67}, {64, 128}, {258, 7}, {530, 517}};
    for (IMAGE_MODE mode : kModes)
        for (auto const& size : sizes) {
            ImagePtr source = Numbered(mode, size[0], size[1]);
            for (Turn turn : kAllTurns) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << size[0] << " x " << size[1] << ", turn "
                                                << static_cast<int>(turn));
                const std::vector<unsigned char> plain = PlainTurn(*source, turn);
                ImagePtr applied(COrient::Apply(*source, turn));
                ASSERT_EQ(applied->Width(), COrient::SwapsSides(turn) ? size[1] : size[0]);
                ASSERT_EQ(applied->Height(), COrient::SwapsSides(turn) ? size[0] : size[1]);
                ASSERT_EQ(Bytes(*applied), plain);
                for (NamedKernel const& kernel : kKernels) {
                    std::vector<unsigned char> out(plain.size(), 0xEE);
                    if (kernel.run(JobOf(*source, turn, out.data()))) {
                        ASSERT_EQ(out, plain) << kernel.name;
                    }
                }
            }
        }
}

// A buffer of `bytes` bytes with an inaccessible page right after it (atEnd) or
// right before it: a read or write one byte outside it faults.
class GuardedBuffer {
public:
    GuardedBuffer(size_t bytes, bool atEnd) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        const size_t pages = (bytes + page_ - 1) / page_;
        size_ = (pages + 2) * page_;
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + (pages + 1) * page_, page_, PROT_NONE);
        data_ = atEnd ? base_ + (pages + 1) * page_ - bytes : base_ + page_;
    }
    ~GuardedBuffer() { munmap(base_, size_); }
    GuardedBuffer(GuardedBuffer const&) = delete;
    GuardedBuffer& operator=(GuardedBuffer const&) = delete;
    unsigned char* data() const { return data_; }

private:
    size_t page_, size_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};

TEST(OrientKernels, ReadsAndWritesStayInsideTheSourceAndTheResult)
{
    // Source and result flush against a guard page after them, then before them:
    // the wide and masked moves at the image's first and last pixels must not fault.
    // Sizes with whole blocks at every edge and with leftovers.
    const int sizes[][2] = {{16, 16}, {33, 17}, {64, 64}, {70, 45}};
    for (IMAGE_MODE mode : kModes)
        for (auto const& size : sizes) {
            ImagePtr image = Numbered(mode, size[0], size[1]);
            const std::vector<unsigned char> pixels = Bytes(*image);
            for (bool atEnd : {true, false}) {
                GuardedBuffer source(pixels.size(), atEnd), result(pixels.size(), atEnd);
                std::memcpy(source.data(), pixels.data(), pixels.size());
                for (Turn turn : kAllTurns) {
                    orient::TurnJob job = JobOf(*image, turn, result.data());
                    job.source = source.data();
                    const std::vector<unsigned char> plain = PlainTurn(*image, turn);
                    for (NamedKernel const& kernel : kKernels)
                        if (kernel.run(job)) {
                            ASSERT_EQ(std::vector<unsigned char>(result.data(), result.data() + plain.size()), plain)
                                << kernel.name << ", mode " << mode << ", " << size[0] << " x " << size[1] << ", turn "
                                << static_cast<int>(turn);
                        }
                }
            }
        }
}

TEST(OrientThreads, AnyThreadCountGivesTheSameBytes)
{
    // Parts of whole 64-row bands; a result height that leaves a short last band.
    for (IMAGE_MODE mode : {IM_GRAY, IM_RGB, IM_RGB16 | IM_ALPHA})
        for (Turn turn : {Turn::Rotate90, Turn::Transverse, Turn::FlipLeftRight}) {
            ImagePtr source = Numbered(mode, 201, 131);
            const std::vector<unsigned char> plain = PlainTurn(*source, turn);
            for (unsigned threads : {1u, 2u, 3u}) {
                std::vector<unsigned char> out(plain.size(), 0xEE);
                orient::TurnThreaded(JobOf(*source, turn, out.data()), threads, 1); // split however small
                EXPECT_EQ(out, plain) << "mode " << mode << ", turn " << static_cast<int>(turn) << ", " << threads
                                      << " threads";
            }
            ImagePtr applied(COrient::Apply(*source, turn, 3));
            EXPECT_EQ(Bytes(*applied), plain);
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

TEST(OrientPeer, EveryTurnEqualsImageMagicksForEveryPixelSize)
{
    // A turn permutes whole pixels, so ImageMagick reads our stored bytes as a raw
    // image of the same pixel size (whatever its samples mean) and writes its turn in
    // the same layout. The size crosses the blocks and tiles, with leftovers.
    struct Turned {
        Turn turn;
        const char* option;
    };
    const Turned turns[] = {{Turn::Rotate90, "-rotate 90"},   {Turn::Rotate180, "-rotate 180"},
                            {Turn::Rotate270, "-rotate 270"}, {Turn::FlipLeftRight, "-flop"},
                            {Turn::FlipTopBottom, "-flip"},   {Turn::Transpose, "-transpose"},
                            {Turn::Transverse, "-transverse"}};
    struct Raw {
        IMAGE_MODE mode;
        const char* format; // ImageMagick's raw format and sample depth of that pixel size
    };
    const Raw raws[] = {{IM_GRAY, "-depth 8 gray"},  {IM_GRAY | IM_ALPHA, "-depth 16 gray"},
                        {IM_RGB, "-depth 8 rgb"},    {IM_RGB | IM_ALPHA, "-depth 8 rgba"},
                        {IM_RGB16, "-depth 16 rgb"}, {IM_RGB16 | IM_ALPHA, "-depth 16 rgba"}};
    TempFolder folder;
    const int width = 70, height = 45;
    for (Raw const& raw : raws) {
        ImagePtr source = Numbered(raw.mode, width, height);
        const std::vector<unsigned char> pixels = Bytes(*source);
        const std::string input = folder.Write("in.raw", std::string(pixels.begin(), pixels.end()));
        const std::string format = raw.format;
        const std::string type = format.substr(format.rfind(' ') + 1);
        for (Turned const& t : turns) {
            const std::string output = folder / "out.raw";
            const std::vector<unsigned char> peer =
                RunPeer("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " " + format + ":'" +
                            input + "' " + t.option + " " + type + ":'" + output + "'",
                        output);
            ImagePtr ours(COrient::Apply(*source, t.turn));
            EXPECT_EQ(Bytes(*ours), peer) << t.option << ", " << raw.format;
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
