// Cut TIFF files: the extended entry (Decode with metadata) keeps the strips or tiles
// that lie whole in the file and says how many rows they cover; the plain load still
// refuses the file. libtiff writes its directory after the pixel data, so a cut file
// of its own loses the directory; the files here are built with the directory first
// (as scanners and Pillow write them), then the blocks in order, raw or Deflate.
#include "tiff/TiffIO.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kWidth = 53, kHeight = 45; // odd sizes: partial tiles at both edges

// RGB rows of a pattern where every row differs from every other.
std::vector<unsigned char> Pattern()
{
    std::vector<unsigned char> rgb(3 * kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &rgb[3 * (y * kWidth + x)];
            p[0] = static_cast<unsigned char>(x * 5 + y);
            p[1] = static_cast<unsigned char>(y * 7 + 3);
            p[2] = static_cast<unsigned char>((x * y) ^ 0x5A);
        }
    return rgb;
}

struct Layout {
    const char* name;
    int rowsPerStrip; // strips when > 0
    int tileSide;     // else square tiles of this side
    bool deflate;
};

void Put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// A little-endian TIFF of the pattern: header, the IFD at 8 with its offset and count
// arrays right after it, then every block in order.
std::string BuildTiff(Layout const& L)
{
    const std::vector<unsigned char> rgb = Pattern();
    std::vector<std::string> blocks;
    const int side = L.tileSide;
    if (L.rowsPerStrip > 0) {
        for (int y = 0; y < kHeight; y += L.rowsPerStrip) {
            const int rows = std::min(L.rowsPerStrip, kHeight - y);
            blocks.emplace_back(reinterpret_cast<const char*>(&rgb[3 * y * kWidth]), 3 * rows * kWidth);
        }
    } else {
        for (int y = 0; y < kHeight; y += side)
            for (int x = 0; x < kWidth; x += side) {
                std::string tile(3 * side * side, '\0'); // padding beyond the image is zero
                for (int r = 0; r < side && y + r < kHeight; ++r)
                    for (int c = 0; c < side && x + c < kWidth; ++c)
                        std::memcpy(&tile[3 * (r * side + c)], &rgb[3 * ((y + r) * kWidth + x + c)], 3);
                blocks.push_back(tile);
            }
    }
    if (L.deflate)
        for (std::string& b : blocks) {
            uLongf n = compressBound(b.size());
            std::string z(n, '\0');
            EXPECT_EQ(
                compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(b.data()), b.size(), 9),
                Z_OK);
            z.resize(n);
            b = z;
        }
    const bool tiled = L.rowsPerStrip == 0;
    const int entries = 10;
    const size_t ifdBytes = 2 + 12 * entries + 4;
    const size_t bpsAt = 8 + ifdBytes, offsetsAt = bpsAt + 6, countsAt = offsetsAt + 4 * blocks.size();
    size_t dataAt = countsAt + 4 * blocks.size();
    std::string f(dataAt, '\0');
    f.replace(0, 4, "II*\0", 4);
    Put32(f, 4, 8);
    Put16(f, 8, entries);
    size_t e = 10;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(f, e, tag);
        Put16(f, e + 2, type);
        Put32(f, e + 4, count);
        if (type == 3 && count == 1)
            Put16(f, e + 8, value);
        else
            Put32(f, e + 8, value);
        e += 12;
    };
    // Ascending tag order, as the format asks. Types: 3 SHORT, 4 LONG.
    entry(256, 4, 1, kWidth);
    entry(257, 4, 1, kHeight);
    entry(258, 3, 3, static_cast<uint32_t>(bpsAt));
    entry(259, 3, 1, L.deflate ? 8 : 1);
    entry(262, 3, 1, 2); // RGB
    if (tiled) {
        entry(277, 3, 1, 3);
        entry(322, 4, 1, side);
        entry(323, 4, 1, side);
        entry(324, 4, static_cast<uint32_t>(blocks.size()), static_cast<uint32_t>(offsetsAt));
        entry(325, 4, static_cast<uint32_t>(blocks.size()), static_cast<uint32_t>(countsAt));
    } else {
        entry(273, 4, static_cast<uint32_t>(blocks.size()), static_cast<uint32_t>(offsetsAt));
        entry(277, 3, 1, 3);
        entry(278, 4, 1, L.rowsPerStrip);
        entry(279, 4, static_cast<uint32_t>(blocks.size()), static_cast<uint32_t>(countsAt));
        entry(284, 3, 1, 1);
    }
    for (int i = 0; i < 3; ++i)
        Put16(f, bpsAt + 2 * i, 8);
    for (size_t i = 0; i < blocks.size(); ++i) {
        Put32(f, offsetsAt + 4 * i, static_cast<uint32_t>(dataAt));
        Put32(f, countsAt + 4 * i, static_cast<uint32_t>(blocks[i].size()));
        f += blocks[i];
        dataAt += blocks[i].size();
    }
    return f;
}

const Layout kLayouts[] = {
    {"raw strips of 8 rows", 8, 0, false},
    {"deflate strips of 5 rows", 5, 0, true},
    {"raw tiles of 16", 0, 16, false},
    {"deflate tiles of 16", 0, 16, true},
};

ImagePtr Decode(std::string const& bytes, CImageMetadata* metadata, CImageError::IOError& error, std::string& reason)
{
    return ImagePtr(
        CTiffIO::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), error, metadata, &reason));
}

// Where the block starting the given strip or tile row begins in the file.
size_t BlockOffset(std::string const& f, int index)
{
    uint32_t ifdCount = 0, at = 0;
    // The offsets array is the only LONG array whose tag is 273 or 324.
    for (int i = 0; i < 10; ++i) {
        const size_t e = 10 + 12 * i;
        const int tag = static_cast<unsigned char>(f[e]) | static_cast<unsigned char>(f[e + 1]) << 8;
        if (tag == 273 || tag == 324) {
            std::memcpy(&ifdCount, &f[e + 4], 4);
            std::memcpy(&at, &f[e + 8], 4);
        }
    }
    uint32_t offset = 0;
    std::memcpy(&offset, &f[at + 4 * index], 4);
    return offset;
}

TEST(TiffPartial, CutFileKeepsTheWholeBlocksAndCountsTheirRows)
{
    for (Layout const& L : kLayouts) {
        SCOPED_TRACE(L.name);
        const std::string file = BuildTiff(L);
        CImageError::IOError error;
        std::string reason;
        CImageMetadata meta;
        const ImagePtr whole = Decode(file, &meta, error, reason);
        ASSERT_TRUE(whole) << reason;
        EXPECT_FALSE(meta.IsPartial());
        const int blockRows = L.rowsPerStrip ? L.rowsPerStrip : L.tileSide;
        const int across = L.rowsPerStrip ? 1 : (kWidth + L.tileSide - 1) / L.tileSide;
        // Cut inside the second block row, one byte into its second block (tiles) or
        // one byte into its only strip, and inside the third block row.
        for (int blockRow : {1, 2}) {
            const int index = blockRow * across + (across > 1 ? 1 : 0);
            const std::string cut = file.substr(0, BlockOffset(file, index) + 1);
            const ImagePtr part = Decode(cut, &meta, error, reason);
            ASSERT_TRUE(part) << reason;
            EXPECT_EQ(meta.partial.rowsDeclared, kHeight);
            EXPECT_EQ(meta.partial.rowsDecoded, blockRow * blockRows);
            const size_t rowBytes = part->StoreRowBytes();
            for (int y = 0; y < kHeight; ++y) {
                const bool own = y < meta.partial.rowsDecoded;
                const bool sameRow = std::memcmp(part->StoreRow(y), whole->StoreRow(y), rowBytes) == 0;
                if (own) {
                    EXPECT_TRUE(sameRow) << "row " << y;
                } else if (y >= (blockRow + 1) * blockRows) { // below the failed block row: zero
                    EXPECT_EQ(std::string(rowBytes, '\0'),
                              std::string(reinterpret_cast<const char*>(part->StoreRow(y)), rowBytes))
                        << "row " << y;
                }
            }
            if (across > 1) { // the tile left of the failed one stays
                EXPECT_EQ(0, std::memcmp(part->StoreRow(blockRow * blockRows), whole->StoreRow(blockRow * blockRows),
                                         3 * L.tileSide));
            }
        }
    }
}

TEST(TiffPartial, PlainLoadsStillRefuseACutFile)
{
    TempFolder dir;
    const std::string file = BuildTiff(kLayouts[0]);
    const std::string cut = file.substr(0, file.size() / 2);
    CImageError::IOError error;
    std::string reason;
    EXPECT_FALSE(Decode(cut, nullptr, error, reason));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(reason, "TIFF: a strip or tile lies outside the file");
    EXPECT_FALSE(ImagePtr(CTiffIO::Load(CString(dir.Write("cut.tif", cut)), error, static_cast<CString*>(nullptr))));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
}

TEST(TiffPartial, CutBeforeTheFirstBlockEndsIsRefusedWithTheReadersReason)
{
    const std::string file = BuildTiff(kLayouts[1]);
    CImageError::IOError error;
    std::string reason;
    CImageMetadata meta;
    // Inside the first strip: no row would be the file's own.
    EXPECT_FALSE(Decode(file.substr(0, BlockOffset(file, 0) + 3), &meta, error, reason));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(reason.rfind("TIFF: ", 0), 0u) << reason;
    // Inside the directory.
    EXPECT_FALSE(Decode(file.substr(0, 40), &meta, error, reason));
    EXPECT_EQ(reason.rfind("TIFF: not a TIFF file", 0), 0u) << reason;
}

// Every prefix of a small tiled Deflate file: a clean refusal or an image whose
// partial rows stay within it, never a crash (the sanitizers watch the reads).
TEST(TiffPartial, EveryPrefixIsRefusedOrPartial)
{
    const std::string file = BuildTiff(kLayouts[3]);
    for (size_t n = 0; n < file.size(); ++n) {
        CImageError::IOError error;
        std::string reason;
        CImageMetadata meta;
        const ImagePtr image = Decode(file.substr(0, n), &meta, error, reason);
        if (!image) {
            EXPECT_FALSE(reason.empty()) << n;
            continue;
        }
        ASSERT_TRUE(meta.IsPartial()) << n;
        EXPECT_GT(meta.partial.rowsDecoded, 0) << n;
        EXPECT_LT(meta.partial.rowsDecoded, kHeight) << n;
    }
}

} // namespace
