// CGifIO::Load: headers, colour tables, blocks, interlacing, code stream rules,
// partial images, refusals, truncation at every length and loading on many threads.
#include "GifTestUtil.h"

#include <gtest/gtest.h>

#include "image/PixelLimit.h"

#include <thread>

using namespace giftest;

namespace {

Bytes Fill(size_t count, uint8_t value)
{
    return Bytes(count, value);
}

// Hand-made image data: minimum code size, then the packed codes in sub-blocks.
Bytes RawData(int minCodeSize, std::vector<Code> const& codes, int blockSize = 255)
{
    // The size byte is written unchecked, so tests can give values the decoder must refuse; the
    // codes are packed LSB first with the widths the caller chose.
    Bytes out{static_cast<uint8_t>(minCodeSize)};
    Bytes blocks = SubBlocks(PackCodes(codes), blockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

File RawFile(int width, int height, Bytes const& data)
{
    // One frame with a 256-entry global table, no local table and no interlacing; `data` (size
    // byte and sub-blocks) follows the descriptor as it stands.
    File f;
    f.globalTable = MakeTable(256);
    Frame fr;
    fr.width = width;
    fr.height = height;
    fr.rawData = true;
    fr.data = data;
    f.frames.push_back(fr);
    return f;
}

Bytes LoadPixels(Bytes const& file, CImageError::IOError& error)
{
    // An empty result stands for a refused file; `error` tells why.
    ImagePtr image = LoadFile(file, error);
    return image ? Pixels(*image) : Bytes();
}

} // namespace

TEST(GifLoad, AcceptsOnlyGif87aAnd89aHeaders)
{
    struct Row {
        std::string signature;
        bool loads;
    } const rows[] = {
        {"GIF87a", true}, {"GIF89a", true}, {"GIF88a", false}, {"gif89a", false}, {"GIF89A", false}, {"JIF89a", false},
    };
    Bytes pixels = RandomPixels(12, 256, 1);
    for (auto const& r : rows) {
        File f = OneFrame(4, 3, pixels);
        f.signature = r.signature;
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr image = LoadFile(Build(f), error);
        EXPECT_EQ(image != nullptr, r.loads) << r.signature;
        EXPECT_EQ(error, r.loads ? CImageError::IOERR_NONE : CImageError::IOERR_BAD_FORMAT) << r.signature;
    }
    // An empty file and one cut inside the six-byte signature are refused the same way.
    for (Bytes shortFile : {Bytes{}, Bytes{'G', 'I', 'F', '8', '9'}}) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(LoadFile(shortFile, error), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    }
}

TEST(GifLoad, DecodesImagesOfManyShapesAndCodeSizes)
{
    struct Row {
        int width, height, minCodeSize, subBlock;
        bool interlaced;
        LzwOptions lzw;
    };
    std::vector<Row> rows = {
        {1, 1, 8, 255, false, {}},     {17, 9, 8, 255, false, {}},    {17, 9, 8, 255, true, {}},
        {64, 64, 2, 255, false, {}},   {33, 70, 4, 1, true, {}}, // one-byte sub-blocks: codes spread over three of them
        {40, 30, 7, 2, false, {}},     {300, 200, 8, 255, false, {}}, {300, 200, 8, 100, true, {}},
        {256, 40, 11, 255, false, {}}, // roots above 255: pixels are their low bits
        {3, 30000, 8, 255, false, {}}, // many bands, strings across band ends
        {65535, 2, 8, 255, true, {}},  // one row per band
    };
    LzwOptions deferred;
    deferred.deferredClear = true;
    rows.push_back({200, 200, 8, 255, false, deferred});
    LzwOptions often;
    often.clearEvery = 37;
    rows.push_back({50, 50, 5, 255, false, often});
    LzwOptions noLeadingClear;
    noLeadingClear.leadingClear = false;
    rows.push_back({20, 20, 3, 255, true, noLeadingClear});

    uint32_t seed = 10;
    for (auto const& r : rows) {
        // Pixels must stay below 2^m: m = 2 gives 4 colours, m = 5 gives 32; from m = 8 up pixels
        // are bytes, so 256 colours, and for m = 11 the roots 256 to 2047 go unused.
        int colors = r.minCodeSize >= 8 ? 256 : 1 << r.minCodeSize;
        File f = OneFrame(r.width, r.height, RandomPixels(static_cast<size_t>(r.width) * r.height, colors, ++seed),
                          r.interlaced);
        Frame& fr = f.frames[0];
        fr.lzw = r.lzw;
        fr.lzw.minCodeSize = r.minCodeSize;
        fr.subBlockSize = r.subBlock;
        // Starting from an error other than IOERR_NONE proves that a successful load writes the
        // error.
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        ImagePtr image = LoadFile(Build(f), error);
        ASSERT_NE(image, nullptr) << r.width << "x" << r.height;
        EXPECT_EQ(error, CImageError::IOERR_NONE);
        EXPECT_EQ(image->GetMode(), IM_INDEXED);
        EXPECT_EQ(image->Width(), r.width);
        EXPECT_EQ(image->Height(), r.height);
        // A GIF holds no resolution; the loaded image reports 96 dpi.
        EXPECT_EQ(image->GetDpi(), 96.0);
        EXPECT_FALSE(image->HasAlpha());
        EXPECT_TRUE(Pixels(*image) == fr.pixels) << r.width << "x" << r.height << " m=" << r.minCodeSize;
    }
}

TEST(GifLoad, MinimumCodeSizesZeroAndOneDecodeByTheSameRules)
{
    for (int m : {0, 1}) {
        int colors = m == 0 ? 1 : 2;
        File f = OneFrame(37, 23, RandomPixels(37 * 23, colors, 77 + m));
        // Only literal codes can code these sizes, so each pixel is sent as its own root code with
        // no strings.
        f.frames[0].lzw.minCodeSize = m;
        f.frames[0].lzw.literalOnly = true;
        CImageError::IOError error;
        EXPECT_TRUE(LoadPixels(Build(f), error) == f.frames[0].pixels) << m;
        EXPECT_EQ(error, CImageError::IOERR_NONE);
    }
}

TEST(GifLoad, ColourTableComesFromTheLocalTableElseTheGlobalOneWithBlackBeyond)
{
    struct Row {
        int globalEntries, localEntries;
    } const rows[] = {{256, 4}, {2, 0}, {0, 8}, {0, 0}, {16, 256}};
    for (auto const& r : rows) {
        // Only pixels 0 and 1 occur, so even a 2-entry table covers every pixel used.
        File f = OneFrame(4, 4, RandomPixels(16, 2, 3));
        f.globalTable = r.globalEntries ? MakeTable(r.globalEntries, 1) : Bytes();
        f.frames[0].localTable = r.localEntries ? MakeTable(r.localEntries, 2) : Bytes();
        // The local table when the frame has one, else the global one; entries past its end must
        // be black, and the palette always has 256 entries.
        Bytes const& source = r.localEntries ? f.frames[0].localTable : f.globalTable;
        CImageError::IOError error;
        ImagePtr image = LoadFile(Build(f), error);
        ASSERT_NE(image, nullptr);
        CLut lut = image->GetLut();
        EXPECT_EQ(lut.GetColors(), 256);
        for (unsigned i = 0; i < 256; ++i) {
            LutColor c = lut[i];
            LutColor want{0, 0, 0};
            if (3 * i < source.size())
                want = LutColor{source[3 * i], source[3 * i + 1], source[3 * i + 2]};
            ASSERT_TRUE(c.red == want.red && c.green == want.green && c.blue == want.blue)
                << "global " << r.globalEntries << " local " << r.localEntries << " entry " << i;
        }
    }
}

TEST(GifLoad, FileWithoutTablesIsBlackAfterAFileWithAGlobalTable)
{
    File colourful = OneFrame(2, 2, Bytes{1, 2, 3, 4});
    File plain = colourful;
    plain.globalTable.clear();
    CImageError::IOError error;
    // Loading a file with a global table first shows that a previous load's table is not carried
    // into a file that has none.
    ASSERT_NE(LoadFile(Build(colourful), error), nullptr);
    ImagePtr image = LoadFile(Build(plain), error);
    ASSERT_NE(image, nullptr);
    CLut lut = image->GetLut();
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_TRUE(lut[i].red == 0 && lut[i].green == 0 && lut[i].blue == 0) << i;
}

TEST(GifLoad, PassesOverPositionExtensionsStrayBytesAndLaterImages)
{
    File f;
    f.screenWidth = 100;
    f.screenHeight = 100;
    f.globalTable = MakeTable(256);
    Frame first;
    first.left = 10;
    first.top = 20;
    first.width = 30;
    first.height = 40;
    first.pixels = RandomPixels(30 * 40, 256, 5);
    Bytes plainText{0x21, 0x01, 12, 0, 0, 0, 0, 10, 0, 10, 0, 8, 8, 1, 0, 4, 'a', 'b', 'c', 'd', 0};
    // Before the frame: loop extension, graphic control with transparent index 7, a 300-byte
    // comment split into sub-blocks of 255 and 45, two stray bytes, a plain text extension with
    // its 12-byte header block and one 4-byte text block, and an unknown label.
    for (Bytes const& b : {LoopExtension(), GraphicControl(7), Extension(0xFE, Bytes(300, 'c')), Bytes{0x00, 0x42},
                           plainText, Extension(0x99, Bytes{1, 2, 3})})
        first.before.insert(first.before.end(), b.begin(), b.end());
    Frame second = first;
    // A second image of another colour and without transparency; only the first image is returned.
    second.before = GraphicControl(-1);
    second.pixels = Fill(30 * 40, 9);
    f.frames = {first, second};

    CImageError::IOError error;
    ImagePtr image = LoadFile(Build(f), error);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    // The image takes the frame's size, not the 100 x 100 screen's, and the frame offset plays no
    // part.
    EXPECT_EQ(image->Width(), 30);
    EXPECT_EQ(image->Height(), 40);
    EXPECT_EQ(image->GetMode(), IM_INDEXED); // a transparency index adds no alpha
    // The transparency index leaves the mask colour in the mode of a default-constructed colour.
    EXPECT_EQ(image->GetMaskColor().GetMode(), CColor().GetMode());
    EXPECT_TRUE(Pixels(*image) == first.pixels);
}

TEST(GifLoad, InterlacedRowsFollowTheFourPasses)
{
    // Each stream row is coded as its own index, so the image shows where it went.
    struct Row {
        int height;
        std::vector<int> order; // image rows in the order the stream fills them
    } const rows[] = {
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {3, {0, 2, 1}},
        {1, {0}},
        {2, {0, 1}},
        {5, {0, 4, 2, 1, 3}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (auto const& r : rows) {
        // Stream row i holds value i in both columns: literal 9-bit codes (m = 8) with
        // a clear code every few codes keeps the width at 9.
        std::vector<Code> codes{{256, 9}};
        for (int i = 0; i < r.height; ++i) {
            codes.push_back({static_cast<unsigned>(i), 9});
            codes.push_back({static_cast<unsigned>(i), 9});
            // The clear after each pair drops the one entry the pair made (N goes from 258 to 259
            // and back), so the width never leaves 9.
            codes.push_back({256, 9});
        }
        codes.push_back({257, 9});
        // The image is 2 pixels wide, so each pair of codes fills exactly one row.
        File f = RawFile(2, r.height, RawData(8, codes));
        f.frames[0].interlaced = true;
        CImageError::IOError error;
        Bytes pixels = LoadPixels(Build(f), error);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(2 * r.height));
        for (int i = 0; i < r.height; ++i) {
            // Stream row i must land on image row order[i]; for height 10 that is rows 0 and 8
            // (pass 1), 4 (pass 2), 2 and 6 (pass 3), then the odd rows.
            EXPECT_EQ(pixels[2 * r.order[i]], i) << "height " << r.height << " stream row " << i;
            EXPECT_EQ(pixels[2 * r.order[i] + 1], i);
        }
    }
}

TEST(GifLoad, CodeStreamRules)
{
    struct Row {
        const char* what;
        int minCodeSize;
        std::vector<Code> codes;
        Bytes pixels; // expected, 8 pixels (1 x 8 image)
    };
    // For the rows without a trace: two clear codes leave the table as one would, so 3, 3 makes
    // entry 6 = "3 3" and N = 8 moves the end code to 4 bits; in the last row codes 1, 6, 7, 7, 7
    // yield 1 + 2 + 3 + 3 + 3 = 12 pixels for 8 places, and the surplus is dropped.
    const std::vector<Row> rows = {
        // m = 2: clear 4, end 5, 3-bit codes. "1"; 6 = N: "1 1" (entry 6); "0" assigns
        // entry 7 = "1 1 0", N = 8: 4-bit codes from here; 7 is "1 1 0".
        {"width grows when N reaches 8", 2, {{4, 3}, {1, 3}, {6, 3}, {0, 3}, {7, 4}, {5, 4}}, {1, 1, 1, 0, 1, 1, 0, 0}},
        // "2", "3" (6 = "2 3"), 6 (7 = "3 2", N = 8), 8 = N: "2 3" + "2".
        {"code equal to N", 2, {{4, 3}, {2, 3}, {3, 3}, {6, 3}, {8, 4}, {5, 4}}, {2, 3, 2, 3, 2, 3, 2, 0}},
        {"two clear codes are one", 2, {{4, 3}, {4, 3}, {3, 3}, {3, 3}, {6, 3}, {5, 4}}, {3, 3, 3, 3, 0, 0, 0, 0}},
        // Entry 6 is "1 2" before the clear and "3 3" (a code equal to N) after it.
        {"clear code mid-stream restarts the table",
         2,
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {6, 3}, {5, 3}},
         {1, 2, 1, 2, 3, 3, 3, 0}},
        {"end code right after the first pixel", 2, {{4, 3}, {1, 3}, {5, 3}, {1, 3}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"no leading clear code", 2, {{1, 3}, {1, 3}, {6, 3}, {5, 4}}, {1, 1, 1, 1, 0, 0, 0, 0}},
        // A code beyond N decodes like N would: previous string + its first character.
        {"code beyond N", 2, {{4, 3}, {2, 3}, {7, 3}, {5, 3}}, {2, 2, 2, 0, 0, 0, 0, 0}},
        // A first code past the roots is its own pixel (low 8 bits).
        {"first code past the roots", 2, {{4, 3}, {6, 3}, {1, 3}, {5, 3}}, {6, 1, 0, 0, 0, 0, 0, 0}},
        {"pixels stop at the image's end",
         2,
         {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {7, 4}, {7, 4}, {0, 4}, {5, 4}},
         {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    // Each stream fills a 1 x 8 image; pixels the codes do not reach stay 0, and a code after the
    // end code adds nothing.
    for (auto const& r : rows) {
        File f = RawFile(1, 8, RawData(r.minCodeSize, r.codes));
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        Bytes pixels = LoadPixels(Build(f), error);
        EXPECT_EQ(error, CImageError::IOERR_NONE) << r.what;
        EXPECT_EQ(pixels, r.pixels) << r.what;
    }
}

TEST(GifLoad, WidthGrowsFrom9To10AtN512AndStaysAt12WithAFullTable)
{
    // m = 8 with literal codes only: entry N is assigned for every code after the
    // first. Reading code i (0-based, after the clear) happens with N = 258 + i - 1.
    // Widths: 9 while N < 512, 10 from N = 512, ... 12 from N = 2048; no entries past
    // 4095, so the width stays 12 for as long as no clear code comes.
    const int count = 5000;
    std::vector<Code> codes{{256, 9}};
    Bytes expected;
    unsigned n = 258;
    int width = 9;
    for (int i = 0; i < count; ++i) {
        // Roots spread over all bytes: i = 9 gives 279 % 256 = 23.
        unsigned value = static_cast<unsigned>(i * 31 % 256);
        codes.push_back({value, width});
        expected.push_back(static_cast<uint8_t>(value));
        // Mirrors the decoder: the first code after a clear adds no entry, each later one adds
        // entry N until the table holds 4096, and the width grows once N reaches 2^width, up to
        // 12.
        if (i > 0 && n < 4096) {
            ++n;
            if (n >= (1u << width) && width < 12)
                ++width;
        }
        if (i == 253) {
            // 258 plus one entry for each of codes 1 to 253.
            EXPECT_EQ(n, 511u);
        }
        if (i == 254) {
            // Code 254 brought N to 512, so code 255 is the first read with 10 bits.
            EXPECT_EQ(width, 10);
        }
    }
    // N reaches 4096 after code 3838 and stays there; the width has been 12 since N = 2048.
    EXPECT_EQ(width, 12);
    codes.push_back({257, 12});
    // 100 x 50 = 5000 pixels, one per literal code; the end code is sent at the full 12 bits.
    File f = RawFile(100, 50, RawData(8, codes));
    CImageError::IOError error;
    EXPECT_TRUE(LoadPixels(Build(f), error) == expected);
}

TEST(GifLoad, CodeDataThatEndsEarlyGivesAPartialImage)
{
    const int width = 20, height = 10;
    Bytes pixels = RandomPixels(width * height, 256, 42);
    // The first 100 of 200 pixels, coded alone, so the stream stops halfway through the image.
    Bytes order(pixels.begin(), pixels.begin() + width * height / 2);
    LzwOptions lzw;
    lzw.endCode = false;
    struct Row {
        const char* what;
        bool endCode, terminator, trailer;
    } const rows[] = {
        {"terminator after half", false, true, true},
        {"end code after half", true, true, true},
        {"file ends after half", false, false, false},
    };
    for (auto const& r : rows) {
        lzw.endCode = r.endCode;
        File f = RawFile(width, height, {});
        // Minimum code size 8, then the half-image codes, with or without the zero terminator
        // sub-block.
        Bytes data{8};
        Bytes blocks = SubBlocks(LzwEncode(order.data(), order.size(), lzw), 255, r.terminator);
        data.insert(data.end(), blocks.begin(), blocks.end());
        f.frames[0].data = data;
        // The third row ends the file right after the code data, with neither terminator nor
        // trailer.
        f.trailer = r.trailer;
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        Bytes got = LoadPixels(Build(f), error);
        EXPECT_EQ(error, CImageError::IOERR_NONE) << r.what;
        Bytes want = order;
        // The coded half, then zeros for every pixel not reached.
        want.resize(width * height, 0);
        EXPECT_TRUE(got == want) << r.what;
    }
}

TEST(GifLoad, CodeDataThatEndsBeforeTheFirstPixelIsRefused)
{
    // Refused before the image is allocated, however large the frame: a 32-byte file
    // declaring 16384 x 16384 (2^28, the default limit) costs nothing.
    const struct {
        const char* what;
        Bytes data; // after the image descriptor
    } rows[] = {
        {"end code right after the clear code", RawData(2, {{4, 3}, {5, 3}, {1, 3}, {1, 3}})},
        {"end code first", RawData(2, {{5, 3}, {1, 3}})},
        {"clear codes only", RawData(2, std::vector<Code>(8, Code{4, 3}))}, // 3 whole bytes
        {"terminator right away", Bytes{2, 0}},
        {"file ends after the minimum code size", Bytes{2}},
        {"first sub-block cut by the end of the file", Bytes{2, 5, 0x0C}},
    };
    // The same rows on an 8 x 8 frame and on a 16384 x 16384 one must fail identically.
    for (int side : {8, 16384}) {
        for (auto const& r : rows) {
            File f = RawFile(side, side, r.data);
            // Only the lone size byte (size 1) and the sub-block that declares 5 bytes but holds
            // one (size 3) drop the trailer, so the file really stops there.
            f.trailer = r.data.size() > 1 && r.data.size() != 3;
            CImageError::IOError error = CImageError::IOERR_NONE;
            EXPECT_EQ(LoadFile(Build(f), error), nullptr) << r.what << " " << side;
            EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << r.what << " " << side;
        }
    }

    // One pixel is enough: the rest of the frame is a partial image of zeros.
    File one = RawFile(16384, 16384, RawData(2, {{4, 3}, {3, 3}, {5, 3}}));
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image = LoadFile(Build(one), error);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    // Only the top-left two pixels are read: the coded 3, then the zero fill.
    CPixMap corner(IM_INDEXED, 2, 1, false);
    image->GetBuf(0, 0, corner, MM_CLIP, 1);
    EXPECT_EQ(corner.plane[0].data[0], 3);
    EXPECT_EQ(corner.plane[0].data[1], 0);
}

TEST(GifLoad, FrameAboveThePixelLimitIsRefusedBeforeAllocating)
{
    // A 65535 x 65535 frame (2^32 pixels) with a valid first pixel; then the limit at
    // work on small frames.
    struct Guard {
        // Restores the limit in force when the test began, even when an assertion leaves early;
        // `saved` is read at construction, before any Set.
        ~Guard() { CPixelLimit::Set(saved); }
        uint64_t saved = CPixelLimit::Get();
    } guard;
    const struct {
        int width, height;
        uint64_t limit; // 0: the default
        bool loads;
    } rows[] = {
        {65535, 65535, 0, false}, {16385, 16384, 0, false}, {65535, 4096, 0, true},
        {100, 100, 10000, true},  {100, 101, 10000, false}, {101, 100, 10000, false},
    };
    // 16385 x 16384 is 16384 above 2^28 and refused, while 65535 x 4096 = 268431360 is just under
    // 2^28 = 268435456 and loads; with a limit of 10000, exactly 10000 pixels load and 10100 do
    // not, whichever side grows.
    for (auto const& r : rows) {
        CPixelLimit::Set(r.limit);
        File f = RawFile(r.width, r.height, RawData(2, {{4, 3}, {3, 3}, {5, 3}}));
        Bytes bytes = Build(f);
        for (bool memory : {false, true}) {
            // Initialised to an error neither outcome should give, so both the file and memory
            // paths must set it.
            CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
            ImagePtr image = memory ? LoadMemory(bytes, error) : LoadFile(bytes, error);
            EXPECT_EQ(image != nullptr, r.loads) << r.width << "x" << r.height << " " << r.limit;
            EXPECT_EQ(error, r.loads ? CImageError::IOERR_NONE : CImageError::IOERR_BAD_FORMAT)
                << r.width << "x" << r.height;
        }
    }
}

TEST(GifLoad, CircularTableReferencesStopDecodingCleanly)
{
    // m = 2: first code 1; code 7 lies beyond N = 6, so "previous" becomes 7; then code
    // 6 assigns entry 7 with prefix 7: a string that refers to itself.
    File f = RawFile(30, 30, RawData(2, {{4, 3}, {1, 3}, {7, 3}, {6, 3}, {7, 4}, {1, 4}, {5, 4}}));
    // A self-referring entry must end decoding with IOERR_NONE and a partial image, not refuse the
    // file.
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image = LoadFile(Build(f), error);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    Bytes pixels = Pixels(*image);
    // 1, then code 7 (= 1 1), then code 6 (= 1 1); then the circular code: nothing.
    Bytes want(900, 0);
    for (int i = 0; i < 5; ++i)
        want[i] = 1;
    EXPECT_TRUE(pixels == want);
}

TEST(GifLoad, RefusesWhatCannotBeDecoded)
{
    Bytes good = Build(OneFrame(4, 4, RandomPixels(16, 256, 8)));
    struct Row {
        const char* what;
        Bytes file;
    };
    std::vector<Row> rows;
    // dims 0 zeroes only the width, 1 only the height, 2 both; the data is one valid pixel, so
    // only the size is at fault.
    for (int dims : {0, 1, 2}) {
        File f = OneFrame(4, 4, RandomPixels(16, 256, 8));
        if (dims != 1)
            f.frames[0].width = 0;
        if (dims != 0)
            f.frames[0].height = 0;
        f.frames[0].rawData = true;
        f.frames[0].data = RawData(8, {{256, 9}, {1, 9}, {257, 9}});
        rows.push_back({"zero width or height", Build(f)});
    }
    // With no codes the data is just the size byte 12 and the zero terminator.
    File big = RawFile(4, 4, RawData(12, {}));
    rows.push_back({"minimum code size 12", Build(big)});
    File huge = RawFile(4, 4, Bytes{255, 0});
    rows.push_back({"minimum code size 255", Build(huge)});
    File trailerFirst = OneFrame(4, 4, RandomPixels(16, 256, 8));
    trailerFirst.frames[0].before = {0x3B};
    rows.push_back({"trailer before the image", Build(trailerFirst)});
    File noImage = OneFrame(4, 4, RandomPixels(16, 256, 8));
    noImage.frames.clear();
    rows.push_back({"no image", Build(noImage)});
    // 13 bytes of header and screen descriptor plus the 768-byte global table, then an extension
    // introducer with no label after it.
    Bytes cutLabel(good.begin(), good.begin() + 13 + 768);
    cutLabel.push_back(0x21);
    rows.push_back({"extension label cut off", cutLabel});

    for (auto const& r : rows) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(LoadFile(r.file, error), nullptr) << r.what;
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << r.what;
    }

    // m = 11: clear is 2048, end 2049, codes start 12 bits wide; the root 300 loads as its low
    // byte, 44, so 11 still loads while 12 is refused above.
    File m11 = RawFile(2, 1, RawData(11, {{2048, 12}, {300, 12}, {1, 12}, {2049, 12}}));
    CImageError::IOError error;
    EXPECT_EQ(LoadPixels(Build(m11), error), (Bytes{300 & 0xFF, 1}));
    EXPECT_EQ(error, CImageError::IOERR_NONE);
}

TEST(GifLoad, OpenFailuresTellMissingFilesBadPathsAndFoldersApart)
{
    TempFolder dir;
    CImageError::IOError error = CImageError::IOERR_NONE;
    // `error` is not reset between calls, so each failed load must write its own code.
    EXPECT_EQ(CGifIO::Load(CString((dir / "missing.gif").c_str()), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    EXPECT_EQ(CGifIO::Load(CString((dir / "no/such/folder.gif").c_str()), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_PATH);
    EXPECT_EQ(CGifIO::Load(CString(dir.path.c_str()), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_OPEN_FAILED);
}

// Every prefix of a file either is refused as a bad format (when it ends before the
// first pixel: before the code data or inside its first sub-block, which is not used
// unless whole) or loads with the pixels decoded so far -- a prefix of the stream --
// and zeros after them, never more pixels for a shorter file.
TEST(GifLoad, EveryPrefixOfAFileIsRefusedOrGivesAPartialImage)
{
    // A 16-entry global table (48 bytes), a 64-entry local table (192 bytes), interlacing, m = 6
    // and 40-byte sub-blocks, so prefixes end inside every kind of structure.
    File f;
    f.globalTable = MakeTable(16);
    Frame fr;
    fr.width = 23;
    fr.height = 19;
    fr.interlaced = true;
    fr.localTable = MakeTable(64, 4);
    fr.pixels = RandomPixels(23 * 19, 64, 99);
    fr.lzw.minCodeSize = 6;
    fr.subBlockSize = 40;
    fr.before = LoopExtension();
    Bytes gce = GraphicControl(3);
    fr.before.insert(fr.before.end(), gce.begin(), gce.end());
    // Two identical frames, so prefixes also end inside a second image after the first is
    // complete.
    f.frames = {fr, fr};
    Bytes file = Build(f);
    Bytes stream = StreamOrder(fr);
    // Offset of the first sub-block's length byte: header 13, global table 48, the extensions,
    // descriptor 10, local table 192 and the size byte.
    const size_t dataStart = 13 + 48 + fr.before.size() + 10 + 192 + 1; // after the minimum code size
    std::vector<int> rowOf = InterlacedRows(fr.height);

    size_t lastDecoded = 0;
    for (size_t n = 0; n <= file.size(); ++n) {
        Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        // A capacity far below the file size and one above it must give the same results.
        for (size_t capacity : {size_t(1024), size_t(64 * 1024)}) {
            CImageError::IOError error = CImageError::IOERR_BAD_PATH;
            ImagePtr image = LoadMemory(prefix, error, capacity);
            // A prefix that stops before the first sub-block is whole is refused; with 40-byte
            // blocks that is any n below dataStart + 41.
            if (n < dataStart + 1 + file[dataStart]) {
                EXPECT_EQ(image, nullptr) << n;
                EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << n;
                continue;
            }
            ASSERT_NE(image, nullptr) << n;
            EXPECT_EQ(error, CImageError::IOERR_NONE);
            Bytes pixels = Pixels(*image);
            // Back into stream order.
            Bytes got;
            // Interlaced image rows are put back into stream order so that decoded pixels form a
            // prefix of the stream.
            for (int y : rowOf)
                got.insert(got.end(), pixels.begin() + y * fr.width, pixels.begin() + (y + 1) * fr.width);
            size_t decoded = 0;
            while (decoded < got.size() && got[decoded] == stream[decoded])
                ++decoded;
            for (size_t i = decoded; i < got.size(); ++i)
                ASSERT_EQ(got[i], 0) << "prefix " << n << " pixel " << i;
            // A shorter prefix can count extra pixels when stream zeros happen to match the zero
            // fill, so a slack of 64 is allowed, and lastDecoded keeps the largest count seen.
            EXPECT_GE(decoded + 64, lastDecoded) << n; // zeros in the stream may look decoded
            lastDecoded = std::max(lastDecoded, decoded);
        }
    }
    // The whole file must decode every pixel of the first image.
    EXPECT_EQ(lastDecoded, stream.size());
}

TEST(GifLoad, FileAndMemoryEntryPointsAgree)
{
    // Runiness 1 draws a new colour for about half the pixels, so strings stay short and the data
    // is large; 1024 is far below its size.
    File f = OneFrame(700, 300, RandomPixels(700 * 300, 256, 1234, 1), true); // > 64 KiB of code data
    Bytes file = Build(f);
    ASSERT_GT(file.size(), 150000u);
    CImageError::IOError a, b, c;
    ImagePtr viaFile = LoadFile(file, a);
    ImagePtr viaMemory = LoadMemory(file, b);
    ImagePtr smallWindow = LoadMemory(file, c, 1024);
    ASSERT_TRUE(viaFile && viaMemory && smallWindow);
    EXPECT_TRUE(Pixels(*viaFile) == f.frames[0].pixels);
    EXPECT_TRUE(Pixels(*viaMemory) == f.frames[0].pixels);
    EXPECT_TRUE(Pixels(*smallWindow) == f.frames[0].pixels);
}

TEST(GifLoad, ManyFilesLoadOnManyThreadsAtOnce)
{
    TempFolder dir;
    struct Case {
        std::string path;
        File file;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 6; ++i) {
        // Odd i: 256 colours, interlaced, m = 8; even i: 16 colours, m = 4; runiness i % 3, where
        // 0 draws a new colour for every pixel.
        int w = 150 + 37 * i, h = 120 + 23 * i;
        File f = OneFrame(w, h, RandomPixels(static_cast<size_t>(w) * h, i % 2 ? 256 : 16, 500 + i, i % 3), i % 2 == 1,
                          i % 2 ? 8 : 4);
        // Half without a global table, so colour tables cannot leak between files.
        if (i % 3 == 2)
            f.globalTable.clear();
        else
            f.globalTable = MakeTable(256, i);
        cases.push_back({dir.Write("f" + std::to_string(i) + ".gif", Build(f)), f});
    }
    // Two threads per file, each counting only in its own slot, so no counter is shared.
    std::vector<int> failures(cases.size() * 2, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // Each thread starts at its own file and moves one on per round, so every file is
                // loaded by several threads.
                Case const& c = cases[(t + static_cast<size_t>(round)) % cases.size()];
                CImageError::IOError error;
                ImagePtr image(CGifIO::Load(CString(c.path.c_str()), error));
                if (!image || error != CImageError::IOERR_NONE || Pixels(*image) != c.file.frames[0].pixels) {
                    ++failures[t];
                    continue;
                }
                CLut lut = image->GetLut();
                Bytes const& table = c.file.globalTable;
                for (unsigned e = 0; e < 256; ++e) {
                    LutColor want{0, 0, 0};
                    if (3 * e < table.size())
                        want = LutColor{table[3 * e], table[3 * e + 1], table[3 * e + 2]};
                    if (lut[e].red != want.red || lut[e].green != want.green || lut[e].blue != want.blue)
                        ++failures[t];
                }
                // A single-frame file must never read as animated.
                if (CGifIO::IsAnimated(CString(c.path.c_str())))
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
