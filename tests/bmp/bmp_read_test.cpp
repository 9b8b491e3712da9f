// Reading uncompressed BMP files: modes, colour tables, bit counts, header
// variants, resolution, refusals and truncation.
#include "BmpBuilder.h"

#include <cstring>

using namespace bmptest;

namespace {

// Builds the file bytes and reads them through the file-name overload, using a file in a folder
// shared by the whole run.
ImagePtr Load(BmpBuilder const& b, CImageError::IOError& error)
{
    return LoadBytes(b.Build(), error);
}

// The error starts as IOERR_BAD_PATH, so a load that never sets it fails the check. The pointer is
// returned even when it is null, so the callers assert on it.
ImagePtr LoadOk(BmpBuilder const& b)
{
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image = Load(b, error);
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    EXPECT_EQ(bmp::LoadRefusal(), Refusal::None);
    EXPECT_NE(image, nullptr);
    return image;
}

// A 3-pixel row of one byte padded to 4. Read high bit first, 0b01000000 gives indices 0, 1, 0.
BmpBuilder OneBit(std::vector<Rgb> table)
{
    BmpBuilder b;
    b.bitCount = 1;
    b.width = 3;
    b.height = 1;
    b.table = std::move(table);
    b.Rows({{0b01000000}}); // pixels 0 1 0
    return b;
}

} // namespace

TEST(BmpRead, BlackWhiteTableReadsAsWrittenInEitherOrder)
{
    // Pixels 0 1 0 through a two-entry table, 1-bit and 8-bit: black first is what
    // nearly every writer produces and must not read as a negative.
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    const struct {
        const char* what;
        uint16_t bitCount;
        std::vector<Rgb> table;
        Bytes grey;
    } cases[] = {
        {"1 bit, black then white", 1, {black, white}, {0, 255, 0}},
        {"1 bit, white then black", 1, {white, black}, {255, 0, 255}},
        {"8 bits, black then white", 8, {black, white}, {0, 255, 0}},
        {"8 bits, white then black", 8, {white, black}, {255, 0, 255}},
    };
    for (auto const& c : cases) {
        BmpBuilder b = OneBit(c.table);
        // Colours used 2 tells the reader that the 8-bit table has two entries.
        if (c.bitCount == 8) {
            b.bitCount = 8;
            b.colorsUsed = 2;
            b.Rows({{0, 1, 0}});
        }
        // A black-and-white table reads as IM_GRAY in either order. With white first, index 0
        // becomes 255.
        ImagePtr image = LoadOk(b);
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->GetMode(), IM_GRAY) << c.what;
        EXPECT_EQ(Pixels(*image), c.grey) << c.what;
    }
}

TEST(BmpRead, TwoColourTableGivesIndexedImage)
{
    // Red and blue entries are not grey, so the indices stay, with a two-entry table.
    ImagePtr image = LoadOk(OneBit({{255, 0, 0}, {0, 0, 255}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_INDEXED);
    EXPECT_EQ(Pixels(*image), (Bytes{0, 1, 0}));
    CLut lut = image->GetLut();
    EXPECT_EQ(lut.GetColors(), 2);
    EXPECT_EQ(lut[0].red, 255);
    EXPECT_EQ(lut[1].blue, 255);
}

TEST(BmpRead, GreyTableInAnyOrderGivesGreyLevels)
{
    BmpBuilder b;
    b.bitCount = 8;
    b.width = 4;
    b.height = 2;
    // Entry i is the grey 255 - i. Index 0 reads 255, 128 reads 127 and 7 reads 248.
    for (int i = 0; i < 256; ++i) {
        uint8_t g = static_cast<uint8_t>(255 - i);
        b.table.push_back({g, g, g});
    }
    b.Rows({{0, 1, 2, 3}, {255, 254, 128, 7}});
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_GRAY);
    EXPECT_EQ(Pixels(*image), (Bytes{255, 254, 253, 252, 0, 1, 127, 248}));
}

TEST(BmpRead, TwentyFourBitPixelsBecomeRedGreenBlue)
{
    BmpBuilder b;
    b.width = 2;
    b.height = 2;
    // 24-bit samples are stored blue, green, red, so the bytes 1, 2, 3 come back as 3, 2, 1. Each
    // 6-byte row is padded to 8.
    b.Rows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_RGB);
    EXPECT_EQ(Pixels(*image), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(BmpRead, PackedRowsHonourWidthAndPadding)
{
    // 1 bit, width 33: rows of 8 bytes; the 33rd pixel is the top bit of byte 4.
    BmpBuilder one;
    one.bitCount = 1;
    one.width = 33;
    one.height = 2;
    one.table = {{255, 0, 0}, {0, 255, 0}};
    // First row: 0x80 sets pixel 0, byte 3's 0x01 sets pixel 31 and byte 4's 0x80 sets pixel 32.
    // Second row: byte 4 has bit 7 clear, so pixel 32 is 0, and bits 6 to 0 lie past the width and
    // are not read.
    one.Rows({{0x80, 0, 0, 0x01, 0x80}, {0, 0, 0, 0, 0x7F}});
    ASSERT_EQ(one.pixels.size(), 16u);
    ImagePtr image = LoadOk(one);
    ASSERT_TRUE(image);
    Bytes px = Pixels(*image);
    Bytes want(66, 0);
    want[0] = want[31] = want[32] = 1;
    EXPECT_EQ(px, want);

    // 4 bits, width 9: rows of 8 bytes; the ninth pixel is the high nibble of byte 4.
    BmpBuilder four;
    four.bitCount = 4;
    four.width = 9;
    four.height = 1;
    for (int i = 0; i < 16; ++i)
        four.table.push_back({static_cast<uint8_t>(i * 16), 0, 0});
    // The low nibble F of byte 4 lies past the ninth pixel. The red entries i * 16 are not grey,
    // so the test compares indices.
    four.Rows({{0x01, 0x23, 0x45, 0x67, 0x8F}});
    ASSERT_EQ(four.pixels.size(), 8u);
    image = LoadOk(four);
    ASSERT_TRUE(image);
    EXPECT_EQ(Pixels(*image), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BmpRead, ShortColourTableLeavesTheRestBlack)
{
    BmpBuilder b;
    b.bitCount = 8;
    b.width = 2;
    b.colorsUsed = 10;
    for (int i = 0; i < 10; ++i)
        b.table.push_back({static_cast<uint8_t>(i), 100, 200});
    // Index 200 lies past the 10 entries and still reads as 200. The table entries from 10 to 255
    // are black.
    b.Rows({{9, 200}});
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_INDEXED);
    EXPECT_EQ(Pixels(*image), (Bytes{9, 200}));
    CLut lut = image->GetLut();
    EXPECT_EQ(lut.GetColors(), 10);
    EXPECT_EQ(lut[9].red, 9);
    EXPECT_EQ(lut[10].green, 0);
    EXPECT_EQ(lut[255].blue, 0);
}

TEST(BmpRead, ColoursUsedAboveTheBitCountIsCut)
{
    // 1 bit with 5 table entries: two are used, three skipped, in a file and a DIB.
    for (bool fileHeader : {true, false}) {
        // At 1 bit only two of the five entries are used, and the reader must step over the other
        // three. Without a file header there is no data offset to jump to.
        BmpBuilder b = OneBit({{10, 20, 30}, {40, 50, 60}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
        b.colorsUsed = 5;
        b.fileHeader = fileHeader;
        Bytes bytes = b.Build();
        TempFolder dir;
        WriteFile(dir / "a.bmp", bytes);
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        ImagePtr image;
        if (fileHeader) {
            image.reset(CBmpIO::Load(CString((dir / "a.bmp").c_str()), error));
        } else {
            // The CFile overload reads a packed bitmap, which has no file header, from the file's
            // current position.
            CFile file;
            ASSERT_TRUE(file.Open((dir / "a.bmp").c_str(), CFile::modeRead));
            image.reset(CBmpIO::Load(file, error));
        }
        ASSERT_TRUE(image) << fileHeader;
        EXPECT_EQ(error, CImageError::IOERR_NONE);
        EXPECT_EQ(image->GetLut().GetColors(), 2);
        EXPECT_EQ(Pixels(*image), (Bytes{0, 1, 0}));
    }
}

TEST(BmpRead, TableIsReadOnlyForColourTableBitCounts)
{
    // 24 bits with colours used 16: no table read, pixels at the data offset.
    BmpBuilder b;
    b.colorsUsed = 16;
    // 64 bytes of 0xEE sit where 16 table entries would be. The data offset in the file header
    // points past them.
    b.gap = Bytes(64, 0xEE);
    b.Rows({{1, 2, 3}});
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(Pixels(*image), (Bytes{3, 2, 1}));
}

TEST(BmpRead, DataOffsetInsideTheTableLeavesTheFileAfterTheTable)
{
    BmpBuilder b;
    b.bitCount = 8;
    b.width = 2;
    b.colorsUsed = 2;
    b.table = {{1, 2, 3}, {4, 5, 6}};
    // Offset 20 points into the info header, which ends at 54, while the table ends at 62. The
    // pixels are still read from after the table.
    b.pixelOffset = 20;
    b.Rows({{1, 0}});
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(Pixels(*image), (Bytes{1, 0}));
}

TEST(BmpRead, ResolutionUsesTheExactFactor)
{
    const struct {
        int32_t ppm;
        double dpi;
    } cases[] = {
        {3780, 96.01200000000001}, {0, 0.0}, {2835, 2835 * 0.025400000000000002}, {-100, -100 * 0.025400000000000002}};
    for (auto c : cases) {
        BmpBuilder b;
        b.ppm = c.ppm;
        b.Rows({{0, 0, 0}});
        ImagePtr image = LoadOk(b);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetDpi(), c.dpi) << c.ppm;
    }
}

TEST(BmpRead, LargestAcceptedSize)
{
    BmpBuilder b;
    b.bitCount = 1;
    // Width 32767 is refused in RefusesBadHeaders. At 1 bit, 32766 pixels take 4096 bytes, already
    // a multiple of 4.
    b.width = 32766;
    b.height = 1;
    b.table = {{1, 1, 2}, {3, 3, 3}};
    b.pixels.assign(4096, 0xFF);
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 32766);
}

// ---- 16 and 32 bits ----

namespace {

// Each value is written low byte first in bitCount / 8 bytes. The height is the number of values
// divided by the width, and the rows are given top row first.
BmpBuilder Masked(uint16_t bitCount, uint32_t compression, std::vector<uint32_t> pixels, int width)
{
    BmpBuilder b;
    b.bitCount = bitCount;
    b.compression = compression;
    b.width = width;
    b.height = static_cast<int32_t>(pixels.size()) / width;
    std::vector<Bytes> rows;
    for (int y = 0; y < b.height; ++y) {
        Bytes row;
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[y * width + x];
            for (int i = 0; i < bitCount / 8; ++i)
                row.push_back(static_cast<uint8_t>(p >> (8 * i)));
        }
        rows.push_back(row);
    }
    b.Rows(rows);
    return b;
}

} // namespace

TEST(BmpRead, SixteenBitDefaultsToFiveFiveFive)
{
    // Without bit fields, 16 bits read as 5-5-5 with the top bit unused. 0x4210 holds 16 in each
    // channel, and 16 * 255 / 31 = 131.6 rounds to 132.
    BmpBuilder b = Masked(16, 0, {0x7C00, 0x03E0, 0x001F, 0x4210, 0xFFFF}, 5);
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_RGB);
    EXPECT_EQ(Pixels(*image), (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132, 255, 255, 255}));
}

TEST(BmpRead, BitFieldMasksSelectTheChannels)
{
    // 5-6-5 after a 40-byte header.
    BmpBuilder b = Masked(16, 3, {0xF800, 0x07E0, 0x001F, 0x0821}, 4);
    b.masks = {0xF800, 0x07E0, 0x001F};
    ImagePtr image = LoadOk(b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_RGB);
    EXPECT_EQ(Pixels(*image), (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 8, 4, 8}));

    // 32 bits, 10-10-10-2 with alpha, in a 124-byte header: alpha first.
    BmpBuilder c = Masked(32, 3, {0xFFFFFFFF, 0x3FF00000, 0x400FFC00}, 3);
    c.headerSize = 124;
    c.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    image = LoadOk(c);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_RGB | IM_ALPHA);
    EXPECT_EQ(Pixels(*image), (Bytes{255, 255, 255, 255, 0, 255, 0, 0, 85, 0, 255, 0}));
}

TEST(BmpRead, ThirtyTwoBitByteLayouts)
{
    // Compression 0: blue, green, red, unused.
    BmpBuilder plain = Masked(32, 0, {0xAA112233, 0x00445566}, 2);
    ImagePtr image = LoadOk(plain);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_RGB);
    EXPECT_EQ(Pixels(*image), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));

    // Bit fields with an alpha mask in a 108-byte header.
    BmpBuilder alpha = Masked(32, 3, {0xAA112233, 0x00445566}, 2);
    alpha.headerSize = 108;
    alpha.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    image = LoadOk(alpha);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetMode(), IM_RGB | IM_ALPHA);
    EXPECT_EQ(Pixels(*image), (Bytes{0xAA, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66}));

    // The same masks after a 40-byte header give no alpha (three masks only).
    BmpBuilder three = Masked(32, 3, {0xAA112233}, 1);
    // The red mask here is 0xFF, so red reads 0x33 and blue reads 0x11.
    three.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    image = LoadOk(three);
    ASSERT_TRUE(image);
    EXPECT_EQ(Pixels(*image), (Bytes{0x33, 0x22, 0x11}));
}

TEST(BmpRead, LongerHeaderPlacesTheColourTable)
{
    // Build writes headerSize bytes of info header. The table follows it, so the reader must skip
    // the fields past the first 40.
    for (uint32_t headerSize : {52u, 56u, 64u, 108u, 124u}) {
        BmpBuilder b = OneBit({{200, 10, 20}, {30, 40, 250}});
        b.headerSize = headerSize;
        ImagePtr image = LoadOk(b);
        ASSERT_TRUE(image) << headerSize;
        EXPECT_EQ(image->GetMode(), IM_INDEXED);
        EXPECT_EQ(image->GetLut()[0].red, 200);
        EXPECT_EQ(image->GetLut()[1].blue, 250);
    }
}

// ---- refusals ----

TEST(BmpRead, RefusesBadHeaders)
{
    // Each case starts from a valid 1×1 24-bit file with one row and changes one or two fields.
    // The reason expected shows which check comes first.
    const struct {
        const char* what;
        void (*change)(BmpBuilder&);
        Refusal why;
    } cases[] = {
        {"width 0", [](BmpBuilder& b) { b.width = 0; }, Refusal::BadSize},
        {"width 32767", [](BmpBuilder& b) { b.width = 32767; }, Refusal::BadSize},
        {"height 0", [](BmpBuilder& b) { b.height = 0; }, Refusal::BadSize},
        {"top-down", [](BmpBuilder& b) { b.height = -1; }, Refusal::TopDown},
        {"top-down and too wide",
         [](BmpBuilder& b) {
             // The size refusal wins over the top-down refusal.
             b.height = -1;
             b.width = 32767;
         },
         Refusal::BadSize},
        {"height 32767", [](BmpBuilder& b) { b.height = 32767; }, Refusal::BadSize},
        {"bit count 0", [](BmpBuilder& b) { b.bitCount = 0; }, Refusal::BadBitCount},
        {"bit count 2", [](BmpBuilder& b) { b.bitCount = 2; }, Refusal::BadBitCount},
        {"bit count 48", [](BmpBuilder& b) { b.bitCount = 48; }, Refusal::BadBitCount},
        {"compression 4 (JPEG)", [](BmpBuilder& b) { b.compression = 4; }, Refusal::BadCompression},
        {"compression 6", [](BmpBuilder& b) { b.compression = 6; }, Refusal::BadCompression},
        {"bit fields at 24 bits", [](BmpBuilder& b) { b.compression = 3; }, Refusal::BadCompression},
        {"RLE8 at 24 bits", [](BmpBuilder& b) { b.compression = 1; }, Refusal::BadCompression},
        {"RLE4 at 32 bits",
         [](BmpBuilder& b) {
             b.compression = 2;
             b.bitCount = 32;
         },
         Refusal::BadCompression},
        {"bit fields at 8 bits",
         [](BmpBuilder& b) {
             b.compression = 3;
             b.bitCount = 8;
             b.table = {{1, 2, 3}};
         },
         Refusal::BadCompression},
        {"negative colours used",
         [](BmpBuilder& b) {
             b.bitCount = 8;
             b.colorsUsed = -1;
             b.table = {{1, 2, 3}};
         },
         Refusal::BadColourCount},
        {"table shorter than colours used",
         [](BmpBuilder& b) {
             b.bitCount = 8;
             b.colorsUsed = 200;
             b.table = {{1, 2, 3}};
             // With no pixels, the file ends four bytes into a table of 200 entries.
             b.pixels.clear();
         },
         Refusal::TruncatedTable},
        {"core header", [](BmpBuilder& b) { b.headerSize = 12; }, Refusal::BadHeaderSize},
        {"bit field masks cut short",
         [](BmpBuilder& b) {
             b.bitCount = 16;
             b.compression = 3;
             // With no masks and no pixels, the file ends where the masks would begin, and the
             // masks count as header.
             b.pixels.clear();
         },
         Refusal::TruncatedHeader},
        {"missing pixel row", [](BmpBuilder& b) { b.height = 2; }, Refusal::TooShortForPixels},
        {"huge height for the data",
         [](BmpBuilder& b) {
             // 32766 * 32766 is about 1.07e9 pixels, which is refused before the data length is
             // checked.
             b.width = 32766;
             b.height = 32766;
         },
         Refusal::OverPixelLimit},
        {"huge size within the pixel limit",
         [](BmpBuilder& b) {
             // 16384 * 16384 = 268435456 is within the limit, so the refusal is the missing data.
             b.width = 16384;
             b.height = 16384;
         },
         Refusal::TooShortForPixels},
        {"pixel offset beyond the end", [](BmpBuilder& b) { b.pixelOffset = 1000; }, Refusal::TooShortForPixels},
    };
    for (auto const& c : cases) {
        BmpBuilder b;
        b.Rows({{1, 2, 3}});
        c.change(b);
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr image = Load(b, error);
        EXPECT_EQ(image, nullptr) << c.what;
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << c.what;
        EXPECT_EQ(bmp::LoadRefusal(), c.why) << c.what;
    }
}

// A missing file, a missing parent folder and a folder given as the file each get their own code.
// Every Load resets the refusal.
TEST(BmpRead, OpenFailuresGiveTheirCodes)
{
    TempFolder dir;
    CImageError::IOError error = CImageError::IOERR_NONE;
    BmpBuilder topDown;
    topDown.height = -1;
    EXPECT_EQ(Load(topDown, error), nullptr);
    ASSERT_EQ(bmp::LoadRefusal(), Refusal::TopDown);
    EXPECT_EQ(CBmpIO::Load(CString((dir / "missing.bmp").c_str()), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    EXPECT_EQ(bmp::LoadRefusal(), Refusal::None); // the earlier reason is not kept
    EXPECT_EQ(CBmpIO::Load(CString((dir / "no/such.bmp").c_str()), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_PATH);
    EXPECT_EQ(CBmpIO::Load(CString(dir.path.c_str()), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_OPEN_FAILED);
}

TEST(BmpRead, EveryPrefixFailsCleanly)
{
    std::vector<BmpBuilder> files;
    BmpBuilder rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.Rows({RandomBytes(9, 1), RandomBytes(9, 2)});
    files.push_back(rgb);
    BmpBuilder indexed = OneBit({{1, 2, 3}, {4, 5, 6}});
    indexed.headerSize = 108;
    files.push_back(indexed);
    BmpBuilder masked = Masked(16, 3, {1, 2, 3, 4}, 2);
    masked.masks = {0xF800, 0x07E0, 0x001F};
    files.push_back(masked);
    for (BmpBuilder const& b : files) {
        Bytes whole = b.Build();
        // Headers (masks included), then the table, then the pixels.
        const size_t pixelsAt = whole.size() - b.pixels.size();
        const size_t tableAt = pixelsAt - 4 * b.table.size();
        for (size_t n = 0; n < whole.size(); ++n) {
            CImageError::IOError error = CImageError::IOERR_NONE;
            ImagePtr image = LoadBytes(Bytes(whole.begin(), whole.begin() + n), error);
            EXPECT_EQ(image, nullptr) << n;
            EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << n;
            // An empty file (n = 0) counts as a cut header.
            const Refusal why = n < tableAt    ? Refusal::TruncatedHeader
                                : n < pixelsAt ? Refusal::TruncatedTable
                                               : Refusal::TooShortForPixels;
            EXPECT_EQ(bmp::LoadRefusal(), why) << n;
        }
    }
}

// ---- the stream overload ----

namespace {

// A file object whose reads throw once `budget` bytes have been read.
class FailingReadFile : public CFile {
public:
    // budget_ counts the bytes still allowed. A read asking for more throws before any byte is
    // read.
    explicit FailingReadFile(UINT budget) : budget_(budget) {}
    UINT Read(void* buffer, UINT count) override
    {
        if (count > budget_)
            throw CFileException(CFileException::hardIO);
        budget_ -= count;
        return CFile::Read(buffer, count);
    }

private:
    UINT budget_;
};

} // namespace

TEST(BmpRead, StreamReadsAPackedBitmapFromThePosition)
{
    BmpBuilder b;
    b.fileHeader = false;
    b.width = 2;
    b.Rows({{1, 2, 3, 4, 5, 6}});
    // Four junk bytes come before the bitmap and "!" after it. The reader starts at position 4 and
    // stops after the 8-byte padded row, at 4 + 54 + 8 = 66, which is one byte short of the end.
    Bytes bytes = {'j', 'u', 'n', 'k'};
    Bytes dib = b.Build();
    bytes.insert(bytes.end(), dib.begin(), dib.end());
    bytes.push_back('!');
    TempFolder dir;
    WriteFile(dir / "d", bytes);
    CFile file;
    ASSERT_TRUE(file.Open((dir / "d").c_str(), CFile::modeRead));
    file.Seek(4, CFile::begin);
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image(CBmpIO::Load(file, error));
    ASSERT_TRUE(image);
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    EXPECT_EQ(Pixels(*image), (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetPosition(), bytes.size() - 1);
}

TEST(BmpRead, StreamSkipsTheTableOfATrueColourBitmap)
{
    BmpBuilder b;
    b.fileHeader = false;
    b.colorsUsed = 2;
    // Without a file header, the reader skips the two entries named by colours used even at 24
    // bits.
    b.gap = Bytes(8, 0xEE); // the two table entries
    b.Rows({{1, 2, 3}});
    TempFolder dir;
    WriteFile(dir / "d", b.Build());
    CFile file;
    ASSERT_TRUE(file.Open((dir / "d").c_str(), CFile::modeRead));
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image(CBmpIO::Load(file, error));
    ASSERT_TRUE(image);
    EXPECT_EQ(Pixels(*image), (Bytes{3, 2, 1}));
}

TEST(BmpRead, StreamFailuresCloseOnlyWhenTheReaderDetectsThem)
{
    BmpBuilder b;
    b.fileHeader = false;
    b.height = 2;
    b.Rows({{1, 2, 3}}); // one row short
    TempFolder dir;
    WriteFile(dir / "d", b.Build());

    CFile file;
    ASSERT_TRUE(file.Open((dir / "d").c_str(), CFile::modeRead));
    CImageError::IOError error = CImageError::IOERR_NONE;
    // A fault the reader finds closes the file.
    EXPECT_EQ(CBmpIO::Load(file, error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(bmp::LoadRefusal(), Refusal::TooShortForPixels);
    EXPECT_FALSE(file.IsOpen());

    // A read that throws: no memory, file left to its owner.
    b.Rows({{1, 2, 3}, {4, 5, 6}});
    WriteFile(dir / "d", b.Build());
    // The 40-byte budget runs out before the reads of this 56-byte bitmap are done. The exception
    // is reported as IOERR_NO_MEMORY, and the file stays open.
    FailingReadFile failing(40);
    ASSERT_TRUE(failing.Open((dir / "d").c_str(), CFile::modeRead));
    EXPECT_EQ(CBmpIO::Load(failing, error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NO_MEMORY);
    EXPECT_EQ(bmp::LoadRefusal(), Refusal::None); // not the file's fault
    EXPECT_TRUE(failing.IsOpen());
}

TEST(BmpRead, ImagesTallerThanAStripKeepRowOrder)
{
    // 300 rows: a strip of 256 (image rows 44 to 299), then one of 44.
    for (uint16_t bitCount : {uint16_t(1), uint16_t(8), uint16_t(24), uint16_t(32)}) {
        BmpBuilder b;
        b.bitCount = bitCount;
        b.width = 5;
        b.height = 300;
        if (bitCount <= 8) {
            for (int i = 0; i < (1 << bitCount); ++i)
                b.table.push_back({static_cast<uint8_t>(i), 7, 9});
        }
        // The padded row sizes are 4, 8, 16 and 20 bytes for 1, 8, 24 and 32 bits.
        const size_t rowBytes = (5 * bitCount + 31) / 32 * 4;
        std::vector<Bytes> rows;
        for (int y = 0; y < 300; ++y) {
            Bytes row(rowBytes, 0);
            // Each row's first byte marks its row. At 1 bit, the top bit gives index y % 2 through
            // the non-grey table.
            row[0] = static_cast<uint8_t>(bitCount == 1 ? (y % 2) << 7 : y);
            rows.push_back(row);
        }
        b.Rows(rows);
        ImagePtr image = LoadOk(b);
        ASSERT_TRUE(image);
        Bytes px = Pixels(*image);
        const int planes = image->GetPlanes();
        for (int y = 0; y < 300; ++y) {
            // At 24 and 32 bits the marker is the first pixel's blue byte, which lands at sample 2
            // after red and green. At 8 bits the index y is taken modulo 256.
            const uint8_t first = px[static_cast<size_t>(y) * 5 * planes + (bitCount >= 24 ? 2 : 0)];
            const uint8_t want = static_cast<uint8_t>(bitCount == 1 ? y % 2 : y);
            ASSERT_EQ(first, want) << bitCount << " row " << y;
        }
    }
}
