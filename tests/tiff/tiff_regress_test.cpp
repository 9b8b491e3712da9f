// CTiffIO against hostile and extreme files: rows of 2^26 to 2^28 pixels (whose
// sizes once overflowed int and wrote past a tiny block), tiles far longer than the
// image, byte counts beyond the file, data too short for the declared size, the pixel
// limit; and the paths those fixes introduced (rows decoded in place, packed samples
// expanded without the RGBA renderer, the renderer in bands) against libtiff's own
// RGBA renderer. Files are made here with libtiff; the big ones carry a pre-compressed
// Deflate stream of one repeated byte, built in 1 MiB pieces, so that a 2^28-byte
// row costs a few hundred KB of file and no 256 MB buffer in the test.
#include "RegressFixture.h"
#include "image/PixelLimit.h"
#include "io/image_helpers.h"
#include "tiff/TiffIO.h"
#include "tiff/tiff_refusal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>
#include <zlib.h>

namespace {

ImagePtr Load(std::string const& path, CImageError::IOError& error)
{
    return ImagePtr(CTiffIO::Load(CString(path), error, nullptr));
}

// A zlib stream (what libtiff's Deflate codec reads) of `count` copies of `value`.
std::vector<unsigned char> DeflateRun(uint64_t count, unsigned char value)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    const std::vector<unsigned char> piece(1 << 20, value);
    std::vector<unsigned char> out;
    unsigned char buffer[1 << 16];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && count > 0) {
            const uint64_t n = std::min<uint64_t>(count, piece.size());
            z.next_in = const_cast<unsigned char*>(piece.data());
            z.avail_in = static_cast<uInt>(n);
            count -= n;
        }
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = deflate(&z, count == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    }
    deflateEnd(&z);
    return out;
}

// Tags of a crafted page; `blocks` are written raw, one per strip or tile.
struct Craft {
    uint32_t width = 16, height = 16;
    uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_ADOBE_DEFLATE;
    uint32_t rowsPerStrip = 0;              // 0: the image height
    uint32_t tileWidth = 0, tileLength = 0; // tiles when set
    std::vector<uint16_t> extras;
    std::vector<std::vector<unsigned char>> blocks;
};

void WriteCraft(std::string const& path, Craft const& c)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    if (!c.extras.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(c.extras.size()), c.extras.data());
    if (c.tileWidth) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tileLength);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip ? c.rowsPerStrip : c.height);
    }
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        auto& block = const_cast<std::vector<unsigned char>&>(c.blocks[i]);
        const tmsize_t n = static_cast<tmsize_t>(block.size());
        if (c.tileWidth)
            ASSERT_EQ(TIFFWriteRawTile(t, static_cast<uint32_t>(i), block.data(), n), n);
        else
            ASSERT_EQ(TIFFWriteRawStrip(t, static_cast<uint32_t>(i), block.data(), n), n);
    }
    TIFFClose(t);
}

// The file with the first entry of `tag` (a one-value tag) set to `value` as a LONG;
// libtiff writes little-endian files on this host.
std::string PatchTag(std::string bytes, uint16_t tag, uint32_t value)
{
    uint32_t ifd;
    std::memcpy(&ifd, &bytes[4], 4);
    uint16_t entries;
    std::memcpy(&entries, &bytes[ifd], 2);
    for (uint16_t i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + 12u * i;
        uint16_t t;
        std::memcpy(&t, &bytes[at], 2);
        if (t == tag) {
            const uint16_t type = TIFF_LONG;
            std::memcpy(&bytes[at + 2], &type, 2);
            std::memcpy(&bytes[at + 8], &value, 4);
            return bytes;
        }
    }
    ADD_FAILURE() << "no tag " << tag;
    return bytes;
}

// Restores the default pixel limit when a test ends.
struct PixelLimitGuard {
    ~PixelLimitGuard() { CPixelLimit::Set(0); }
};

// libtiff's own RGBA rendering of a file, as our RGB (or RGBA, alpha first) bytes.
std::vector<unsigned char> RenderedByLibtiff(std::string const& path, bool alpha)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    EXPECT_TRUE(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1));
    TIFFClose(t);
    std::vector<unsigned char> out;
    for (uint32_t p : raster) {
        if (alpha)
            out.push_back(static_cast<unsigned char>(TIFFGetA(p)));
        out.insert(out.end(), {static_cast<unsigned char>(TIFFGetR(p)), static_cast<unsigned char>(TIFFGetG(p)),
                               static_cast<unsigned char>(TIFFGetB(p))});
    }
    return out;
}

} // namespace

// Rows of 2^28 one-bit pixels (33 KB of file, 768 MB as RGB), 2^28 grey pixels
// (261 KB) and 2^26 planar RGBA pixels once made the reader's block sizes overflow
// int, so it wrote the file's data past a tiny block. Within the pixel limit they
// decode; one pixel over it, they are refused before anything image-sized exists.
TEST(TiffRegress, RowsOfTwoToTheTwentyEightPixelsDecodeWithoutOverflow)
{
    struct Case {
        const char* name;
        std::function<Craft()> craft;
        IMAGE_MODE mode;
        uint64_t pixels;
        std::vector<unsigned char> first, last; // the first two and the last two pixels
    };
    const uint32_t wide = 1u << 28, planarWide = 1u << 26;
    const Case cases[] = {
        {"bilevel",
         [&] {
             Craft c;
             c.width = wide;
             c.height = 1;
             c.bits = 1;
             c.blocks = {DeflateRun(wide / 8, 0x55)}; // 0101...: black, white, ...
             return c;
         },
         IM_RGB,
         wide,
         {0, 0, 0, 255, 255, 255},
         {0, 0, 0, 255, 255, 255}},
        {"grey",
         [&] {
             Craft c;
             c.width = wide;
             c.height = 1;
             c.blocks = {DeflateRun(wide, 0x7E)};
             return c;
         },
         IM_GRAY,
         wide,
         {0x7E, 0x7E},
         {0x7E, 0x7E}},
        {"planar rgba",
         [&] {
             Craft c;
             c.width = planarWide;
             c.height = 1;
             c.spp = 4;
             c.photometric = PHOTOMETRIC_RGB;
             c.planar = PLANARCONFIG_SEPARATE;
             c.extras = {EXTRASAMPLE_UNASSALPHA};
             for (unsigned char plane = 0; plane < 4; ++plane)
                 c.blocks.push_back(DeflateRun(planarWide, static_cast<unsigned char>(10 + plane)));
             return c;
         },
         IM_RGB | IM_ALPHA,
         planarWide,
         {13, 10, 11, 12, 13, 10, 11, 12},
         {13, 10, 11, 12, 13, 10, 11, 12}},
    };
    TempFolder dir;
    PixelLimitGuard restore;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCraft(dir / "wide.tif", c.craft());
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        {
            ImagePtr image = Load(dir / "wide.tif", error);
            ASSERT_NE(image, nullptr) << TiffLoadRefusal();
            EXPECT_EQ(error, CImageError::IOERR_NONE);
            EXPECT_EQ(image->GetMode(), c.mode);
            ASSERT_EQ(static_cast<uint64_t>(image->Width()) * static_cast<uint64_t>(image->Height()), c.pixels);
            const size_t n = c.first.size();
            const unsigned char* row = image->StoreRow(0);
            EXPECT_EQ(std::vector<unsigned char>(row, row + n), c.first);
            const unsigned char* end = row + image->StoreRowBytes();
            EXPECT_EQ(std::vector<unsigned char>(end - n, end), c.last);
        }
        CPixelLimit::Set(c.pixels - 1);
        EXPECT_EQ(Load(dir / "wide.tif", error), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_STREQ(TiffLoadRefusal(), "pixel-limit");
        CPixelLimit::Set(0);
    }
}

// A 16 x 16 planar RGBA16 image whose tiles are 2^25 + 1 rows long once wrapped
// rows * stride and wrote past a 128-byte block. Tiles may be padded beyond the image
// (fixed 256 x 256 tiles on a small image are common and load), but not so far that
// decoding them costs far more than the image.
TEST(TiffRegress, TileLengthBeyondImageIsRefused)
{
    TempFolder dir;
    Craft c;
    c.bits = 16;
    c.spp = 4;
    c.photometric = PHOTOMETRIC_RGB;
    c.planar = PLANARCONFIG_SEPARATE;
    c.extras = {EXTRASAMPLE_UNASSALPHA};
    c.tileWidth = 16;
    c.tileLength = (1u << 25) + 16; // libtiff writes only multiples of 16; patched below
    for (int plane = 0; plane < 4; ++plane)
        c.blocks.push_back(DeflateRun(64, 1));
    WriteCraft(dir / "long.tif", c);
    WriteFile(dir / "long.tif", PatchTag(ReadFile(dir / "long.tif"), TIFFTAG_TILELENGTH, (1u << 25) + 1));
    CImageError::IOError error = CImageError::IOERR_NONE;
    EXPECT_EQ(Load(dir / "long.tif", error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_STREQ(TiffLoadRefusal(), "tile-beyond-image");

    // The same image in 256 x 256 tiles, and in one strip declared 2^31 rows long.
    c.tileWidth = c.tileLength = 256;
    c.blocks.assign(4, DeflateRun(256 * 256 * 2, 0x40));
    WriteCraft(dir / "padded.tif", c);
    c.tileWidth = c.tileLength = 0;
    c.rowsPerStrip = 1u << 31;
    c.blocks.assign(4, DeflateRun(16 * 16 * 2, 0x40));
    WriteCraft(dir / "strip.tif", c);
    for (const char* name : {"padded.tif", "strip.tif"}) {
        ImagePtr image = Load(dir / name, error);
        ASSERT_NE(image, nullptr) << name << ": " << TiffLoadRefusal();
        EXPECT_EQ(image->GetMode(), IM_RGB16 | IM_ALPHA);
        EXPECT_EQ(Pixels(*image), std::vector<unsigned char>(16 * 16 * 8, 0x40)) << name;
    }
}

// Strips and tiles are checked against the file before anything is allocated for
// them: one outside the file, or a file too short for its declared size at any codec's
// best ratio, is refused; so is an image over the pixel limit.
TEST(TiffRegress, BlocksBeyondTheFileAndImplausibleSizesAreRefused)
{
    TempFolder dir;
    PixelLimitGuard restore;
    // A valid 40 x 30 grey file in one Deflate strip (libtiff itself repairs the byte
    // count of an uncompressed one), its strip offset and byte count patched.
    Craft c;
    c.width = 40;
    c.height = 30;
    c.blocks = {DeflateRun(40 * 30, 9)};
    WriteCraft(dir / "ok.tif", c);
    const std::string ok = ReadFile(dir / "ok.tif");
    auto patched = [&](uint16_t tag, uint32_t value) { return PatchTag(ok, tag, value); };
    const uint32_t size = static_cast<uint32_t>(ok.size());
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t limit; // pixel limit, 0 for the default
        const char* reason;
    };
    Craft huge; // 16000 x 16000 grey promised by 12 bytes of Deflate data
    huge.width = huge.height = 16000;
    huge.blocks = {DeflateRun(100, 0)};
    WriteCraft(dir / "huge.tif", huge);
    const Case cases[] = {
        {"byte count past the end", patched(TIFFTAG_STRIPBYTECOUNTS, 1u << 30), 0, "block-outside-file"},
        {"offset past the end", patched(TIFFTAG_STRIPOFFSETS, size + 1), 0, "block-outside-file"},
        {"count reaching one byte past the end", patched(TIFFTAG_STRIPBYTECOUNTS, size), 0, "block-outside-file"},
        {"data too short for the size", ReadFile(dir / "huge.tif"), 0, "implausible-data-size"},
        {"over the pixel limit", ok, 40 * 30 - 1, "pixel-limit"},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        CPixelLimit::Set(k.limit);
        WriteFile(dir / "bad.tif", k.bytes);
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_EQ(Load(dir / "bad.tif", error), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_STREQ(TiffLoadRefusal(), k.reason);
    }
    CPixelLimit::Set(40 * 30); // exactly at the limit
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    ImagePtr image = Load(dir / "ok.tif", error);
    ASSERT_NE(image, nullptr) << TiffLoadRefusal();
    EXPECT_STREQ(TiffLoadRefusal(), "");
}

// Contiguous 8- and 16-bit rows are decoded straight into the image store and put in
// its layout there: alpha moved first, min-is-white inverted, premultiplied alpha
// divided out, extra samples beyond alpha dropped through a row of scratch.
TEST(TiffRegress, RowsDecodedInPlaceTakeTheImageLayout)
{
    struct Case {
        const char* name;
        uint16_t bits, spp, photometric, extra;
        std::vector<unsigned> file; // one pixel's samples, file order
        IMAGE_MODE mode;
        std::vector<unsigned> image; // the same pixel as loaded, alpha first
    };
    const Case cases[] = {
        {"white-is-zero grey + alpha",
         8,
         2,
         PHOTOMETRIC_MINISWHITE,
         EXTRASAMPLE_UNASSALPHA,
         {10, 200},
         IM_GRAY | IM_ALPHA,
         {200, 245}},
        {"white-is-zero grey16 + alpha",
         16,
         2,
         PHOTOMETRIC_MINISWHITE,
         EXTRASAMPLE_UNASSALPHA,
         {1000, 40000},
         IM_GRAY16 | IM_ALPHA,
         {40000, 64535}},
        {"rgb16 + premultiplied alpha",
         16,
         4,
         PHOTOMETRIC_RGB,
         EXTRASAMPLE_ASSOCALPHA,
         {100, 200, 300, 32768},
         IM_RGB16 | IM_ALPHA,
         {32768, 200, 400, 600}},
        {"rgb + alpha + unspecified",
         8,
         5,
         PHOTOMETRIC_RGB,
         EXTRASAMPLE_UNASSALPHA,
         {1, 2, 3, 4, 5},
         IM_RGB | IM_ALPHA,
         {4, 1, 2, 3}},
    };
    TempFolder dir;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        Craft c;
        c.width = 7;
        c.height = 3;
        c.bits = k.bits;
        c.spp = k.spp;
        c.photometric = k.photometric;
        c.compression = COMPRESSION_NONE;
        c.rowsPerStrip = 2;
        c.extras.assign(static_cast<size_t>(k.spp - (k.photometric == PHOTOMETRIC_RGB ? 3 : 1)),
                        EXTRASAMPLE_UNSPECIFIED);
        c.extras[0] = k.extra;
        std::vector<unsigned char> pixel, expected;
        for (unsigned v : k.file)
            for (int b = 0; b < k.bits / 8; ++b)
                pixel.push_back(static_cast<unsigned char>(v >> (8 * b))); // host order
        for (unsigned v : k.image)
            for (int b = 0; b < k.bits / 8; ++b)
                expected.push_back(static_cast<unsigned char>(v >> (8 * b))); // low byte first
        std::vector<unsigned char> strip, last;
        for (int i = 0; i < 7 * 2; ++i)
            strip.insert(strip.end(), pixel.begin(), pixel.end());
        c.blocks = {strip, std::vector<unsigned char>(strip.begin(), strip.begin() + strip.size() / 2)};
        WriteCraft(dir / "p.tif", c);
        CImageError::IOError error;
        ImagePtr image = Load(dir / "p.tif", error);
        ASSERT_NE(image, nullptr) << TiffLoadRefusal();
        EXPECT_EQ(image->GetMode(), k.mode);
        std::vector<unsigned char> all;
        for (int i = 0; i < 7 * 3; ++i)
            all.insert(all.end(), expected.begin(), expected.end());
        EXPECT_EQ(Pixels(*image), all);
    }
}

// 1-, 2- and 4-bit grey and palette samples are expanded to RGB without the RGBA
// renderer's 4-byte-per-pixel raster (a 2^28-pixel bilevel row would need 1 GiB of
// it); every other rendered layout goes through the renderer in bands of whole
// strips or tiles. Both must give exactly what libtiff's renderer gives for the whole
// image at once, bottom-up files included.
TEST(TiffRegress, ExpandedAndBandedRenderingMatchLibtiff)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        uint16_t bits, spp, photometric;
        uint32_t tile, rowsPerStrip;
        bool palette16; // a palette of 16-bit entries, else of 8-bit values
        uint16_t orientation;
    };
    const Case cases[] = {
        {"bilevel", 77, 9, 1, 1, PHOTOMETRIC_MINISBLACK, 0, 4, false, ORIENTATION_TOPLEFT},
        {"bilevel white-is-zero tiled", 40, 35, 1, 1, PHOTOMETRIC_MINISWHITE, 16, 0, false, ORIENTATION_TOPLEFT},
        {"2-bit grey", 33, 5, 2, 1, PHOTOMETRIC_MINISBLACK, 0, 2, false, ORIENTATION_TOPLEFT},
        {"4-bit white-is-zero", 31, 5, 4, 1, PHOTOMETRIC_MINISWHITE, 0, 3, false, ORIENTATION_TOPLEFT},
        {"4-bit palette", 21, 6, 4, 1, PHOTOMETRIC_PALETTE, 0, 5, true, ORIENTATION_TOPLEFT},
        {"2-bit palette of 8-bit values", 21, 6, 2, 1, PHOTOMETRIC_PALETTE, 16, 0, false, ORIENTATION_TOPLEFT},
        // Over 4 MiB of raster: several bands.
        {"cmyk strips", 1100, 1000, 8, 4, PHOTOMETRIC_SEPARATED, 0, 7, false, ORIENTATION_TOPLEFT},
        {"cmyk strips bottom-up", 1100, 1000, 8, 4, PHOTOMETRIC_SEPARATED, 0, 7, false, ORIENTATION_BOTLEFT},
        {"cmyk tiles bottom-up", 1100, 1000, 8, 4, PHOTOMETRIC_SEPARATED, 32, 0, false, ORIENTATION_BOTLEFT},
    };
    TempFolder dir;
    unsigned seed = 70;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / "r.tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, k.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_ORIENTATION, k.orientation);
        if (k.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> r(1u << k.bits), g(r.size()), b(r.size());
            for (size_t i = 0; i < r.size(); ++i) {
                r[i] = static_cast<uint16_t>(k.palette16 ? 4000 * i + 77 : 16 * i + 3);
                g[i] = static_cast<uint16_t>(k.palette16 ? 65535 - 3000 * i : 255 - 9 * i);
                b[i] = static_cast<uint16_t>(k.palette16 ? 0x1280 : 0x12);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        uint64_t blockBytes;
        uint32_t blocks;
        if (k.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, k.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, k.tile);
            blockBytes = static_cast<uint64_t>(TIFFTileSize(t));
            blocks = TIFFNumberOfTiles(t);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip);
            blockBytes = static_cast<uint64_t>(TIFFStripSize(t));
            blocks = TIFFNumberOfStrips(t);
        }
        for (uint32_t i = 0; i < blocks; ++i) {
            auto data = RandomBytes(static_cast<size_t>(blockBytes), ++seed);
            if (k.tile)
                TIFFWriteEncodedTile(t, i, data.data(), static_cast<tmsize_t>(blockBytes));
            else if (i + 1 < blocks)
                TIFFWriteEncodedStrip(t, i, data.data(), static_cast<tmsize_t>(blockBytes));
            else // the last strip holds the rows that are left
                TIFFWriteEncodedStrip(t, i, data.data(), TIFFVStripSize(t, k.height - i * k.rowsPerStrip));
        }
        TIFFClose(t);
        CImageError::IOError error;
        ImagePtr image = Load(path, error);
        ASSERT_NE(image, nullptr) << TiffLoadRefusal();
        EXPECT_EQ(image->GetMode(), IM_RGB);
        const auto ours = Pixels(*image), theirs = RenderedByLibtiff(path, false);
        ASSERT_EQ(ours.size(), theirs.size());
        const size_t differs =
            static_cast<size_t>(std::mismatch(ours.begin(), ours.end(), theirs.begin()).first - ours.begin());
        EXPECT_EQ(differs, ours.size()) << "first difference at byte " << differs << ": " << int(ours[differs])
                                        << " against " << int(theirs[differs]);
    }
}

// An indexed image whose colour table counts no colours still saves all 256 entries
// (as they stand, black) and reads back with its indices and a full table.
TEST(TiffSave, IndexedImageWithEmptyTableSavesAFullTableThatReadsBack)
{
    TempFolder dir;
    auto image = RandomImage(IM_INDEXED, 9, 4, 3);
    image->SetLut(CLut());
    ASSERT_EQ(image->GetLut().GetColors(), 0);
    CImageError::IOError error;
    ASSERT_TRUE(CTiffIO::Save(CString(dir / "i.tif"), *image, error, CString()));
    ImagePtr back = Load(dir / "i.tif", error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetMode(), IM_INDEXED);
    EXPECT_EQ(Pixels(*back), Pixels(*image));
    EXPECT_EQ(back->GetLut().GetColors(), 256);
    const CLut lut = back->GetLut();
    for (unsigned i = 0; i < 256; ++i)
        EXPECT_EQ(lut[i].red + lut[i].green + lut[i].blue, 0) << i;
}

// The committed fixtures (tests/data/regress/tiff_load-*, written by fuzz/tiff_seeds.py
// and described in tests/data/regress/tiff-fixtures.txt), loaded as they stand.

// Rows of 2^28 (1-bit and 8-bit grey) and 2^26 (planar RGBA) pixels whose sizes once
// overflowed int and wrote past a tiny block. The files hold only the first part of
// their data: the whole row is made and decoded until the data ends (a clean
// refusal, not a write out of bounds), and with a limit one pixel under the row they
// are refused before anything image-sized exists.
TEST(TiffRegress, CommittedRowsOfTwoToTheTwentyEightPixelsAreSizedWithoutOverflow)
{
    const struct {
        const char* name;
        uint64_t pixels;
    } cases[] = {
        {"tiff_load-bilevel-row-2p28.tif", uint64_t{1} << 28},
        {"tiff_load-grey-row-2p28.tif", uint64_t{1} << 28},
        {"tiff_load-planar-rgba-row-2p26.tif", uint64_t{1} << 26},
    };
    PixelLimitGuard restore;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CPixelLimit::Set(0);
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        ImagePtr image = Load(RegressFixturePath(c.name), error);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_STREQ(TiffLoadRefusal(), "decode-failed");
        CPixelLimit::Set(c.pixels - 1);
        EXPECT_EQ(Load(RegressFixturePath(c.name), error), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_STREQ(TiffLoadRefusal(), "pixel-limit");
    }
}

// 16 x 16 planar RGBA16 in tiles 2^25 + 1 rows long: rows * stride once wrapped.
TEST(TiffRegress, CommittedTileLengthThatWrapsIsRefused)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    EXPECT_EQ(Load(RegressFixturePath("tiff_load-tile-length-wraps.tif"), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_STREQ(TiffLoadRefusal(), "tile-beyond-image");
}

// A 40 x 30 grey strip whose byte count runs 1 GiB past the end of the file.
TEST(TiffRegress, CommittedByteCountBeyondTheFileIsRefused)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    EXPECT_EQ(Load(RegressFixturePath("tiff_load-byte-count-beyond-file.tif"), error), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_STREQ(TiffLoadRefusal(), "block-outside-file");
}
