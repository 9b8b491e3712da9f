// Decoding RLE8 and RLE4 pixel data.
#include "BmpBuilder.h"

#include "bmp/rle.h"
#include "image/PixelLimit.h"

using namespace bmptest;

namespace {

// An RLE file of the given size whose table is a colour ramp (so IM_INDEXED), or a
// grey ramp reversed (IM_GRAY, grey = 255 - index) when grey is set.
BmpBuilder RleFile(int width, int height, Bytes stream, bool four = false, bool grey = false)
{
    BmpBuilder b;
    b.bitCount = four ? 4 : 8;
    b.compression = four ? 2 : 1;
    b.width = width;
    b.height = height;
    for (int i = 0; i < (four ? 16 : 256); ++i) {
        uint8_t g = static_cast<uint8_t>(255 - i);
        b.table.push_back(grey ? Rgb{g, g, g} : Rgb{static_cast<uint8_t>(i), 1, 2});
    }
    b.pixels = std::move(stream);
    return b;
}

struct Decoded {
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    Refusal why = Refusal::None;
    int row = -1; // of an RLE refusal, counted from the top
    ImagePtr image;
    Bytes pixels;
};

Decoded Decode(BmpBuilder const& b)
{
    Decoded d;
    d.image = LoadBytes(b.Build(), d.error);
    d.why = bmp::LoadRefusal();
    d.row = bmp::LoadRefusalRow();
    if (d.image)
        d.pixels = Pixels(*d.image);
    return d;
}

} // namespace

TEST(BmpRle, Rle8ItemsBuildRowsBottomUp)
{
    // 4 x 3: bottom row a run and a literal, middle row a delta, top row empty.
    Bytes stream = {2, 7, 0, 0,             // bottom row: 7 7 . .
                    0, 2, 1, 0, 1, 9, 0, 0, // middle row: . 9 . .
                    0, 3, 4, 5, 6, 0,       // top row: literal 4 5 6 (padded)
                    0, 0, 0, 1};
    Decoded d = Decode(RleFile(4, 3, stream));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.image->GetMode(), IM_INDEXED);
    EXPECT_EQ(d.pixels, (Bytes{4, 5, 6, 0, 0, 9, 0, 0, 7, 7, 0, 0}));
}

TEST(BmpRle, UnsetPixelsAreZeroInGreyImagesToo)
{
    // Grey table: index 0 is white, yet pixels no item sets stay 0.
    // Bottom: 254 . ; delta up 1, right 1 (skips the middle row); top: . 254
    Bytes stream = {1, 1, 0, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 1};
    Decoded d = Decode(RleFile(2, 3, stream, false, true));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.image->GetMode(), IM_GRAY);
    EXPECT_EQ(d.pixels, (Bytes{0, 254, 0, 0, 254, 0}));
}

TEST(BmpRle, RunsAndDeltasStayInsideTheRow)
{
    // 8 x 2: no row padding. A refusal names the image row (from the top) it came in.
    const struct {
        const char* what;
        Bytes stream;
        bool ok;
        Refusal why;
        int row;
    } cases[] = {
        {"run of 5 from width - 5", {0, 2, 3, 0, 5, 1, 0, 1}, true, Refusal::None, -1},
        {"run of 5 from width - 4", {0, 2, 4, 0, 5, 1, 0, 1}, false, Refusal::RleRunPastRightEdge, 1},
        {"run past the edge in the top row", {0, 0, 6, 1, 3, 1, 0, 1}, false, Refusal::RleRunPastRightEdge, 0},
        {"literal past the edge", {0, 2, 6, 0, 0, 3, 1, 2, 3, 0, 0, 1}, false, Refusal::RleLiteralPastRightEdge, 1},
        {"delta to column width - 1", {0, 2, 7, 0, 1, 1, 0, 1}, true, Refusal::None, -1},
        {"delta to column width", {0, 2, 8, 0, 0, 1}, false, Refusal::RleDeltaPastRightEdge, 1},
        {"delta above the top", {0, 2, 0, 2, 0, 1}, false, Refusal::RleDeltaAboveTop, 1},
        {"delta to the top row", {0, 2, 0, 1, 8, 1, 0, 1}, true, Refusal::None, -1},
        {"stream ends early", {3, 1, 0, 0}, false, Refusal::RleTruncated, 0},
        {"literal cut short", {0, 5, 1, 2}, false, Refusal::RleTruncated, 1},
        {"delta cut short", {0, 2, 1}, false, Refusal::RleTruncated, 1},
        {"empty stream", {}, false, Refusal::TooShortForPixels, -1},
    };
    for (auto const& c : cases) {
        Decoded d = Decode(RleFile(8, 2, c.stream));
        EXPECT_EQ(d.error, c.ok ? CImageError::IOERR_NONE : CImageError::IOERR_BAD_FORMAT) << c.what;
        EXPECT_EQ(d.image != nullptr, c.ok) << c.what;
        EXPECT_EQ(d.why, c.why) << c.what;
        EXPECT_EQ(d.row, c.row) << c.what;
    }
}

TEST(BmpRle, Rle8RunsMayCoverTheRowPaddingOnly)
{
    // 5 x 2: rows of 5 bytes are stored padded to 8, and ImageMagick's encoder runs over
    // all 8. Runs may reach column 8; their pixels past column 5 are dropped. Literals
    // and deltas keep the strict bound, and so does RLE4.
    const struct {
        const char* what;
        Bytes stream;
        Refusal why;
        Bytes pixels; // top row first, when loaded
    } cases[] = {
        {"padding as its own run, then one across the edge",
         {5, 1, 3, 0, 0, 0, 8, 2, 0, 1},
         Refusal::None,
         {2, 2, 2, 2, 2, 1, 1, 1, 1, 1}},
        {"a run to the padded end", {4, 1, 4, 3, 0, 0, 0, 1}, Refusal::None, {0, 0, 0, 0, 0, 1, 1, 1, 1, 3}},
        {"runs in the padding, then end of bitmap",
         {5, 1, 1, 0, 2, 0, 0, 1},
         Refusal::None,
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"a run past the padded end", {9, 1, 0, 1}, Refusal::RleRunPastRightEdge, {}},
        {"padding runs past the padded end", {5, 1, 3, 0, 1, 7, 0, 1}, Refusal::RleRunPastRightEdge, {}},
        {"a literal into the padding",
         {0, 3, 1, 2, 3, 0, 0, 3, 4, 5, 6, 0, 0, 1},
         Refusal::RleLiteralPastRightEdge,
         {}},
        {"a delta from the padding", {6, 1, 0, 2, 1, 0, 0, 1}, Refusal::RleDeltaPastRightEdge, {}},
    };
    for (auto const& c : cases) {
        Decoded d = Decode(RleFile(5, 2, c.stream));
        EXPECT_EQ(d.why, c.why) << c.what;
        if (c.why == Refusal::None) {
            ASSERT_EQ(d.error, CImageError::IOERR_NONE) << c.what;
            EXPECT_EQ(d.pixels, c.pixels) << c.what;
        } else {
            EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT) << c.what;
            EXPECT_EQ(d.row, 1) << c.what;
        }
    }

    // Long enough for the block decoder: 64 rows of 33 pixels, each a run of its row
    // number and three pixels of padding, every third row as 30 + 6 across the edge.
    Bytes stream, expected(33 * 64);
    for (int r = 0; r < 64; ++r) {
        const int top = 63 - r; // the image row this file row lands in
        const Bytes items = r % 3 ? Bytes{33, uint8_t(r), 3, 0, 0, 0} : Bytes{30, uint8_t(r), 6, 0, 0, 0};
        stream.insert(stream.end(), items.begin(), items.end());
        for (int x = 0; x < 33; ++x)
            expected[top * 33 + x] = r % 3 || x < 30 ? uint8_t(r) : 0;
    }
    stream.insert(stream.end(), {0, 1});
    Decoded d = Decode(RleFile(33, 64, stream));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE) << RefusalName(d.why);
    EXPECT_EQ(d.pixels, expected);
}

TEST(BmpRle, TopRowCompletesTheImage)
{
    // End of bitmap right after the top row's end of line.
    Decoded d = Decode(RleFile(2, 2, {2, 1, 0, 0, 2, 3, 0, 0, 0, 1}));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.pixels, (Bytes{3, 3, 1, 1}));

    // Data past the top row is ignored, even data that would be refused.
    d = Decode(RleFile(2, 2, {2, 1, 0, 0, 2, 3, 0, 0, 2, 9, 0, 0, 0, 0, 9, 9, 0, 2, 50, 50}));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.pixels, (Bytes{3, 3, 1, 1}));
}

TEST(BmpRle, EarlyEndOfBitmapKeepsTheRowsSoFar)
{
    Decoded d = Decode(RleFile(3, 3, {3, 5, 0, 0, 1, 6, 0, 1}));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.pixels, (Bytes{0, 0, 0, 6, 0, 0, 5, 5, 5}));
}

TEST(BmpRle, Rle4AlternatesNibbles)
{
    // Bottom: run of 5 of 0x12 -> 1 2 1 2 1; top: literal of 5 -> 3 4 5 6 7, bytes 34 56 70 padded to 4.
    Bytes stream = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 1};
    Decoded d = Decode(RleFile(5, 2, stream, true));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.pixels, (Bytes{3, 4, 5, 6, 7, 1, 2, 1, 2, 1}));

    // A literal of 3 takes two bytes; the run bound is the same as for RLE8.
    d = Decode(RleFile(4, 1, {0, 3, 0xAB, 0xC0, 1, 0xDD, 0, 1}, true));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.pixels, (Bytes{10, 11, 12, 13}));
    d = Decode(RleFile(4, 1, {0, 3, 0xAB, 0xC0, 2, 0xDD, 0, 1}, true));
    EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(d.why, Refusal::RleRunPastRightEdge);
}

TEST(BmpRle, CompressionSelectsTheDecoder)
{
    // RLE8 data in a 4-bit file: values index the 16-entry table or beyond.
    BmpBuilder b = RleFile(3, 1, {3, 200, 0, 1}, true);
    b.compression = 1;
    Decoded d = Decode(b);
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    EXPECT_EQ(d.pixels, (Bytes{200, 200, 200}));
}

TEST(BmpRle, TallImagesSpanStrips)
{
    // 300 rows of one run each, value = row from the bottom; then a delta over 40 rows.
    Bytes stream;
    for (int i = 0; i < 250; ++i) {
        stream.insert(stream.end(), {3, static_cast<uint8_t>(i), 0, 0});
    }
    stream.insert(stream.end(), {0, 2, 1, 40, 1, 77, 0, 1});
    Decoded d = Decode(RleFile(3, 300, stream));
    ASSERT_EQ(d.error, CImageError::IOERR_NONE);
    for (int i = 0; i < 250; ++i) {
        const size_t top = static_cast<size_t>(299 - i) * 3;
        ASSERT_EQ(d.pixels[top], i) << i;
    }
    // Rows 250 to 289 from the bottom skipped; row 290 has 77 at column 1.
    for (int i = 250; i < 300; ++i) {
        const size_t top = static_cast<size_t>(299 - i) * 3;
        EXPECT_EQ(d.pixels[top + 1], i == 290 ? 77 : 0) << i;
    }
}

TEST(BmpRle, TruncatedStreamsFailCleanly)
{
    Bytes stream = {3, 1, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 1, 1, 2, 9, 0, 0, 0, 1};
    Bytes whole = RleFile(7, 3, stream).Build();
    const size_t dataStart = whole.size() - stream.size();
    for (size_t n = 0; n < whole.size(); ++n) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr image = LoadBytes(Bytes(whole.begin(), whole.begin() + n), error);
        // The top row ends at the last end of line: from there the end of bitmap is optional.
        const bool complete = n >= whole.size() - 2 && n > dataStart;
        EXPECT_EQ(image != nullptr, complete) << n;
        EXPECT_EQ(error, complete ? CImageError::IOERR_NONE : CImageError::IOERR_BAD_FORMAT) << n;
        // Headers, then the table, then fewer than 2 bytes of stream, then an item cut.
        const Refusal why = complete                  ? Refusal::None
                            : n < dataStart - 4 * 256 ? Refusal::TruncatedHeader
                            : n < dataStart           ? Refusal::TruncatedTable
                            : n < dataStart + 2       ? Refusal::TooShortForPixels
                                                      : Refusal::RleTruncated;
        EXPECT_EQ(bmp::LoadRefusal(), why) << n;
    }
}

TEST(BmpRle, StreamIsLeftAfterTheEndOfBitmap)
{
    BmpBuilder b = RleFile(2, 1, {2, 5, 0, 1});
    b.fileHeader = false;
    Bytes bytes = b.Build();
    bytes.insert(bytes.end(), 1000, 0xCC);
    TempFolder dir;
    WriteFile(dir / "d", bytes);
    CFile file;
    ASSERT_TRUE(file.Open((dir / "d").c_str(), CFile::modeRead));
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image(CBmpIO::Load(file, error));
    ASSERT_TRUE(image);
    EXPECT_EQ(file.GetPosition(), bytes.size() - 1000);
}

namespace {

// Restores the process-wide pixel limit when a test has changed it.
struct PixelLimitGuard {
    ~PixelLimitGuard() { CPixelLimit::Set(saved); }
    uint64_t saved = CPixelLimit::Get();
};

// 64 bytes: a 2-entry table and one end-of-bitmap item, declaring side x side pixels.
Bytes TinyRle8(int side)
{
    BmpBuilder b = RleFile(side, side, {0, 1});
    b.table.resize(2);
    b.colorsUsed = 2;
    return b.Build();
}

} // namespace

TEST(BmpRle, DeclaredSizeAboveThePixelLimitIsRefusedBeforeAllocating)
{
    // 32766 x 32766 (2^30 pixels) from 64 bytes: refused at the default limit of 2^28.
    // Within the limit the image is made and decoded: its store is mapped, and the
    // rows the stream does not reach stay untouched. An RLE stream has no size bound
    // to check instead: an end of bitmap leaves every pixel at 0 in 2 bytes.
    PixelLimitGuard guard;
    ASSERT_EQ(TinyRle8(32766).size(), 64u);
    const struct {
        int side;
        uint64_t limit; // 0: the default
        bool loads;
    } cases[] = {
        {32766, 0, false},       {16384, 0, true}, // exactly 2^28
        {16385, 0, false},       {32766, uint64_t{32766} * 32766, true},
        {300, 300 * 299, false},
    };
    for (auto const& c : cases) {
        CPixelLimit::Set(c.limit);
        CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
        ImagePtr image = LoadBytes(TinyRle8(c.side), error);
        EXPECT_EQ(image != nullptr, c.loads) << c.side << " " << c.limit;
        EXPECT_EQ(error, c.loads ? CImageError::IOERR_NONE : CImageError::IOERR_BAD_FORMAT) << c.side << " " << c.limit;
        EXPECT_EQ(bmp::LoadRefusal(), c.loads ? Refusal::None : Refusal::OverPixelLimit) << c.side << " " << c.limit;
        if (image) {
            CPixMap corner(IM_GRAY, 2, 2, true);
            image->GetBuf(c.side - 2, c.side - 2, corner, MM_CLIP, 1);
            EXPECT_EQ(corner.plane[0].data[0], 0);
        }
    }

    // A 32-bit header too, whatever its data.
    CPixelLimit::Set(0);
    BmpBuilder b;
    b.bitCount = 32;
    b.width = 20000;
    b.height = 20000;
    CImageError::IOError error = CImageError::IOERR_NONE;
    EXPECT_EQ(LoadBytes(b.Build(), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(bmp::LoadRefusal(), Refusal::OverPixelLimit);
}

TEST(BmpRle, StreamWithoutAnItemIsRefused)
{
    // Fewer than 2 bytes of pixel data cannot hold one item.
    for (Bytes stream : {Bytes{}, Bytes{0}}) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(LoadBytes(RleFile(3000, 3000, stream).Build(), error), nullptr) << stream.size();
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(bmp::LoadRefusal(), Refusal::TooShortForPixels);
    }
}

namespace {

// Writes an RLE8 stream and, beside it, the image it describes (rows bottom-up).
struct Rle8Writer {
    Rle8Writer(int w, int h) : width(w), height(h), model(static_cast<size_t>(w) * h, 0) {}
    void Run(int m, uint8_t v)
    {
        stream.insert(stream.end(), {static_cast<uint8_t>(m), v});
        for (int i = 0; i < m; ++i)
            Set(v);
    }
    void Literal(Bytes const& values)
    {
        stream.insert(stream.end(), {0, static_cast<uint8_t>(values.size())});
        stream.insert(stream.end(), values.begin(), values.end());
        if (values.size() & 1)
            stream.push_back(0);
        for (uint8_t v : values)
            Set(v);
    }
    void EndOfLine()
    {
        stream.insert(stream.end(), {0, 0});
        ++y;
        x = 0;
    }
    void Delta(int dx, int dy)
    {
        stream.insert(stream.end(), {0, 2, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)});
        x += dx;
        y += dy;
    }
    void Set(uint8_t v) { model[static_cast<size_t>(height - 1 - y) * width + x++] = v; }
    // Top-down, as Pixels() gives them.
    Bytes const& TopDown() const { return model; }

    int width, height;
    int x = 0, y = 0;
    Bytes stream;
    Bytes model;
};

} // namespace

TEST(BmpRle, ItemsStraddlingTheInputBlockEndAreReadWhole)
{
    // The reader takes the stream in blocks of kRleBlockBytes; an item cut by a block's
    // end is read again from its start with the next block. Items start at even
    // offsets, so a pair never straddles: a literal's bytes or a delta's offsets do.
    const unsigned boundary = bmp::kRleBlockBytes;
    const struct {
        const char* what;
        unsigned start; // stream offset of the item
        int kind;       // 0 literal of 20, 1 literal of 255, 2 delta
    } cases[] = {
        {"literal header at the end, data after", boundary - 2, 0},
        {"literal cut in its data", boundary - 10, 0},
        {"literal cut in its padding", boundary - 20, 1},
        {"long literal cut early", boundary - 6, 1},
        {"literal right after the boundary", boundary, 0},
        {"delta offsets after the boundary", boundary - 2, 2},
    };
    const int width = 512, height = 420;
    for (auto const& c : cases) {
        Rle8Writer w(width, height);
        Bytes random = RandomBytes(1 << 16, c.start + static_cast<unsigned>(c.kind));
        size_t r = 0;
        auto literal = [&](size_t n) {
            Bytes v(n);
            for (auto& b : v)
                b = random[r++ % random.size()];
            w.Literal(v);
        };
        // Whole rows of two long literals and a run (516 bytes), then 1-pixel runs
        // (2 bytes each) up to the item's offset.
        while (w.stream.size() + 516 + 4 <= c.start) {
            literal(254);
            literal(254);
            w.Run(4, 7);
            w.EndOfLine();
        }
        while (w.stream.size() < c.start) {
            if (w.x == width - 300) // leave room for the item
                w.EndOfLine();
            else
                w.Run(1, static_cast<uint8_t>(w.stream.size() >> 1));
        }
        ASSERT_EQ(w.stream.size(), c.start) << c.what;
        if (c.kind == 2)
            w.Delta(3, 2);
        else
            literal(c.kind == 0 ? 20 : 255);
        w.Run(9, 200);
        w.EndOfLine();
        w.Run(5, 99);
        w.stream.insert(w.stream.end(), {0, 1});
        ASSERT_GT(w.stream.size(), boundary + 8u);

        // The indexed image takes the fast path, the identity grey table the plain one.
        BmpBuilder indexed = RleFile(width, height, w.stream);
        BmpBuilder grey = indexed;
        for (int i = 0; i < 256; ++i)
            grey.table[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        for (BmpBuilder const* b : {&indexed, &grey}) {
            Decoded d = Decode(*b);
            ASSERT_EQ(d.error, CImageError::IOERR_NONE) << c.what;
            EXPECT_TRUE(d.pixels == w.TopDown()) << c.what << (b == &grey ? " (plain path)" : " (fast path)");
        }
    }
}

TEST(BmpRle, FastRle8PathMatchesThePlainPath)
{
    // Indexed images take the branch-free path for long streams; an identity grey
    // table sends the same stream through the plain path. Random valid streams with
    // every item kind (short and long runs and literals, deltas, early ends of line).
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const int width = 40 + static_cast<int>(seed) * 37, height = 90;
        Bytes random = RandomBytes(1 << 20, seed);
        size_t r = 0;
        auto next = [&](int below) { return static_cast<int>(random[r++ % random.size()]) % below; };
        Bytes stream;
        int y = 0; // rows from the bottom
        int x = 0;
        while (y < height) {
            bool moved = false;
            while (x < width && !moved) {
                const int kind = next(10);
                const int room = width - x;
                if (kind < 4) { // run
                    const int m = 1 + (next(4) == 0 ? next(std::min(room, 255)) : next(std::min(room, 20)));
                    stream.insert(stream.end(), {static_cast<uint8_t>(m), static_cast<uint8_t>(next(256))});
                    x += m;
                } else if (kind < 8 && room >= 3) { // literal
                    const int n = 3 + (next(4) == 0 ? next(std::min(room, 255) - 2) : next(std::min(room, 30) - 2));
                    stream.insert(stream.end(), {0, static_cast<uint8_t>(n)});
                    for (int i = 0; i < n + (n & 1); ++i)
                        stream.push_back(static_cast<uint8_t>(next(256)));
                    x += n;
                } else if (kind == 8 && room > 1) { // delta right, sometimes up
                    const int dx = next(room - 1) + 1;
                    const int dy = y + 1 < height && next(3) == 0 ? 1 : 0;
                    stream.insert(stream.end(), {0, 2, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)});
                    x += dx;
                    if (dy) {
                        ++y;
                        moved = true;
                    }
                } else if (kind == 9) { // end the row early
                    break;
                }
            }
            if (!moved) {
                stream.insert(stream.end(), {0, 0});
                ++y;
                x = 0;
            }
        }
        stream.insert(stream.end(), {0, 1});

        BmpBuilder indexed = RleFile(width, height, stream);
        BmpBuilder grey = indexed;
        for (int i = 0; i < 256; ++i)
            grey.table[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        Decoded fast = Decode(indexed), plain = Decode(grey);
        ASSERT_EQ(fast.error, CImageError::IOERR_NONE) << seed;
        ASSERT_EQ(plain.error, CImageError::IOERR_NONE) << seed;
        EXPECT_EQ(fast.image->GetMode(), IM_INDEXED);
        EXPECT_EQ(plain.image->GetMode(), IM_GRAY);
        EXPECT_EQ(fast.pixels, plain.pixels) << seed;
    }
}

TEST(BmpRle, FastRle8PathNamesTheItemPastTheEdgeAsThePlainPathDoes)
{
    // A run or a literal reaching past the row's end, after enough valid items that
    // the indexed image meets it in the branch-free loop; the identity grey table
    // sends the same stream through the plain loop.
    const int width = 40;
    const struct {
        const char* what;
        Bytes item;
        Refusal why;
    } cases[] = {
        {"short run", {9, 1}, Refusal::RleRunPastRightEdge},
        {"long run", {200, 1}, Refusal::RleRunPastRightEdge},
        {"short literal", {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, Refusal::RleLiteralPastRightEdge},
    };
    for (auto const& c : cases) {
        Bytes stream;
        for (int row = 0; row < 40; ++row)
            stream.insert(stream.end(), {20, 3, 20, 4, 0, 0}); // whole rows
        stream.insert(stream.end(), {32, 5});                  // 8 columns left
        stream.insert(stream.end(), c.item.begin(), c.item.end());
        stream.resize(stream.size() + 600, 0); // ends of line: keeps the fast loop fed
        BmpBuilder indexed = RleFile(width, 50, stream);
        BmpBuilder grey = indexed;
        for (int i = 0; i < 256; ++i)
            grey.table[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        for (BmpBuilder const* b : {&indexed, &grey}) {
            Decoded d = Decode(*b);
            EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT) << c.what;
            EXPECT_EQ(d.why, c.why) << c.what << (b == &grey ? " (plain path)" : " (fast path)");
            EXPECT_EQ(d.row, 9) << c.what; // file row 40 of 50
        }
    }
}
