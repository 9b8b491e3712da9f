// CGifCodec: writing every mode it takes and reading back with metadata, the reasons
// of refused files, and what giflib, Pillow and ImageMagick read from our files.
#include "GifEncoder.h"
#include "PeerImages.h"
#include "gif/GifCodec.h"
#include "image/PixelLimit.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using giftest::Bytes;
using giftest::ToRgb;

// Passes the whole vector to the codec. Metadata and reason go straight through. The error code is
// copied out only when the caller asks for it, so most tests can ignore it.
ImagePtr Decode(std::vector<unsigned char> const& file, CImageMetadata* metadata = nullptr,
                std::string* reason = nullptr, CImageError::IOError* code = nullptr)
{
    CImageError::IOError error;
    ImagePtr image(CGifCodec::Decode(file.data(), file.size(), error, metadata, reason));
    if (code)
        *code = error;
    return image;
}

// A refusal fails the test without stopping it, and prints the codec's reason. The refusal test
// shows a refused encode leaves the output empty, so later checks here see an empty file.
std::vector<unsigned char> Encode(CImage const& image, CImageMetadata const* metadata = nullptr,
                                  GifWriteOptions const& options = GifWriteOptions())
{
    std::vector<unsigned char> out;
    CImageError::IOError error;
    std::string reason;
    EXPECT_TRUE(CGifCodec::Encode(image, options, metadata, out, error, &reason)) << reason;
    return out;
}

// A palette image whose pixels use every one of `colours` entries.
ImagePtr PaletteImage(int width, int height, int colours, uint32_t seed)
{
    // The first `colours` pixels in raster order take indices 0, 1, 2 and so on. Every entry is
    // therefore used whenever width*height >= colours; for example, PaletteImage(9, 7, 2, 1)
    // starts with pixels 0 and 1. The remaining pixels are drawn from an mt19937 seeded with
    // `seed`, so each call is repeatable.
    ImagePtr image(new CImage(IM_INDEXED, width, height, 96.0));
    CLut lut;
    // Entries are filled before SetColors fixes the count. The red channel wraps modulo 256
    // through the cast.
    for (int i = 0; i < colours; ++i)
        lut[static_cast<unsigned>(i)] =
            LutColor{static_cast<unsigned char>(i * 7 + seed), static_cast<unsigned char>(255 - i),
                     static_cast<unsigned char>(i * 13)};
    lut.SetColors(colours);
    image->SetLut(lut);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->StoreRow(y)[x] =
                static_cast<unsigned char>((y * width + x) < colours ? y * width + x : rng() % colours);
    return image;
}

ImagePtr GreyImage(int width, int height, IMAGE_MODE mode = IM_GRAY)
{
    ImagePtr image(new CImage(mode, width, height, 96.0));
    // Bytes per pixel come from the stored row size. This lets one fill loop serve both 8-bit and
    // 16-bit grey. The k*101 term makes the two bytes of a 16-bit sample differ.
    const int bytes = static_cast<int>(image->StoreRowBytes() / width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bytes; ++k)
                image->StoreRow(y)[bytes * x + k] = static_cast<unsigned char>((x * 3 + y * 5 + k * 101) % 256);
    return image;
}

// The size code of the global table in the screen descriptor: 2^(code + 1) entries.
int TableEntries(std::vector<unsigned char> const& file)
{
    // Byte 10 is the packed field of the screen descriptor, after the 6-byte signature and the two
    // 2-byte sizes. Bit 0x80 flags a global table, and the low three bits are the size code. A
    // code of 3 gives 2 << 3 = 16 entries. A file without a global table gives 0.
    return (file[10] & 0x80) ? 2 << (file[10] & 7) : 0;
}

TEST(GifWrite, PaletteAndGreyImagesRoundTripExactly)
{
    struct Case {
        const char* name;
        ImagePtr image;
        int transparentIndex;
        std::string comment;
        int tableEntries;
    };
    // The table is rounded up to a power of two, so 3 colours are written with a table of 4. The
    // grey case expects a full 256-entry table.
    Case cases[] = {
        {"2 colours", PaletteImage(9, 7, 2, 1), -1, "", 2},
        {"3 colours: table of 4", PaletteImage(20, 3, 3, 2), -1, "", 4},
        {"16 colours, transparent 5", PaletteImage(33, 17, 16, 3), 5, "", 16},
        {"256 colours, long comment", PaletteImage(64, 40, 256, 4), 255, std::string(600, 'c') + "end", 256},
        {"grey", GreyImage(31, 29), -1, "grey comment", 256},
    };
    for (Case& c : cases) {
        CImageMetadata in;
        in.transparentIndex = c.transparentIndex;
        in.comment = c.comment;
        const std::vector<unsigned char> file = Encode(*c.image, &in);
        ASSERT_FALSE(file.empty()) << c.name;
        // A GIF89a signature is expected only when a transparent index or comment needs an
        // extension block; otherwise the file should say GIF87a.
        const bool gif89 = c.transparentIndex >= 0 || !c.comment.empty();
        EXPECT_EQ(std::string(file.begin(), file.begin() + 6), gif89 ? "GIF89a" : "GIF87a") << c.name;
        EXPECT_EQ(TableEntries(file), c.tableEntries) << c.name;

        CImageMetadata out;
        ImagePtr back = Decode(file, &out);
        ASSERT_TRUE(back) << c.name;
        // Grey input also comes back as a palette image, so both the colours (through ToRgb) and
        // the raw indices are compared.
        ASSERT_EQ(back->GetMode(), IM_INDEXED);
        ASSERT_EQ(back->Width(), c.image->Width());
        ASSERT_EQ(back->Height(), c.image->Height());
        EXPECT_EQ(ToRgb(*back), ToRgb(*c.image)) << c.name;
        // Comparing raw rows shows the indices themselves survive, not just the colours they map
        // to.
        for (int y = 0; y < back->Height(); ++y)
            ASSERT_EQ(0, std::memcmp(back->StoreRow(y), c.image->StoreRow(y), back->Width())) << c.name;
        EXPECT_EQ(out.transparentIndex, c.transparentIndex) << c.name;
        EXPECT_EQ(out.comment, c.comment) << c.name;
        EXPECT_EQ(out.frameCount, 1);
    }
}

TEST(GifWrite, SixteenBitGreyIsNarrowedWithRounding)
{
    ImagePtr wide = GreyImage(40, 9, IM_GRAY16);
    ImagePtr back = Decode(Encode(*wide));
    ASSERT_TRUE(back);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 40; ++x) {
            const unsigned char* p = wide->StoreRow(y) + 2 * x;
            // Each 16-bit sample is read low byte first.
            const int v = p[0] | p[1] << 8;
            // This is the rounding the encoder must use. For example, v = 128 gives (32640 +
            // 32767) / 65535 = 0, while v = 129 gives (32895 + 32767) / 65535 = 1.
            ASSERT_EQ(back->StoreRow(y)[x], (v * 255 + 32767) / 65535) << x << "," << y;
        }
}

// Palette and grey pixels with alpha: alpha below 128 becomes one transparent index
// that no opaque pixel uses.
TEST(GifWrite, TransparentPixelsTakeAFreeIndex)
{
    struct Case {
        const char* name;
        IMAGE_MODE mode;
        int colours; // palette entries (palette images); every one is used
        int wanted;  // metadata's transparent index
        // The transparent index the decoded file must report.
        int expected;
    } cases[] = {
        {"palette of 4: the next entry", static_cast<IMAGE_MODE>(IM_INDEXED | IM_ALPHA), 4, -1, 4},
        {"palette of 4: the wanted free entry", static_cast<IMAGE_MODE>(IM_INDEXED | IM_ALPHA), 4, 6, 6},
        {"palette of 4: a used wanted entry is not taken", static_cast<IMAGE_MODE>(IM_INDEXED | IM_ALPHA), 4, 2, 4},
        {"grey using levels 0..199", static_cast<IMAGE_MODE>(IM_GRAY | IM_ALPHA), 200, -1, 200},
    };
    for (auto const& c : cases) {
        ImagePtr image(new CImage(c.mode, 50, 10, 96.0));
        // Only palette images get a table; grey pixels carry their level directly.
        if (c.mode == (IM_INDEXED | IM_ALPHA)) {
            CLut lut;
            for (int i = 0; i < c.colours; ++i)
                lut[static_cast<unsigned>(i)] = LutColor{static_cast<unsigned char>(60 * i), 10, 20};
            lut.SetColors(c.colours);
            image->SetLut(lut);
        }
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 50; ++x) {
                // Each pixel is two bytes, with alpha in byte 0 and the index or level in byte 1.
                unsigned char* p = image->StoreRow(y) + 2 * x;
                // All 50 values on the last row stay below 128, so that whole row becomes
                // transparent.
                p[0] = static_cast<unsigned char>(y == 9 ? x : 255); // the last row fades in
                // Indices cycle through every entry. The nine opaque rows hold 450 pixels, which
                // is enough to use all 200 grey levels.
                p[1] = static_cast<unsigned char>((y * 50 + x) % c.colours);
            }
        CImageMetadata in;
        in.transparentIndex = c.wanted;
        CImageMetadata out;
        ImagePtr back = Decode(Encode(*image, &in), &out);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(out.transparentIndex, c.expected) << c.name;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 50; ++x) {
                const unsigned char* p = image->StoreRow(y) + 2 * x;
                // Pixels with alpha below 128 must carry the chosen transparent index. Every other
                // pixel keeps its own index or level.
                ASSERT_EQ(back->StoreRow(y)[x], p[0] < 128 ? c.expected : p[1]) << c.name << " " << x << "," << y;
            }
    }
}

TEST(GifWrite, FullGreyWithAlphaMergesTheLeastUsedLevel)
{
    // Every level 0..255 is used by opaque pixels, level 77 once only.
    ImagePtr image(new CImage(static_cast<IMAGE_MODE>(IM_GRAY | IM_ALPHA), 256, 3, 96.0));
    // Byte 0 is alpha, set opaque everywhere. Column 77 keeps level 77 only on row 0; rows 1 and 2
    // get 78, so 77 is used exactly once.
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 3; ++y) {
            image->StoreRow(y)[2 * x] = 255;
            image->StoreRow(y)[2 * x + 1] = static_cast<unsigned char>(x == 77 && y > 0 ? 78 : x);
        }
    }
    // This clears the alpha byte of pixel (10, 2).
    image->StoreRow(2)[2 * 10] = 0; // one transparent pixel
    CImageMetadata out;
    ImagePtr back = Decode(Encode(*image), &out);
    ASSERT_TRUE(back);
    // All 256 levels are in use, so no free index exists. Level 77, the least used, gives its
    // index up to transparency.
    EXPECT_EQ(out.transparentIndex, 77);
    // The lone pixel at level 77 is moved to a neighbour. 76 and 78 are equally near, and the
    // lower one is taken.
    EXPECT_EQ(back->StoreRow(0)[77], 76); // the nearer of 76 and 78, the lower of equals
    EXPECT_EQ(back->StoreRow(2)[10], 77);
    EXPECT_EQ(back->StoreRow(1)[200], 200);
}

TEST(GifWrite, RgbImagesAreQuantizedAndFewColoursKeptExactly)
{
    // 100 distinct colours with a transparent corner: exact, 101 entries, table of 128.
    ImagePtr image(new CImage(static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA), 20, 20, 96.0));
    // Byte 0 is alpha, zero only in the 2x2 corner. k cycles 0..99 over the 400 pixels, giving 100
    // distinct colours. The corner's colours (k = 0, 1, 20, 21) still appear opaque elsewhere.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            unsigned char* p = image->StoreRow(y) + 4 * x;
            const int k = (y * 20 + x) % 100;
            p[0] = x < 2 && y < 2 ? 0 : 255;
            p[1] = static_cast<unsigned char>(k * 2);
            p[2] = static_cast<unsigned char>(k * 3);
            p[3] = 9;
        }
    const std::vector<unsigned char> file = Encode(*image);
    // 100 colours plus one transparent entry make 101, which rounds up to a table of 128.
    EXPECT_EQ(TableEntries(file), 128);
    CImageMetadata out;
    ImagePtr back = Decode(file, &out);
    ASSERT_TRUE(back);
    // The transparent entry comes right after the 100 exact colours.
    EXPECT_EQ(out.transparentIndex, 100);
    const std::vector<unsigned char> want = ToRgb(*image), got = ToRgb(*back);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            if (x < 2 && y < 2) {
                EXPECT_EQ(back->StoreRow(y)[x], 100);
                continue;
            }
            // ToRgb gives 3 bytes per pixel, so this offset addresses pixel (x, y) in both dumps.
            const size_t i = 3 * (static_cast<size_t>(y) * 20 + x);
            ASSERT_EQ(0, std::memcmp(&got[i], &want[i], 3)) << x << "," << y;
        }

    // Many colours, a budget of 16: 16 entries at most.
    TempFolder dir;
    ImagePtr photo = giftest::MakePhoto(dir, 120, 90);
    ASSERT_TRUE(photo);
    GifWriteOptions options;
    // The photo's many colours must be quantized down to this budget.
    options.maxColors = 16;
    ImagePtr reduced = Decode(Encode(*photo, nullptr, options));
    ASSERT_TRUE(reduced);
    // Every index below 16 shows that no more than 16 entries are used.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_LT(reduced->StoreRow(y)[x], 16);
}

TEST(GifWrite, RefusesModesAndSizesItCannotHold)
{
    struct Case {
        IMAGE_MODE mode;
        int width, height;
    } cases[] = {
        {IM_HLS, 4, 4}, {IM_YCC, 4, 4}, {IM_CHANNELS8, 4, 4}, {IM_MASK, 4, 4}, {IM_GRAY, 65536, 1}, {IM_GRAY, 0, 0},
    };
    for (auto const& c : cases) {
        CImage image(c.mode, c.width, c.height, 96.0);
        // The output is pre-filled so the test can see that a refusal clears it.
        std::vector<unsigned char> out{1, 2, 3};
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_FALSE(CGifCodec::Encode(image, GifWriteOptions(), nullptr, out, error, &reason));
        // Size refusals report the same code as mode refusals.
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE) << c.mode;
        // rfind with position 0 is a prefix test.
        EXPECT_EQ(reason.rfind("GIF: ", 0), 0u) << reason;
        EXPECT_TRUE(out.empty());
    }
}

TEST(GifWrite, SaveAndLoadThroughFiles)
{
    TempFolder dir;
    ImagePtr image = PaletteImage(30, 20, 8, 5);
    CImageMetadata in;
    in.comment = "saved";
    CImageError::IOError error;
    std::string reason;
    const std::string path = dir / "out.gif";
    ASSERT_TRUE(CGifCodec::Save(CString(path.c_str()), *image, GifWriteOptions(), &in, error, &reason)) << reason;
    CImageMetadata out;
    ImagePtr back(CGifCodec::Load(CString(path.c_str()), error, &out, &reason));
    ASSERT_TRUE(back) << reason;
    EXPECT_EQ(ToRgb(*back), ToRgb(*image));
    EXPECT_EQ(out.comment, "saved");

    // A missing input file is reported as not found, with a reason that still carries the GIF
    // prefix.
    EXPECT_EQ(CGifCodec::Load(CString((dir / "missing.gif").c_str()), error, nullptr, &reason), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    EXPECT_EQ(reason.rfind("GIF: ", 0), 0u);
    // Saving into a folder that does not exist must fail.
    EXPECT_FALSE(CGifCodec::Save(CString((dir / "no/such/folder.gif").c_str()), *image, GifWriteOptions(), nullptr,
                                 error, &reason));
    EXPECT_NE(error, CImageError::IOERR_NONE);
    // The listing shows the failed save created nothing next to the one good file.
    EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{"out.gif"});
}

// ---------------------------------------------------------------------------
// Reading: refusals and metadata

TEST(GifDecode, RefusalsNameTheirCause)
{
    using namespace giftest;
    const Bytes pixels(16, 1);
    File ok = OneFrame(4, 4, pixels);
    const Bytes good = Build(ok);
    // Each copy of the valid one-frame file is broken in exactly one way.
    File empty = ok;
    empty.frames[0].width = 0;
    File noImage = ok;
    noImage.frames.clear();
    File bigCode = ok;
    // With rawData set, these bytes are written in place of encoded pixels. Their first byte is
    // the minimum code size.
    bigCode.frames[0].rawData = true;
    bigCode.frames[0].data = {12, 1, 0, 0};
    File noData = ok;
    noData.frames[0].rawData = true;
    // Code size 8 followed at once by the zero-length terminator block, so no code data arrives.
    noData.frames[0].data = {8, 0};
    File huge = ok;
    // 200 x 200 is 40000 pixels, one over the 39999 limit this case sets.
    huge.frames[0].width = 200;
    huge.frames[0].height = 200;
    huge.frames[0].pixels = Bytes(40000, 1);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
        uint64_t limit;
    } cases[] = {
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0}, "GIF: not a GIF87a or GIF89a file", 0},
        {"cut header", Bytes(good.begin(), good.begin() + 20), "ends inside its screen descriptor or colour table", 0},
        {"no image", Build(noImage), "GIF: the file holds no image", 0},
        {"cut before the image", Bytes(good.begin(), good.begin() + 13 + 768), "ends before its first image", 0},
        {"empty image", Build(empty), "has no pixels", 0},
        {"code size 12", Build(bigCode), "minimum code size is above 11", 0},
        {"no code data", Build(noData), "ends before its first pixel", 0},
        {"over the pixel limit", Build(huge), "pixel limit", 39999},
        {"empty input", Bytes(), "GIF: not a GIF87a or GIF89a file", 0},
    };
    for (auto const& c : cases) {
        // The limit is set for each case and restored to 0, the default, straight after decoding,
        // before any check runs. Cases that follow therefore run at the default.
        CPixelLimit::Set(c.limit);
        std::string reason;
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(Decode(c.file, nullptr, &reason, &error), nullptr) << c.name;
        CPixelLimit::Set(0);
        // Every kind of refusal reports the same bad-format code; only the reason text tells them
        // apart.
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << c.name;
        // The expected reason only has to appear somewhere within the full message.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(GifDecode, MetadataComesFromTheExtensions)
{
    using namespace giftest;
    File file = OneFrame(4, 4, Bytes(16, 3));
    // Transparent index 7 comes from this frame's control block.
    file.frames[0].before = GraphicControl(7);
    const Bytes comment1 = Extension(0xFE, Bytes{'o', 'n', 'e'});
    const Bytes comment2 = Extension(0xFE, Bytes(300, 'x'));
    // The first comment goes in front of the control block.
    file.frames[0].before.insert(file.frames[0].before.begin(), comment1.begin(), comment1.end());
    Frame second = file.frames[0];
    // The second frame gets its own control block and a 300-byte comment. That comment is longer
    // than one 255-byte sub-block.
    second.before = GraphicControl(9); // applies to the second image only
    second.before.insert(second.before.end(), comment2.begin(), comment2.end());
    file.frames.push_back(second);
    CImageMetadata metadata;
    // Pre-filled EXIF data shows that decoding replaces the metadata rather than merging into it.
    metadata.exif = {1, 2}; // replaced whole
    ASSERT_TRUE(Decode(Build(file), &metadata));
    // Only the first frame's control block sets the index; both frames are counted, and the two
    // comments are joined with a newline.
    EXPECT_EQ(metadata.transparentIndex, 7);
    EXPECT_EQ(metadata.frameCount, 2);
    EXPECT_EQ(metadata.comment, "one\n" + std::string(300, 'x'));
    EXPECT_TRUE(metadata.exif.empty());

    // A control block without the transparent flag gives none.
    file.frames[0].before = GraphicControl(-1);
    ASSERT_TRUE(Decode(Build(file), &metadata));
    EXPECT_EQ(metadata.transparentIndex, -1);
}

TEST(GifDecode, EveryPrefixOfAWrittenFileIsRefusedOrPartial)
{
    ImagePtr image = PaletteImage(40, 30, 32, 6);
    CImageMetadata in;
    in.transparentIndex = 3;
    in.comment = std::string(400, 'k');
    const std::vector<unsigned char> file = Encode(*image, &in);
    // Every prefix is tried, from empty up to one byte short of the whole file.
    for (size_t n = 0; n < file.size(); ++n) {
        // The cast to long is for the iterator arithmetic.
        const std::vector<unsigned char> prefix(file.begin(), file.begin() + static_cast<long>(n));
        CImageMetadata out;
        std::string reason;
        CImageError::IOError error;
        ImagePtr back = Decode(prefix, &out, &reason, &error);
        // A prefix either decodes to a partial image that keeps transparent index 3, or is refused
        // with a GIF-prefixed reason.
        if (back) {
            EXPECT_EQ(out.transparentIndex, 3) << n;
        } else {
            EXPECT_EQ(reason.rfind("GIF: ", 0), 0u) << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Peers

// giflib's own decoder over a file in memory: the first image's indices, its table and
// its transparent index.
struct GiflibImage {
    int width = 0, height = 0, transparent = -1;
    std::vector<unsigned char> indices;
    std::vector<GifColorType> table;
};

bool GiflibRead(std::vector<unsigned char> const& file, GiflibImage& out)
{
    // A read cursor over the vector, reached by giflib through UserData.
    struct Reader {
        const std::vector<unsigned char>* bytes;
        size_t at;
    } reader{&file, 0};
    // This is the input callback. It copies up to `count` bytes and returns fewer at the end of
    // data. Having no captures, it converts to the plain function pointer DGifOpen takes.
    auto read = [](GifFileType* gif, GifByteType* dst, int count) {
        Reader* r = static_cast<Reader*>(gif->UserData);
        const int n = static_cast<int>(std::min<size_t>(count, r->bytes->size() - r->at));
        std::memcpy(dst, r->bytes->data() + r->at, n);
        r->at += n;
        return n;
    };
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read, &error);
    if (!gif)
        return false;
    // DGifSlurp reads the whole file. At least one image is then required before reading image 0.
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1;
    if (ok) {
        SavedImage const& image = gif->SavedImages[0];
        out.width = image.ImageDesc.Width;
        out.height = image.ImageDesc.Height;
        // RasterBits holds width*height indices, one per pixel.
        out.indices.assign(image.RasterBits, image.RasterBits + size_t(out.width) * out.height);
        // The image's local colour map is used if it has one; otherwise the global map is used.
        ColorMapObject const* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        out.table.assign(map->Colors, map->Colors + map->ColorCount);
        GraphicsControlBlock gcb;
        // If the control block cannot be read, `transparent` stays -1. This matches the "no index"
        // value our decoder reports.
        if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK)
            out.transparent = gcb.TransparentColor;
    }
    // The file is closed whether or not the slurp succeeded.
    DGifCloseFile(gif, &error);
    return ok;
}

// The files of the peer checks: palette with a transparent index, grey, and a photo
// with a transparent band, quantized.
struct PeerFile {
    std::string name;
    std::vector<unsigned char> bytes;
};

std::vector<PeerFile> PeerFiles(TempFolder const& dir)
{
    std::vector<PeerFile> files;
    CImageMetadata transparent;
    transparent.transparentIndex = 2;
    files.push_back({"palette.gif", Encode(*PaletteImage(37, 23, 12, 7), &transparent)});
    files.push_back({"grey.gif", Encode(*GreyImage(41, 19))});
    ImagePtr photo = giftest::MakePhoto(dir, 160, 120);
    EXPECT_TRUE(photo);
    if (photo) {
        // The first 10 rows are fully transparent. The rest copy the photo's 3-byte RGB pixels
        // behind an opaque alpha byte.
        ImagePtr rgba(new CImage(static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA), 160, 120, 96.0));
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                unsigned char* p = rgba->StoreRow(y) + 4 * x;
                p[0] = y < 10 ? 0 : 255;
                std::memcpy(p + 1, photo->StoreRow(y) + 3 * x, 3);
            }
        // The photo is written twice, once plain and once with the transparent band.
        files.push_back({"photo.gif", Encode(*photo)});
        files.push_back({"photo-alpha.gif", Encode(*rgba)});
    }
    // The files are written to disk so the external tools can open them.
    for (PeerFile const& f : files)
        dir.Write(f.name, f.bytes);
    return files;
}

TEST(GifPeers, GiflibReadsWhatWeWrite)
{
    TempFolder dir;
    for (PeerFile const& f : PeerFiles(dir)) {
        CImageMetadata metadata;
        ImagePtr ours = Decode(f.bytes, &metadata);
        ASSERT_TRUE(ours) << f.name;
        GiflibImage theirs;
        ASSERT_TRUE(GiflibRead(f.bytes, theirs)) << f.name;
        ASSERT_EQ(theirs.width, ours->Width());
        ASSERT_EQ(theirs.height, ours->Height());
        // Both readers use -1 when the file has no transparent index.
        EXPECT_EQ(theirs.transparent, metadata.transparentIndex) << f.name;
        for (int y = 0; y < ours->Height(); ++y)
            ASSERT_EQ(0, std::memcmp(ours->StoreRow(y), theirs.indices.data() + size_t(y) * theirs.width,
                                     size_t(theirs.width)))
                << f.name << " row " << y;
        const CLut lut = ours->GetLut();
        // Only the entries in giflib's table are compared against our palette at the same indices.
        for (size_t i = 0; i < theirs.table.size(); ++i) {
            LutColor const& c = lut[static_cast<unsigned>(i)];
            ASSERT_EQ(c.red, theirs.table[i].Red) << f.name << " entry " << i;
            ASSERT_EQ(c.green, theirs.table[i].Green) << f.name << " entry " << i;
            ASSERT_EQ(c.blue, theirs.table[i].Blue) << f.name << " entry " << i;
        }
    }
}

// Pillow and ImageMagick dump each file as RGB; the opaque pixels must equal our own
// decode of the same file (for the palette and grey files, the source pixels: the
// round trip tests above show our decode equals them).
TEST(GifPeers, PillowAndImageMagickReadWhatWeWrite)
{
    TempFolder dir;
    const std::vector<PeerFile> files = PeerFiles(dir);
    // Four files are expected, which also requires the photo to have been made.
    ASSERT_EQ(files.size(), 4u);
    for (PeerFile const& f : files) {
        const std::string gif = dir / f.name;
        const std::string pillowDump = gif + ".pil.rgb", magickDump = gif + ".im.rgb";
        // Pillow opens the GIF, converts it to RGB and writes the raw bytes to the dump path.
        ASSERT_TRUE(giftest::RunShell(giftest::Python() +
                                      " -c \"import sys; from PIL import Image; "
                                      "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1])"
                                      ".convert('RGB').tobytes())\" " +
                                      gif + " " + pillowDump))
            << "Pillow is needed (Debian: python3-pil)";
        // ImageMagick writes raw 8-bit RGB with no header.
        ASSERT_TRUE(giftest::RunShell("convert " + gif + " -depth 8 rgb:" + magickDump))
            << "ImageMagick is needed (Debian: imagemagick)";
        CImageMetadata metadata;
        ImagePtr ours = Decode(f.bytes, &metadata);
        ASSERT_TRUE(ours);
        const std::vector<unsigned char> want = ToRgb(*ours);
        for (std::string const& dump : {pillowDump, magickDump}) {
            const std::string got = ReadWhole(dump);
            // Both dumps must hold exactly width*height*3 bytes, the same as our own RGB.
            ASSERT_EQ(got.size(), want.size()) << dump;
            for (int y = 0; y < ours->Height(); ++y)
                for (int x = 0; x < ours->Width(); ++x) {
                    // Only opaque pixels are compared.
                    if (ours->StoreRow(y)[x] == metadata.transparentIndex)
                        continue; // how a reader colours transparent pixels is its own choice
                    const size_t i = 3 * (size_t(y) * ours->Width() + x);
                    ASSERT_EQ(0, std::memcmp(got.data() + i, want.data() + i, 3)) << dump << " at " << x << "," << y;
                }
        }
    }
}

} // namespace
