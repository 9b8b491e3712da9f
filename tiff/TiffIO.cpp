// CTiffIO: TIFF files through libtiff.
//
// Load (first page): unsigned 8- and 16-bit samples of greyscale (min-is-black or
// min-is-white), RGB and 8-bit palette images, stripped or tiled, contiguous or
// planar, with any compression libtiff decodes, read sample for sample:
//
//   photometric          bits   samples            mode
//   MINISBLACK/WHITE     8/16   1 [+ extra]        IM_GRAY / IM_GRAY16
//   RGB                  8/16   3 [+ extra]        IM_RGB / IM_RGB16
//   PALETTE              8      1 [+ extra]        IM_INDEXED (16-bit colours >> 8)
//
// A first extra sample that is associated or unassociated alpha gives IM_ALPHA
// (associated alpha is divided out: CImage alpha is straight); other extra samples
// are dropped. 1-, 2- and 4-bit grey and palette images become IM_RGB, expanded here
// exactly as libtiff's RGBA renderer would; anything else libtiff can render (CMYK,
// YCbCr, CIE Lab, samples with alpha below 8 bits...) goes through that renderer, in
// bands, and becomes IM_RGB (IM_RGB|IM_ALPHA with alpha). XResolution gives the dpi
// (per cm x 2.54; 0 when absent or without unit); ImageDescription is the text.
//
// Before anything image-sized is allocated the page must pass CPixelLimit, its tiles
// may not be padded far beyond the image, every strip or tile must lie inside the
// file, and the stored bytes must be able to decode to the declared size; a refused
// file is IOERR_BAD_FORMAT (TiffLoadRefusal() in tiff_refusal.h names the check), an
// image store that cannot be allocated IOERR_NO_MEMORY.
//
// Save: IM_GRAY, IM_GRAY16, IM_RGB, IM_RGB16, IM_INDEXED, each with or without
// IM_ALPHA (an unassociated extra sample), Deflate-compressed, contiguous strips,
// the dpi as XResolution/YResolution per inch, a non-empty text as ImageDescription.
// Encode writes the same with the compression asked for (none, LZW, Deflate).
//
// Metadata (Decode, Encode) lives in tags of the page's IFD: ICCProfile (34675),
// XMLPacket (700), ImageDescription (270) for the comment, and the EXIF block, which
// tiff_exif.h makes from the EXIF IFD (pointed to by tag 34665) and the page's own
// EXIF fields, and writes back the same way.
//
// libtiff's messages go to per-handle handlers that record errors and print nothing;
// any error during a load makes the file IOERR_BAD_FORMAT. Files are read into
// memory and written from memory, so that the save can go through CAtomicFile.
#include "tiff/TiffIO.h"
#include "tiff/tiff_codec.h"
#include "tiff/tiff_exif.h"
#include "tiff/tiff_memory.h"
#include "tiff/tiff_refusal.h"

#include "image/PixelLimit.h"
#include "image/codec_file.h"

#include "platform/File.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

namespace tiff_codec {

// Files above 2 GiB are refused before they are read. No single libtiff allocation
// may exceed 1 GiB: its own buffers are the strip and tile tables, the raw data of
// one strip or tile (read in pieces beyond 10 MiB) and the RGBA renderer's decoded
// band; the sample paths decode into our own buffers, which the checks below bound.
const unsigned long long kMaxFileBytes = 1ULL << 31;
const tmsize_t kMaxSingleAlloc = tmsize_t(1) << 30;
// No codec libtiff ships expands its data by more than this factor on real images
// (Deflate tops out near 1032, LZW near 2700, CCITT G4 on blank pages higher): a page
// whose strips or tiles hold fewer bytes than its decoded size / kMaxExpansion is
// damaged or a bomb.
const unsigned long long kMaxExpansion = 1ULL << 14;
// Scratch beyond the image (one row, one tile, one renderer band) is at most the
// larger of this and twice the image's own size (an RGBA band of a file written as
// one strip is 4/3 of an RGB image).
const uint64_t kScratchFloor = uint64_t{64} << 20;
// Raster of one band of the RGBA renderer: about 4 MiB, at least one strip or tile row.
const uint64_t kRenderBandBytes = uint64_t{4} << 20;
// Rows of one written strip: about 256 KiB of samples, at least one row.
const long kStripBytes = 256 * 1024;

static_assert(sizeof(uint16_t) == 2, "16-bit samples");

TiffPtr OpenStream(MemoryStream& stream, const char* mode)
{
    return tiff_memory::Open(stream, mode, kMaxSingleAlloc);
}

// ---- reading ----
//
// Memory while loading: the image itself (its store is filled in place, never zeroed
// twice), plus at most one unit of scratch: one file row of one plane (strips with
// planar samples, dropped extra samples or packed 1/2/4-bit samples), one decoded
// tile, or one band of the RGBA renderer. Rows whose file layout is the image's own
// (8/16-bit contiguous samples without dropped extras) are decoded straight into the
// store, so a 2^28-pixel grey strip costs the image and nothing more.

thread_local const char* t_refusal = "";

// Records why the file was refused; always returns false, for `return Refuse(...)`.
bool Refuse(const char* reason)
{
    t_refusal = reason;
    return false;
}

// a * b, false when it does not fit 64 bits.
bool Multiply(uint64_t a, uint64_t b, uint64_t& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

// Straight alpha from premultiplied samples, in an interleaved row of `channels`
// samples (of `bytes` each, low byte first) per pixel with alpha at 0.
void Unpremultiply(unsigned char* row, size_t count, int channels, int bytes)
{
    const unsigned long maxValue = bytes == 1 ? 255 : 65535;
    auto load = [bytes](const unsigned char* p) -> unsigned long { return bytes == 1 ? p[0] : p[0] | (p[1] << 8); };
    for (size_t x = 0; x < count; ++x, row += channels * bytes) {
        const unsigned long a = load(row);
        for (int c = 1; c < channels; ++c) {
            unsigned char* s = row + c * bytes;
            const unsigned long v = a == 0 ? 0 : std::min(maxValue, (load(s) * maxValue + a / 2) / a);
            s[0] = static_cast<unsigned char>(v);
            if (bytes == 2)
                s[1] = static_cast<unsigned char>(v >> 8);
        }
    }
}

// Copies `count` samples of `bytes` each from every `inStep`-th sample of `in` to
// every `outStep`-th sample of `out`, inverted (v -> max - v) when asked. Samples
// arrive in host order and leave low byte first.
template <int bytes, bool invert>
void CopySamples(const unsigned char* in, size_t inStep, unsigned char* out, size_t outStep, size_t count)
{
    for (size_t x = 0; x < count; ++x, in += bytes * inStep, out += bytes * outStep) {
        if (bytes == 1) {
            *out = invert ? static_cast<unsigned char>(255 - *in) : *in;
        } else {
            uint16_t v;
            std::memcpy(&v, in, 2);
            if (invert)
                v = static_cast<uint16_t>(65535 - v);
            out[0] = static_cast<unsigned char>(v);
            out[1] = static_cast<unsigned char>(v >> 8);
        }
    }
}

// Copies `count` pixels of one decoded file row into the image row `out`. For planar
// files `sample` names the one sample the row holds; for contiguous ones it is -1.
void ScatterRow(Layout const& L, const unsigned char* in, size_t count, int sample, unsigned char* out)
{
    const size_t samplesIn = sample < 0 ? static_cast<size_t>(L.fileSamples) : 1;
    const size_t channels = static_cast<size_t>(L.channels);
    for (int c = 0; c < L.channels; ++c) {
        int from;
        if (sample < 0)
            from = L.source[c];
        else if (L.source[c] == sample)
            from = 0;
        else
            continue;
        const bool invert = L.invert && !(ModeHasAlpha(L.mode) && c == 0);
        const unsigned char* s = in + L.bytes * from;
        unsigned char* d = out + L.bytes * c;
        if (L.bytes == 1)
            (invert ? CopySamples<1, true> : CopySamples<1, false>)(s, samplesIn, d, channels, count);
        else
            (invert ? CopySamples<2, true> : CopySamples<2, false>)(s, samplesIn, d, channels, count);
    }
}

// Turns a file row decoded in place in the store (file order: colour samples, then
// alpha; host order) into the image's layout (alpha first, low byte first).
void FixRowInPlace(Layout const& L, unsigned char* row, size_t count)
{
    const bool alpha = ModeHasAlpha(L.mode);
    if (!alpha && !L.invert && !(kHostBigEndian && L.bytes == 2))
        return;
    const int pixelBytes = L.channels * L.bytes;
    for (size_t x = 0; x < count; ++x, row += pixelBytes) {
        if (kHostBigEndian && L.bytes == 2)
            for (int c = 0; c < L.channels; ++c)
                std::swap(row[2 * c], row[2 * c + 1]);
        if (alpha) {
            unsigned char a[2];
            std::memcpy(a, row + pixelBytes - L.bytes, static_cast<size_t>(L.bytes));
            std::memmove(row + L.bytes, row, static_cast<size_t>(pixelBytes - L.bytes));
            std::memcpy(row, a, static_cast<size_t>(L.bytes));
        }
        if (L.invert)
            for (int i = alpha ? L.bytes : 0; i < pixelBytes; ++i)
                row[i] = static_cast<unsigned char>(255 - row[i]); // 65535 - v, byte by byte
    }
}

template <int bits>
void ExpandBytes(Expansion const& E, const unsigned char* in, size_t count, unsigned char* out)
{
    const size_t perByte = 8 / bits, whole = count / perByte, rest = count % perByte;
    for (size_t i = 0; i < whole; ++i, out += 3 * perByte)
        std::memcpy(out, E.byteRgb[in[i]], 3 * perByte);
    if (rest) // the first pixels of a last, partial byte
        std::memcpy(out, E.byteRgb[in[whole]], 3 * rest);
}

void ExpandRow(Expansion const& E, const unsigned char* in, size_t count, unsigned char* out)
{
    switch (E.bits) {
    case 1: ExpandBytes<1>(E, in, count, out); break;
    case 2: ExpandBytes<2>(E, in, count, out); break;
    default: ExpandBytes<4>(E, in, count, out); break;
    }
}

// Where decoded file rows go: sample-for-sample into the image's layout, or expanded
// from packed samples to RGB.
struct RowSink {
    Layout const* layout;       // sample for sample, or
    Expansion const* expansion; // packed samples to RGB
    CImage* image;
    size_t pixelBytes; // bytes of one image pixel

    void Put(int plane, uint32_t y, uint32_t x, const unsigned char* in, size_t count) const
    {
        unsigned char* out = image->StoreRow(static_cast<int>(y)) + x * pixelBytes;
        if (expansion)
            ExpandRow(*expansion, in, count, out);
        else
            ScatterRow(*layout, in, count, layout->separate ? plane : -1, out);
    }
    // Whether plane p feeds the image (planar files may carry samples that are dropped).
    bool Uses(int plane) const
    {
        if (!layout || !layout->separate)
            return true;
        return std::find(layout->source, layout->source + layout->channels, plane) != layout->source + layout->channels;
    }
};

// Scratch of `bytes` within the load's scratch budget: the larger of kScratchFloor and
// twice the image's size. A row or tile that libtiff decodes into is zeroed once:
// a codec that stops early with only a warning (a last strip stored longer than its
// rows) leaves part of it as it was, and that must not be uninitialised memory. The
// renderer's raster is written whole by libtiff and is not zeroed.
std::unique_ptr<unsigned char[]> Scratch(uint64_t bytes, CImage const& image, bool zeroed)
{
    const uint64_t imageBytes = static_cast<uint64_t>(image.StoreRowBytes()) * static_cast<uint64_t>(image.Height());
    if (bytes == 0 || bytes > std::max<uint64_t>(kScratchFloor, 2 * imageBytes) || bytes > SIZE_MAX)
        return nullptr;
    const size_t n = static_cast<size_t>(bytes);
    return std::unique_ptr<unsigned char[]>(zeroed ? new unsigned char[n]() : new unsigned char[n]);
}

// Where a cut file's reading stopped (Decode with metadata): null for the plain
// loads, which refuse any block that fails.
struct Cut {
    uint32_t rowsRead = 0; // rows at the top with every sample read
    bool stopped = false;  // a block failed; the rows below rowsRead are zero
};

// A failed block: the load is refused, or with `cut` given and rows above it, reading
// stops there. The decoder may have written part of the block: rows from `firstBad`
// down are set to zero again. Returns what the reader returns.
bool StopAt(CImage& image, uint32_t firstBad, Cut* cut, MemoryStream& stream)
{
    if (!cut)
        return Refuse("decode-failed");
    cut->stopped = true;
    cut->rowsRead = std::min(cut->rowsRead, firstBad);
    if (cut->rowsRead == 0)
        return Refuse("decode-failed");
    for (int y = static_cast<int>(firstBad); y < image.Height(); ++y)
        std::memset(image.StoreRow(y), 0, image.StoreRowBytes());
    stream.failed = false; // the message stays, for a refusal later
    return true;
}

// Reads every strip of the page row by row into the image.
bool ReadStrips(TIFF* tif, Blocks const& B, RowSink const& sink, MemoryStream& stream, Cut* cut)
{
    CImage& image = *sink.image;
    const uint32_t width = static_cast<uint32_t>(image.Width()), height = static_cast<uint32_t>(image.Height());
    // Straight into the store when a file row is an image row byte for byte.
    const bool direct = !sink.expansion && !sink.layout->separate && B.rowBytes == image.StoreRowBytes() &&
                        sink.layout->fileSamples == sink.layout->channels;
    std::unique_ptr<unsigned char[]> scratch;
    if (!direct) {
        scratch = Scratch(B.rowBytes, image, true);
        if (!scratch)
            return Refuse("scratch-too-large");
    }
    for (int p = 0; p < B.planes; ++p) {
        if (!sink.Uses(p))
            continue;
        for (uint32_t y = 0; y < height; ++y) {
            unsigned char* row = direct ? image.StoreRow(static_cast<int>(y)) : scratch.get();
            if (TIFFReadScanline(tif, row, y, static_cast<uint16_t>(p)) < 0 || stream.failed)
                return StopAt(image, y, cut, stream);
            if (direct)
                FixRowInPlace(*sink.layout, row, width);
            else
                sink.Put(p, y, 0, row, width);
        }
    }
    return true;
}

// Reads every tile of the page into the image, clipping the padding beyond its edges.
bool ReadTiles(TIFF* tif, Blocks const& B, RowSink const& sink, MemoryStream& stream, Cut* cut)
{
    CImage& image = *sink.image;
    const uint32_t width = static_cast<uint32_t>(image.Width()), height = static_cast<uint32_t>(image.Height());
    std::unique_ptr<unsigned char[]> tile = Scratch(B.blockBytes, image, true);
    if (!tile)
        return Refuse("scratch-too-large");
    const tmsize_t tileBytes = static_cast<tmsize_t>(B.blockBytes);
    for (int p = 0; p < B.planes; ++p) {
        if (!sink.Uses(p))
            continue;
        for (uint32_t y = 0; y < height; y += B.height)
            for (uint32_t x = 0; x < width; x += B.width) {
                const uint32_t index = TIFFComputeTile(tif, x, y, 0, static_cast<uint16_t>(p));
                if (TIFFReadEncodedTile(tif, index, tile.get(), tileBytes) != tileBytes || stream.failed) {
                    // The tiles to the left in this row stay; the failed one never
                    // reached the image.
                    if (!cut)
                        return Refuse("decode-failed");
                    cut->rowsRead = std::min(cut->rowsRead, y);
                    return StopAt(image, std::min(height, y + B.height), cut, stream);
                }
                const uint32_t rows = std::min(B.height, height - y);
                const size_t columns = std::min(B.width, width - x);
                for (uint32_t r = 0; r < rows; ++r)
                    sink.Put(p, y + r, x, tile.get() + r * B.rowBytes, columns);
            }
    }
    return true;
}

bool ReadBlocks(TIFF* tif, Blocks const& B, RowSink const& sink, MemoryStream& stream, Cut* cut)
{
    if (!(B.tiled ? ReadTiles(tif, B, sink, stream, cut) : ReadStrips(tif, B, sink, stream, cut)))
        return false;
    if (sink.layout && sink.layout->associated) // every channel is in place only now
        for (int y = 0; y < sink.image->Height(); ++y)
            Unpremultiply(sink.image->StoreRow(y), static_cast<size_t>(sink.image->Width()), sink.layout->channels,
                          sink.layout->bytes);
    return true;
}

struct RGBAImageEnd {
    void operator()(TIFFRGBAImage* img) const { TIFFRGBAImageEnd(img); }
};

// The RGBA renderer for every layout read neither sample for sample nor expanded.
// It renders bands of whole strips or tiles (a band that ended inside a strip would
// make the next band decode that strip again) of about kRenderBandBytes of raster.
bool ReadRendered(TIFF* tif, Blocks const& B, bool alpha, CImage& image, MemoryStream& stream, Cut* cut)
{
    const uint32_t width = static_cast<uint32_t>(image.Width()), height = static_cast<uint32_t>(image.Height());
    TIFFRGBAImage img;
    char message[1024];
    if (!TIFFRGBAImageBegin(&img, tif, 0, message))
        return Refuse("decode-failed");
    std::unique_ptr<TIFFRGBAImage, RGBAImageEnd> end(&img);
    img.req_orientation = ORIENTATION_TOPLEFT;
    // The renderer turns bottom-up files over within each band it is asked for.
    const bool flipped = img.orientation == ORIENTATION_BOTLEFT || img.orientation == ORIENTATION_BOTRIGHT ||
                         img.orientation == ORIENTATION_LEFTBOT || img.orientation == ORIENTATION_RIGHTBOT;
    const uint64_t rowRaster = uint64_t{4} * width;
    uint64_t blockRaster;
    const uint64_t bandBlocks = Multiply(rowRaster, B.height, blockRaster) && blockRaster < kRenderBandBytes
                                    ? kRenderBandBytes / blockRaster
                                    : 1;
    const uint32_t bandRows = static_cast<uint32_t>(std::min<uint64_t>(height, bandBlocks * B.height));
    uint64_t rasterBytes;
    if (!Multiply(rowRaster, bandRows, rasterBytes))
        return Refuse("scratch-too-large");
    std::unique_ptr<unsigned char[]> block = Scratch(rasterBytes, image, false);
    if (!block)
        return Refuse("scratch-too-large");
    uint32_t* raster = reinterpret_cast<uint32_t*>(block.get()); // operator new[] aligns for any scalar
    for (uint32_t y = 0; y < height; y += bandRows) {
        const uint32_t rows = std::min(bandRows, height - y);
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster, width, rows) || stream.failed)
            return flipped ? Refuse("decode-failed") : StopAt(image, y, cut, stream);
        const uint32_t top = flipped ? height - y - rows : y;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* in = raster + static_cast<size_t>(r) * width;
            unsigned char* out = image.StoreRow(static_cast<int>(top + r));
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = in[x];
                if (alpha)
                    *out++ = static_cast<unsigned char>(TIFFGetA(p));
                *out++ = static_cast<unsigned char>(TIFFGetR(p));
                *out++ = static_cast<unsigned char>(TIFFGetG(p));
                *out++ = static_cast<unsigned char>(TIFFGetB(p));
            }
            if (alpha) // the renderer premultiplies
                Unpremultiply(image.StoreRow(static_cast<int>(top + r)), width, 4, 1);
        }
    }
    return true;
}

// Checks the page's strips or tiles before anything image-sized is allocated:
//   - a tile may be padded beyond the image (writers use fixed 256 x 256 tiles even
//     for small images), but decoding all tiles may not cost more than
//     max(kScratchFloor, 4 x the image's decoded bytes): a 16 x 16 image with tiles
//     2^25 + 1 rows long (tiff_load-tile-length-wraps.tif) is refused here;
//   - every strip or tile lies inside the file, with at least one byte; with
//     `cutAllowed` (a reader that keeps the top of a cut file) only the first one
//     must, and the others fail when read, after the rows before them;
//   - the stored bytes, at kMaxExpansion, can decode to the decoded bytes.
bool CheckBlocks(TIFF* tif, uint32_t width, uint32_t height, uint16_t spp, bool separate, uint64_t fileBytes,
                 bool cutAllowed, Blocks& B)
{
    B.tiled = TIFFIsTiled(tif) != 0;
    B.planes = separate ? spp : 1;
    const uint64_t rowBytes = TIFFScanlineSize64(tif); // one image row of one plane
    uint64_t imageBytes;
    if (rowBytes == 0 || !Multiply(rowBytes, height, imageBytes) || !Multiply(imageBytes, B.planes, imageBytes))
        return Refuse("bad-geometry");
    uint64_t decodedBytes = imageBytes;
    uint32_t count;
    if (B.tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &B.width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &B.height) ||
            B.width == 0 || B.height == 0)
            return Refuse("bad-geometry");
        B.rowBytes = TIFFTileRowSize64(tif);
        B.blockBytes = TIFFTileSize64(tif);
        const uint64_t across = (uint64_t{width} + B.width - 1) / B.width;
        const uint64_t down = (uint64_t{height} + B.height - 1) / B.height;
        uint64_t tiles;
        if (B.rowBytes == 0 || B.blockBytes == 0 || !Multiply(across, down, tiles) ||
            !Multiply(tiles, B.planes, tiles) || !Multiply(tiles, B.blockBytes, decodedBytes) ||
            decodedBytes > std::max<uint64_t>(kScratchFloor, imageBytes > UINT64_MAX / 4 ? UINT64_MAX : 4 * imageBytes))
            return Refuse("tile-beyond-image");
        if (tiles > TIFFNumberOfTiles(tif))
            return Refuse("bad-geometry");
        count = static_cast<uint32_t>(tiles);
    } else {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (rowsPerStrip == 0)
            return Refuse("bad-geometry");
        B.width = width;
        B.height = std::min(rowsPerStrip, height); // a strip longer than the image is clamped
        B.rowBytes = rowBytes;
        B.blockBytes = 0;
        const uint64_t strips = (uint64_t{height} + B.height - 1) / B.height * B.planes;
        if (strips > TIFFNumberOfStrips(tif))
            return Refuse("bad-geometry");
        count = static_cast<uint32_t>(strips);
    }
    uint64_t stored = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
        if (bytes == 0 || ((offset > fileBytes || bytes > fileBytes - offset) && !(cutAllowed && i > 0)))
            return Refuse("block-outside-file");
        stored += bytes; // at most 2^32 blocks of at most 2^31 bytes: no overflow
    }
    uint64_t reach;
    if (Multiply(stored, kMaxExpansion, reach) && reach < decodedBytes)
        return Refuse("implausible-data-size");
    return true;
}

double ReadDpi(TIFF* tif)
{
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !(x > 0) || !std::isfinite(x))
        return 0.0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH)
        return x;
    if (unit == RESUNIT_CENTIMETER)
        return x * 2.54;
    return 0.0;
}

// The 8-bit palette as the RGBA renderer reads it: 16-bit entries >> 8, unless no
// entry of the first `count` reaches 256 (a writer that stored 8-bit values).
bool ReadPalette(TIFF* tif, unsigned count, bool likeRenderer, LutColor* out)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return false;
    int shift = 8;
    if (likeRenderer) {
        shift = 0;
        for (unsigned i = 0; i < count; ++i)
            if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256)
                shift = 8;
    }
    for (unsigned i = 0; i < count; ++i)
        out[i] = LutColor{static_cast<unsigned char>(red[i] >> shift), static_cast<unsigned char>(green[i] >> shift),
                          static_cast<unsigned char>(blue[i] >> shift)};
    return true;
}

// Allocates the page's image; false (IOERR_NO_MEMORY) when the store cannot be had.
bool NewImage(IMAGE_MODE mode, uint32_t width, uint32_t height, double dpi, std::unique_ptr<CImage>& image,
              CImageError::IOError& error)
{
    try {
        image.reset(new CImage(mode, static_cast<int>(width), static_cast<int>(height), dpi));
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        t_refusal = "out-of-memory";
        return false;
    }
    return true;
}

// The page's metadata tags. The EXIF block comes last: reading the EXIF IFD leaves the
// handle on that IFD. A damaged EXIF IFD costs the EXIF block only. May throw
// std::bad_alloc.
void ReadMetadata(TIFF* tif, CImageMetadata& metadata)
{
    uint32_t count = 0;
    void* data = nullptr;
    const char* description = nullptr;
    metadata.icc.clear();
    metadata.xmp.clear();
    metadata.comment.clear();
    metadata.exif.clear();
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data)
        metadata.icc.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + count);
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data)
        metadata.xmp.assign(static_cast<const char*>(data), count);
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
        metadata.comment = description;
    tiff_exif::ReadExif(tif, metadata.exif);
}

bool DescribePage(TIFF* tif, uint64_t fileBytes, bool cutAllowed, PageReading& P)
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        return Refuse("bad-geometry");
    if (!CPixelLimit::Allows(width, height))
        return Refuse("pixel-limit");
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (!TIFFIsCODECConfigured(compression) || spp == 0 || bits == 0)
        return Refuse("unsupported");
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    P.width = width;
    P.height = height;
    if (!CheckBlocks(tif, width, height, spp, separate, fileBytes, cutAllowed, P.B))
        return false;

    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool hasAlphaKind = extraCount > 0 && extraKinds &&
                              (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);

    int colour = 0;
    IMAGE_MODE model = IM_GRAY;
    const bool wholeBytes = (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (wholeBytes && grey) {
        colour = 1;
        model = bits == 8 ? IM_GRAY : IM_GRAY16;
    } else if (wholeBytes && photometric == PHOTOMETRIC_RGB) {
        colour = 3;
        model = bits == 8 ? IM_RGB : IM_RGB16;
    } else if (bits == 8 && format == SAMPLEFORMAT_UINT && photometric == PHOTOMETRIC_PALETTE) {
        colour = 1;
        model = IM_INDEXED;
    }

    P.dpi = ReadDpi(tif);
    if (colour > 0 && spp >= colour) {
        Layout& L = P.L;
        const bool alpha = hasAlphaKind && spp > colour;
        L.mode = alpha ? model | IM_ALPHA : model;
        L.bytes = bits / 8;
        L.fileSamples = spp;
        L.channels = colour + (alpha ? 1 : 0);
        for (int c = 0; c < colour; ++c)
            L.source[c + (alpha ? 1 : 0)] = c;
        if (alpha)
            L.source[0] = colour;
        L.invert = photometric == PHOTOMETRIC_MINISWHITE;
        L.associated = alpha && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        L.separate = separate;
        if (model == IM_INDEXED) {
            LutColor entries[256];
            if (!ReadPalette(tif, 256, false, entries))
                return Refuse("no-palette");
            for (unsigned i = 0; i < 256; ++i)
                P.lut[i] = entries[i];
        }
        P.kind = PageReading::Samples;
        P.mode = L.mode;
    } else if ((bits == 1 || bits == 2 || bits == 4) && spp == 1 && format == SAMPLEFORMAT_UINT &&
               (grey || photometric == PHOTOMETRIC_PALETTE)) {
        // Packed samples expand to RGB here, value for value as the RGBA renderer
        // would give them, without its 4-byte-per-pixel raster.
        Expansion& E = P.E;
        E.bits = bits;
        const unsigned values = 1u << bits, top = values - 1;
        if (grey) {
            for (unsigned v = 0; v < values; ++v) {
                const unsigned level = photometric == PHOTOMETRIC_MINISWHITE ? top - v : v;
                std::memset(E.rgb + 3 * v, static_cast<int>(level * 255 / top), 3);
            }
        } else {
            LutColor entries[16];
            if (!ReadPalette(tif, values, true, entries))
                return Refuse("no-palette");
            for (unsigned v = 0; v < values; ++v) {
                E.rgb[3 * v] = entries[v].red;
                E.rgb[3 * v + 1] = entries[v].green;
                E.rgb[3 * v + 2] = entries[v].blue;
            }
        }
        E.Build();
        P.kind = PageReading::Expanded;
        P.mode = IM_RGB;
    } else {
        char message[1024];
        if (!TIFFRGBAImageOK(tif, message))
            return Refuse("unsupported");
        P.kind = PageReading::Rendered;
        P.alpha = hasAlphaKind;
        P.mode = P.alpha ? IM_RGB | IM_ALPHA : IM_RGB;
    }
    return true;
}

// Decodes the current page; null with error set on failure.
CImage* ReadPage(TIFF* tif, MemoryStream& stream, CImageError::IOError& error, CString* text, CImageMetadata* metadata)
{
    error = CImageError::IOERR_BAD_FORMAT;
    // Only a caller that can be told about a cut file gets one.
    std::unique_ptr<PageReading> page(new PageReading);
    PageReading& P = *page;
    if (!DescribePage(tif, stream.Size(), metadata != nullptr, P))
        return nullptr;
    Cut cutState;
    cutState.rowsRead = P.height;
    Cut* cut = metadata ? &cutState : nullptr;
    std::unique_ptr<CImage> image;
    if (!NewImage(P.mode, P.width, P.height, P.dpi, image, error))
        return nullptr;
    if (P.kind == PageReading::Samples) {
        image->SetLut(P.lut);
        const RowSink sink{&P.L, nullptr, image.get(), static_cast<size_t>(P.L.channels * P.L.bytes)};
        if (!ReadBlocks(tif, P.B, sink, stream, cut))
            return nullptr;
    } else if (P.kind == PageReading::Expanded) {
        const RowSink sink{nullptr, &P.E, image.get(), 3};
        if (!ReadBlocks(tif, P.B, sink, stream, cut))
            return nullptr;
    } else if (!ReadRendered(tif, P.B, P.alpha, *image, stream, cut)) {
        return nullptr;
    }
    const uint32_t height = P.height;
    if (stream.failed) {
        Refuse("decode-failed");
        return nullptr;
    }
    if (text) {
        const char* description = nullptr;
        *text =
            TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description ? CString(description) : CString();
    }
    if (metadata) {
        ReadMetadata(tif, *metadata);
        metadata->partial = CImageMetadata::PartialRows();
        if (cutState.stopped)
            metadata->partial = {static_cast<int>(cutState.rowsRead), static_cast<int>(height)};
    }
    error = CImageError::IOERR_NONE;
    return image.release();
}

// ---- writing ----

uint16_t CompressionTag(TiffWriteOptions::Compression compression)
{
    switch (compression) {
    case TiffWriteOptions::COMPRESS_NONE: return COMPRESSION_NONE;
    case TiffWriteOptions::COMPRESS_LZW: return COMPRESSION_LZW;
    default: return COMPRESSION_ADOBE_DEFLATE;
    }
}

// Puts offset into the page's EXIF IFD pointer (tag 34665, one LONG or IFD value held
// in its entry), written as a placeholder: libtiff could only set it by writing the
// page's IFD, and with it every tag's data, a second time.
bool SetExifPointer(std::vector<unsigned char>& file, uint64_t offset)
{
    if (file.size() < 8 || offset > UINT32_MAX)
        return false;
    const bool little = file[0] == 'I';
    auto read = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint32_t>(file[at + i]) << (8 * (little ? i : bytes - 1 - i));
        return v;
    };
    const size_t ifd = read(4, 4);
    if (ifd > file.size() - 2)
        return false;
    const size_t entries = read(ifd, 2);
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (entry > file.size() - 12)
            return false;
        if (read(entry, 2) != TIFFTAG_EXIFIFD)
            continue;
        const uint32_t type = read(entry + 2, 2);
        if ((type != TIFF_LONG && type != TIFF_IFD) || read(entry + 4, 4) != 1)
            return false;
        for (int k = 0; k < 4; ++k)
            file[entry + 8 + k] = static_cast<unsigned char>(offset >> (8 * (little ? k : 3 - k)));
        return true;
    }
    return false;
}

bool PageWriter::Begin(MemoryStream& output, uint32_t width, uint32_t height, IMAGE_MODE mode, double dpi,
                       CLut const& lut, PageExtras const& extras)
{
    stream = &output;
    const IMAGE_MODE model = ModeColorModel(mode);
    alpha = ModeHasAlpha(mode);
    colour = model == IM_RGB || model == IM_RGB16 ? 3 : 1;
    const int channels = colour + (alpha ? 1 : 0);
    bytes = ModeBitsPerSample(mode) / 8;
    this->width = static_cast<int>(width);
    this->height = static_cast<int>(height);

    tif = OpenStream(output, "w");
    if (!tif)
        return false;
    TIFF* t = tif.get();
    rowBytes = static_cast<long>(width) * channels * bytes;
    rowsPerStrip = static_cast<uint32_t>(std::max<long>(1, std::min<long>(this->height, kStripBytes / rowBytes)));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8 * bytes));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 model == IM_INDEXED ? PHOTOMETRIC_PALETTE
                 : colour == 3       ? PHOTOMETRIC_RGB
                                     : PHOTOMETRIC_MINISBLACK);
    const uint16_t compression = CompressionTag(extras.compression);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (extras.predictor && model != IM_INDEXED && compression != COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (alpha) {
        uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (model == IM_INDEXED) {
        std::vector<uint16_t> red(256), green(256), blue(256);
        for (unsigned i = 0; i < 256; ++i) {
            red[i] = static_cast<uint16_t>(lut[i].red * 257);
            green[i] = static_cast<uint16_t>(lut[i].green * 257);
            blue[i] = static_cast<uint16_t>(lut[i].blue * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (dpi > 0 && std::isfinite(dpi)) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (extras.description && *extras.description)
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, extras.description);
    if (CImageMetadata const* m = extras.metadata) {
        if (!m->icc.empty())
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(m->icc.size()), m->icc.data());
        if (!m->xmp.empty())
            TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<uint32_t>(m->xmp.size()), m->xmp.data());
        if (!m->exif.empty()) {
            exif.reset(new tiff_exif::ExifWriter(m->exif));
            exif->SetPageFields(t);
            if (exif->HasExifIfd()) // a placeholder, set once the EXIF IFD is written
                TIFFSetField(t, TIFFTAG_EXIFIFD, uint64_t{0});
        }
    }
    if (output.failed)
        return false;
    strip.assign(static_cast<size_t>(rowBytes) * rowsPerStrip, 0);
    rowsInStrip = 0;
    stripIndex = 0;
    rowsDone = 0;
    return true;
}

// Image channels (alpha first) to file order (alpha last), into the strip; a full
// strip, or the last one, is compressed and written at once.
bool PageWriter::Row(const unsigned char* in)
{
    unsigned char* out = strip.data() + static_cast<size_t>(rowsInStrip) * rowBytes;
    if (!alpha) {
        std::memcpy(out, in, static_cast<size_t>(rowBytes));
    } else {
        const int px = (colour + 1) * bytes;
        for (int x = 0; x < width; ++x, in += px, out += px) {
            std::memcpy(out, in + bytes, static_cast<size_t>(colour * bytes));
            std::memcpy(out + colour * bytes, in, static_cast<size_t>(bytes));
        }
    }
    ++rowsInStrip;
    ++rowsDone;
    if (rowsInStrip < static_cast<int>(rowsPerStrip) && rowsDone < height)
        return true;
    if (TIFFWriteEncodedStrip(tif.get(), stripIndex, strip.data(), static_cast<tmsize_t>(rowBytes) * rowsInStrip) < 0)
        return false;
    ++stripIndex;
    rowsInStrip = 0;
    return true;
}

bool PageWriter::End()
{
    TIFF* t = tif.get();
    if (!TIFFWriteDirectory(t))
        return false;
    uint64_t exifOffset = 0;
    if (exif && exif->HasExifIfd() && !exif->WriteExifIfd(t, exifOffset))
        return false;
    tif.reset(); // TIFFClose flushes
    if (stream->failed)
        return false;
    return exifOffset == 0 || SetExifPointer(*stream->bytes, exifOffset);
}

// Writes the image as a one-page TIFF into stream; false on any libtiff failure.
bool WritePage(MemoryStream& stream, CImage const& image, PageExtras const& extras)
{
    PageWriter writer;
    if (!writer.Begin(stream, static_cast<uint32_t>(image.Width()), static_cast<uint32_t>(image.Height()),
                      image.GetMode(), image.GetDpi(), image.GetLut(), extras))
        return false;
    for (int y = 0; y < image.Height(); ++y)
        if (!writer.Row(image.StoreRow(y)))
            return false;
    return writer.End();
}

// Decodes a whole file held in memory; t_refusal and stream.message tell why not.
CImage* DecodeBytes(MemoryStream& stream, CImageError::IOError& error, CString* text, CImageMetadata* metadata)
{
    try {
        TiffPtr tif = OpenStream(stream, "rm");
        if (!tif) {
            error = CImageError::IOERR_BAD_FORMAT;
            t_refusal = "not-tiff";
            return nullptr;
        }
        return ReadPage(tif.get(), stream, error, text, metadata);
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        t_refusal = "out-of-memory";
        return nullptr;
    }
}

// One sentence for the check that refused a file (t_refusal), with libtiff's first
// error message where it says more.
std::string RefusalSentence(std::string const& why, const char* message)
{
    struct Sentence {
        const char* why;
        const char* says;
    };
    static const Sentence sentences[] = {
        {"not-tiff", "TIFF: not a TIFF file"},
        {"bad-geometry", "TIFF: the image size or its strips and tiles are invalid"},
        {"pixel-limit", "TIFF: the image is larger than the pixel limit allows"},
        {"unsupported", "TIFF: this kind of samples is not supported"},
        {"no-palette", "TIFF: the palette image has no colour map"},
        {"tile-beyond-image", "TIFF: the tiles reach far beyond the image"},
        {"block-outside-file", "TIFF: a strip or tile lies outside the file"},
        {"implausible-data-size", "TIFF: the stored data is too small for the image it declares"},
        {"scratch-too-large", "TIFF: decoding would need too much working memory"},
        {"decode-failed", "TIFF: the data is damaged"},
        {"out-of-memory", "TIFF: out of memory"},
    };
    std::string says = "TIFF: refused";
    for (Sentence const& s : sentences)
        if (why == s.why)
            says = s.says;
    if ((why == "not-tiff" || why == "decode-failed") && message && *message)
        says += std::string(" (") + message + ")";
    return says;
}

std::string FileSentence(CImageError::IOError error)
{
    switch (error) {
    case CImageError::IOERR_NOT_FOUND: return "TIFF: the file does not exist";
    case CImageError::IOERR_BAD_PATH: return "TIFF: the folder does not exist";
    case CImageError::IOERR_BAD_FORMAT: return "TIFF: the file is larger than 2 GiB";
    case CImageError::IOERR_NO_MEMORY: return "TIFF: the file could not be read";
    default: return "TIFF: the file cannot be opened";
    }
}

bool CheckWritable(IMAGE_MODE mode, int width, int height, CImageError::IOError& error, std::string* reason)
{
    switch (ModeColorModel(mode)) {
    case IM_GRAY:
    case IM_GRAY16:
    case IM_RGB:
    case IM_RGB16:
    case IM_INDEXED: break;
    default:
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "TIFF: this pixel mode cannot be written";
        return false;
    }
    if (width < 1 || height < 1) {
        error = CImageError::IOERR_UNSUPPORTED_MODE; // TIFF holds at least one pixel
        if (reason)
            *reason = "TIFF: the image has no pixels";
        return false;
    }
    return true;
}

// Encodes into bytes; false with error (and reason) set.
bool EncodeInto(CImage const& image, PageExtras const& extras, std::vector<unsigned char>& bytes,
                CImageError::IOError& error, std::string* reason)
{
    if (!CheckWritable(image.GetMode(), image.Width(), image.Height(), error, reason))
        return false;
    MemoryStream stream;
    stream.bytes = &bytes;
    try {
        if (!WritePage(stream, image, extras)) {
            error = CImageError::IOERR_NO_MEMORY; // libtiff fails on valid input only when memory runs out
            if (reason)
                *reason = std::string("TIFF: encoding failed (") +
                          (stream.message[0] ? stream.message : "out of memory") + ")";
            return false;
        }
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "TIFF: encoding failed (out of memory)";
        return false;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

} // namespace tiff_codec

using namespace tiff_codec;

const char* TiffLoadRefusal()
{
    return t_refusal;
}

CImage* CTiffIO::Load(CString const& path, CImageError::IOError& error, CString* text)
{
    t_refusal = "";
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error))
        return nullptr;
    MemoryStream stream;
    stream.data = bytes.data();
    stream.dataSize = bytes.size();
    return DecodeBytes(stream, error, text, nullptr);
}

bool CTiffIO::Save(CString const& path, CImage& image, CImageError::IOError& error, CString const& text)
{
    PageExtras extras;
    extras.description = text.GetString();
    std::vector<unsigned char> bytes;
    if (!EncodeInto(image, extras, bytes, error, nullptr))
        return false;
    return WriteWholeFile(path, bytes.data(), bytes.size(), error);
}

CImage* CTiffIO::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason)
{
    t_refusal = "";
    MemoryStream stream;
    stream.data = data;
    stream.dataSize = size;
    CImage* image = DecodeBytes(stream, error, nullptr, metadata);
    if (reason)
        *reason = image ? std::string() : RefusalSentence(t_refusal, stream.message);
    return image;
}

CImage* CTiffIO::Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    t_refusal = "";
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error)) {
        if (reason)
            *reason = FileSentence(error);
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), error, metadata, reason);
}

bool CTiffIO::Encode(CImage const& image, TiffWriteOptions const& options, CImageMetadata const* metadata,
                     std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    PageExtras extras;
    extras.compression = options.compression;
    extras.predictor = options.predictor;
    extras.metadata = metadata;
    if (metadata)
        extras.description = metadata->comment.c_str();
    out.clear();
    return EncodeInto(image, extras, out, error, reason);
}

bool CTiffIO::Save(CString const& path, CImage const& image, TiffWriteOptions const& options,
                   CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!Encode(image, options, metadata, bytes, error, reason))
        return false;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error)) {
        if (reason)
            *reason = error == CImageError::IOERR_NO_MEMORY ? "TIFF: no room to write the file"
                                                            : "TIFF: the file cannot be created";
        return false;
    }
    return true;
}
