// CBmpIO: reads and writes Windows bitmap files.
//
// File layout (all fields little-endian):
//   file header, 14 bytes (absent in a packed DIB, the stream overloads)
//     0  2  "BM"                      2  4  file size
//     6  4  reserved                 10  4  pixel data offset from the file start
//   info header, 40 bytes or longer (size in its first field)
//     0  4  header size               4  4  width (signed)
//     8  4  height (signed; positive: rows bottom-up)
//    12  2  planes                   14  2  bit count: 1, 4, 8, 16, 24 or 32
//    16  4  compression: 0 none, 1 RLE8, 2 RLE4, 3 bit fields (16 and 32 bits)
//    20  4  image size               24  4  horizontal resolution, pixels per metre
//    28  4  vertical resolution      32  4  colours used (0: 2^bit count)
//    36  4  colours important
//    40 16  red, green, blue, alpha masks (headers of 52 bytes and more hold the
//           first three, of 56 and more all four; a 40-byte header with compression
//           3 is followed by the three colour masks)
//   colour table (bit counts 1, 4, 8): 4 bytes an entry, blue, green, red, reserved
//   pixel data: rows bottom-up, each padded to a multiple of 4 bytes, or RLE (rle.h)
//
// Pixels move through an interleaved strip buffer of at most 256 rows, one read (or
// write) and one SetBuf (or GetBuf) per strip, so working memory is bounded by the
// strip, not the image. 8- and 24-bit rows go straight between the file and the
// strip buffer, whose row stride equals the file's padded row size; the buffer is
// addressed bottom-up so that the file's row order needs no copy.
//
// The reader runs as a list of steps in file order (ReadBitmap); each returns
// Refusal::None or the reason it refuses the file (bmp_refusal.h), which Load maps to
// IOERR_BAD_FORMAT (IOERR_NO_MEMORY when a buffer cannot be allocated).
#include "bmp/BmpIO.h"

#include "bmp/bmp_file.h"
#include "bmp/bmp_refusal.h"
#include "bmp/bytes.h"
#include "bmp/rle.h"
#include "bmp/rows.h"
#include "image/PixelLimit.h"
#include "image/Planes.h"
#include "image/codec_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

using bmp::Refusal;

constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;
constexpr int kLongestInfoHeader = 124; // BITMAPV5HEADER
// Width and height are at least 1 and below this.
constexpr int kSizeLimit = 32767;

// Pixels per metre -> dots per inch. One unit in the last place above the double
// nearest 0.0254, so that every whole pixels-per-metre value from 0 to 40000 comes
// back unchanged through kDpiToPpm and truncation.
constexpr double kPpmToDpi = 0x1.a027525460aa7p-6; // 0.025400000000000002
// Dots per inch -> pixels per metre: the double nearest 1 / 0.0254.
constexpr double kDpiToPpm = 0x1.3af5ebd7af5ecp+5; // 39.37007874015748

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// The reason of the last load on this thread (bmp::LoadRefusal).
thread_local Refusal t_refusal = Refusal::None;
// Its row for an RLE refusal (bmp::LoadRefusalRow), else -1.
thread_local int t_refusalRow = -1;

// Padded bytes of one file row.
size_t FileRowBytes(int width, int bitCount)
{
    return (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
}

// Reads exactly count bytes; false on a short read.
bool ReadAll(CFile& file, void* buffer, size_t count)
{
    return file.Read(buffer, static_cast<UINT>(count)) == count;
}

// Skips count bytes forward (nothing for count <= 0: the reader never seeks back).
void SkipForward(CFile& file, long long count)
{
    if (count > 0)
        file.Seek(count, CFile::current);
}

// Replaces every sample of the map's rows by greyOf[sample] (the red component of
// the colour table entry the sample indexes).
void MapToGrey(CPixMap& map, const unsigned char* greyOf)
{
    PlaneDesc const& d = map.plane[0];
    for (int r = 0; r < map.height; ++r) {
        unsigned char* s = d.data + static_cast<long>(r) * d.rowStride;
        for (int x = 0; x < map.width; ++x, s += d.step)
            *s = greyOf[*s];
    }
}

// Points the map's plane 0 at its own buffer bottom-up for `rows` rows (row 0 of
// the map is buffer row rows - 1), for transfers of file-ordered rows.
struct BottomUp {
    BottomUp(CPixMap& map, int rows) : map_(map), data_(map.plane[0].data), stride_(map.plane[0].rowStride)
    {
        map.height = rows;
        map.plane[0].data = data_ + static_cast<long>(rows - 1) * stride_;
        map.plane[0].rowStride = -stride_;
    }
    ~BottomUp()
    {
        map_.plane[0].data = data_;
        map_.plane[0].rowStride = stride_;
    }
    CPixMap& map_;
    unsigned char* data_;
    int stride_;
};

// What ReadRows needs to know about the file's pixels.
struct PixelFormat {
    int bitCount;
    const unsigned char* greyOf; // IM_GRAY: index -> grey; null otherwise
    bmp::PixelMasks masks;       // 16 and 32 bits
    bool bgrx;                   // 32 bits with the usual byte masks
};

// Uncompressed pixel data: strips of file rows, bottom strip first.
Refusal ReadRows(CFile& file, CImage& image, CPixMap& strip, PixelFormat const& format)
{
    const int width = image.Width();
    const int height = image.Height();
    const int bitCount = format.bitCount;
    const size_t rowBytes = FileRowBytes(width, bitCount);
    const int stripRows = bmp::StripRows(height);
    unsigned char* const mapBase = strip.plane[0].data;
    const size_t mapStride = static_cast<size_t>(strip.plane[0].rowStride);
    // 8 and 24 bits: file rows are the map's rows, padding included.
    const bool direct = (bitCount == 8 || bitCount == 24) && mapStride == rowBytes;

    std::unique_ptr<unsigned char[]> block;
    if (!direct) {
        try {
            block.reset(new unsigned char[rowBytes * stripRows]);
        } catch (std::bad_alloc const&) {
            return Refusal::OutOfMemory;
        }
    }
    const unsigned char* value = format.greyOf ? format.greyOf : bmp::IdentityMap();

    for (int done = 0; done < height; done += stripRows) {
        const int n = std::min(stripRows, height - done);
        unsigned char* const dst = direct ? mapBase : block.get();
        if (!ReadAll(file, dst, rowBytes * n))
            return Refusal::TooShortForPixels;
        if (direct) {
            if (bitCount == 24) {
                for (int r = 0; r < n; ++r)
                    bmp::SwapRedBlue(mapBase + r * mapStride, static_cast<size_t>(width));
            } else if (format.greyOf) {
                strip.height = n;
                MapToGrey(strip, format.greyOf);
            }
        } else {
            // File row r of the block is map row r; the map goes to the image bottom-up.
            for (int r = 0; r < n; ++r) {
                const unsigned char* src = block.get() + r * rowBytes;
                unsigned char* out = mapBase + r * mapStride;
                switch (bitCount) {
                case 1: bmp::Unpack1(src, width, out, value); break;
                case 4: bmp::Unpack4(src, width, out, value); break;
                case 8:
                    for (int x = 0; x < width; ++x)
                        out[x] = value[src[x]];
                    break;
                default:
                    if (format.bgrx && format.masks.alpha.mask)
                        bmp::Unpack32Bgra(src, width, out);
                    else if (format.bgrx)
                        bmp::Unpack32Bgrx(src, width, out);
                    else
                        bmp::UnpackMasked(src, width, bitCount / 8, format.masks, out);
                    break;
                }
            }
        }
        BottomUp bottomUp(strip, n);
        image.SetBuf(0, height - done - n, strip, MM_CLIP, 1);
    }
    return Refusal::None;
}

// Owns the image under construction until it is handed to the caller.
struct ImageHolder {
    ~ImageHolder() { delete image; }
    CImage* Release()
    {
        CImage* p = image;
        image = nullptr;
        return p;
    }
    CImage* image = nullptr;
};

// The reader's state between its steps: the header fields it uses and the file
// position it has reached.
struct BitmapReader {
    explicit BitmapReader(CFile& f, bool withFileHeader) : file(f), fileHeader(withFileHeader) {}

    CFile& file;
    const bool fileHeader;                       // a file (14-byte header first) rather than a packed DIB
    long long consumed = 0;                      // bytes read or skipped since the start of the file (or DIB)
    uint32_t pixelOffset = 0;                    // file header: pixel data offset from the file start
    unsigned char info[kLongestInfoHeader] = {}; // the info header as read (its first 124 bytes)
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int bitCount = 0;
    uint32_t compression = 0;
    int32_t ppm = 0;
    int32_t colorsUsed = 0;

    PixelFormat format{};
    CLut table;                     // bit counts 1, 4, 8
    bool grey = true;               // every table entry read is grey (or there is no table)
    unsigned char greyOf[256] = {}; // index -> red component of its table entry
    IMAGE_MODE mode = IM_RGB;
    ImageHolder holder; // the image once allocated
    std::unique_ptr<CPixMap> strip;
    std::unique_ptr<unsigned char[]> stripStore;
    int rleRow = -1; // the row of an RLE refusal

    bool TableImage() const { return bitCount <= 8; }
    bool Rle() const { return compression == kRle8 || compression == kRle4; }

    // The file header (when there is one) and the first 40 bytes of the info header.
    Refusal ReadHeaders()
    {
        if (fileHeader) {
            unsigned char header[kFileHeaderBytes];
            if (!ReadAll(file, header, kFileHeaderBytes))
                return Refusal::TruncatedHeader;
            pixelOffset = bmp::Le32(header + 10);
            consumed = kFileHeaderBytes;
        }
        if (!ReadAll(file, info, kInfoHeaderBytes))
            return Refusal::TruncatedHeader;
        consumed += kInfoHeaderBytes;
        headerSize = bmp::Le32(info);
        width = bmp::Le32s(info + 4);
        height = bmp::Le32s(info + 8);
        bitCount = bmp::Le16(info + 14);
        compression = bmp::Le32(info + 16);
        ppm = bmp::Le32s(info + 24);
        colorsUsed = bmp::Le32s(info + 32);
        return Refusal::None;
    }

    // The fields of the first 40 bytes, before anything image-sized is allocated.
    Refusal CheckHeader()
    {
        // The 12-byte OS/2 core header and other short headers have another layout.
        if (headerSize < kInfoHeaderBytes)
            return Refusal::BadHeaderSize;
        if (width < 1 || width >= kSizeLimit)
            return Refusal::BadSize;
        if (height < 0)
            return Refusal::TopDown;
        if (height < 1 || height >= kSizeLimit)
            return Refusal::BadSize;
        // The one limit of every reader.
        if (!CPixelLimit::Allows(width, height))
            return Refusal::OverPixelLimit;
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
            return Refusal::BadBitCount;
        // RLE needs a colour table to index; bit fields exist for 16 and 32 bits only.
        const bool compressionFits = compression == kRgb || (Rle() && TableImage()) ||
                                     (compression == kBitFields && (bitCount == 16 || bitCount == 32));
        if (!compressionFits)
            return Refusal::BadCompression;
        return Refusal::None;
    }

    // The rest of a longer header: masks, colour space (not used); beyond 124 bytes
    // skipped.
    Refusal ReadHeaderRest()
    {
        if (headerSize > kInfoHeaderBytes) {
            const uint32_t kept = std::min<uint32_t>(headerSize, kLongestInfoHeader);
            if (!ReadAll(file, info + kInfoHeaderBytes, kept - kInfoHeaderBytes))
                return Refusal::TruncatedHeader;
            SkipForward(file, static_cast<long long>(headerSize) - kept);
            consumed += headerSize - kInfoHeaderBytes;
        }
        return Refusal::None;
    }

    // Channel masks of 16 and 32 bits: 5-5-5 and 8-8-8 unless the file gives bit
    // fields, inside a header of 52 bytes and more, or as 12 bytes after a 40-byte one.
    Refusal ReadMasks()
    {
        format.bitCount = bitCount;
        bmp::PixelMasks& masks = format.masks;
        if (bitCount == 16) {
            masks.red.Set(0x7C00); // 5-5-5
            masks.green.Set(0x03E0);
            masks.blue.Set(0x001F);
        } else if (bitCount == 32) {
            masks.red.Set(0x00FF0000);
            masks.green.Set(0x0000FF00);
            masks.blue.Set(0x000000FF);
        }
        if (compression == kBitFields) {
            unsigned char fields[16] = {};
            if (headerSize >= 52) {
                std::memcpy(fields, info + 40, headerSize >= 56 ? 16 : 12);
            } else {
                if (!ReadAll(file, fields, 12))
                    return Refusal::TruncatedHeader;
                consumed += 12;
            }
            masks.red.Set(bmp::Le32(fields));
            masks.green.Set(bmp::Le32(fields + 4));
            masks.blue.Set(bmp::Le32(fields + 8));
            masks.alpha.Set(bmp::Le32(fields + 12));
        }
        format.bgrx = bitCount == 32 && masks.red.mask == 0x00FF0000 && masks.green.mask == 0x0000FF00 &&
                      masks.blue.mask == 0x000000FF && (masks.alpha.mask == 0 || masks.alpha.mask == 0xFF000000);
        return Refusal::None;
    }

    // Colour table: at most 2^bit count entries are used; a surplus is skipped. Notes
    // whether every entry read is grey.
    Refusal ReadColourTable()
    {
        if (TableImage()) {
            if (colorsUsed < 0)
                return Refusal::BadColourCount;
            const int maxCount = 1 << bitCount;
            const int count = colorsUsed == 0 ? maxCount : std::min(colorsUsed, maxCount);
            unsigned char entries[256 * 4];
            if (!ReadAll(file, entries, static_cast<size_t>(count) * 4))
                return Refusal::TruncatedTable;
            consumed += count * 4;
            const long long surplus = (static_cast<long long>(colorsUsed) - count) * 4;
            SkipForward(file, surplus);
            consumed += std::max(0LL, surplus);
            for (int i = 0; i < count; ++i) {
                const unsigned char* e = entries + 4 * i;
                grey = grey && e[0] == e[1] && e[1] == e[2];
                LutColor& c = table[i];
                c.red = e[2];
                c.green = e[1];
                c.blue = e[0];
            }
            CLut const& entriesRead = table; // the constant form leaves colorCount alone
            for (int i = 0; i < 256; ++i)
                greyOf[i] = entriesRead[i].red;
        } else if (!fileHeader && colorsUsed > 0) {
            // A packed DIB of more than 8 bits may still carry a table (for display
            // on palette devices) between the header and the pixels.
            SkipForward(file, static_cast<long long>(colorsUsed) * 4);
            consumed += static_cast<long long>(colorsUsed) * 4;
        }
        return Refusal::None;
    }

    // A file gives the pixel data offset; a packed DIB's pixels follow directly.
    Refusal SkipToPixels()
    {
        if (fileHeader)
            SkipForward(file, static_cast<long long>(pixelOffset) - consumed);
        return Refusal::None;
    }

    // A table of grey entries gives IM_GRAY, any other table IM_INDEXED; an alpha
    // mask gives IM_RGB | IM_ALPHA.
    Refusal ChooseMode()
    {
        if (TableImage())
            mode = grey ? IM_GRAY : IM_INDEXED;
        else if (format.masks.alpha.mask != 0)
            mode = IM_RGB | IM_ALPHA;
        else
            mode = IM_RGB;
        format.greyOf = mode == IM_GRAY ? greyOf : nullptr;
        return Refusal::None;
    }

    // Uncompressed pixels have a known size: refuse a file too short for them
    // before allocating the image. RLE has no such bound: an end of bitmap (2 bytes)
    // or a delta (4 bytes, up to 255 rows) legitimately leaves any number of pixels
    // at 0, so a 6-byte stream can describe a whole image. What an RLE image costs
    // is bounded instead by the pixel limit, by a store that is mapped and stays
    // untouched outside the rows the stream writes (rle.cpp transfers only rows it
    // decodes), and by the strip buffer. A stream needs at least one item (2 bytes).
    Refusal CheckPixelDataSize()
    {
        const long long need = Rle() ? 2 : static_cast<long long>(FileRowBytes(width, bitCount)) * height;
        const long long left = static_cast<long long>(file.GetLength()) - static_cast<long long>(file.GetPosition());
        return left < need ? Refusal::TooShortForPixels : Refusal::None;
    }

    // The image, its colour table, and the strip buffer: an interleaved map in the
    // image's mode over a block that is not cleared first (every sample handed to the
    // image is written before).
    Refusal Allocate()
    {
        try {
            holder.image = new CImage(mode, width, height, static_cast<double>(ppm) * kPpmToDpi);
        } catch (std::bad_alloc const&) {
            return Refusal::OutOfMemory;
        }
        if (mode == IM_INDEXED)
            holder.image->SetLut(table);
        try {
            int rows = bmp::StripRows(height);
            if (Rle())
                rows += bmp::RleSlackRows(static_cast<int>(CPixMap::RowStride(8, width)));
            strip.reset(new CPixMap(mode, width, 0, true));
            stripStore.reset(new unsigned char[static_cast<size_t>(strip->plane[0].rowStride) * rows]);
            strip->plane[0].data = stripStore.get();
            strip->height = rows;
        } catch (std::bad_alloc const&) {
            return Refusal::OutOfMemory;
        }
        return Refusal::None;
    }

    Refusal DecodePixels()
    {
        if (compression == kRle8)
            return bmp::DecodeRle8(file, *holder.image, *strip, format.greyOf, rleRow);
        if (compression == kRle4)
            return bmp::DecodeRle4(file, *holder.image, *strip, format.greyOf, rleRow);
        return ReadRows(file, *holder.image, *strip, format);
    }
};

// The shared reader of both Load overloads: the steps in file order, the first
// refusal ending the load. Refusals close the file; an exception (a read or seek
// error of the file object) leaves closing to the file's owner.
CImage* ReadBitmap(CFile& file, bool fileHeader, CImageError::IOError& error)
{
    using Step = Refusal (BitmapReader::*)();
    static constexpr Step kSteps[] = {
        &BitmapReader::ReadHeaders,        // file header, first 40 bytes of the info header
        &BitmapReader::CheckHeader,        // sizes, pixel limit, bit count, compression
        &BitmapReader::ReadHeaderRest,     // the rest of a longer info header
        &BitmapReader::ReadMasks,          // 16 and 32 bits: channel masks
        &BitmapReader::ReadColourTable,    // 1, 4 and 8 bits: the table; is it grey?
        &BitmapReader::SkipToPixels,       // to the pixel data offset
        &BitmapReader::ChooseMode,         // IM_GRAY, IM_INDEXED, IM_RGB (| IM_ALPHA)
        &BitmapReader::CheckPixelDataSize, // enough bytes left, before allocating
        &BitmapReader::Allocate,           // image and strip buffer
        &BitmapReader::DecodePixels,       // rows, RLE8 or RLE4
    };
    t_refusal = Refusal::None;
    t_refusalRow = -1;
    BitmapReader reader(file, fileHeader);
    try {
        for (Step step : kSteps) {
            const Refusal why = (reader.*step)();
            if (why != Refusal::None) {
                file.Abort();
                t_refusal = why;
                t_refusalRow = reader.rleRow;
                error = why == Refusal::OutOfMemory ? CImageError::IOERR_NO_MEMORY : CImageError::IOERR_BAD_FORMAT;
                return nullptr;
            }
        }
    } catch (...) {
        // A read or seek error of the file object, or an allocation failure.
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    error = CImageError::IOERR_NONE;
    return reader.holder.Release();
}

// ---- writer ----

// What the stream writer tells the file writer for the file header.
struct WrittenBytes {
    uint32_t table = 0;
    uint32_t pixels = 0;
};

// Uncompressed rows, bottom strip first: GetBuf fills the strip buffer bottom-up,
// so the buffer holds file-ordered rows whose stride is the file's row size.
bool WriteRows(CFile& file, CImage& image, CPixMap& strip, int bitCount, CImageError::IOError& error)
{
    const int width = image.Width();
    const int height = image.Height();
    const int stripRows = bmp::StripRows(height);
    const size_t rowBytes = FileRowBytes(width, bitCount);
    unsigned char* const base = strip.plane[0].data;
    for (int done = 0; done < height; done += stripRows) {
        const int n = std::min(stripRows, height - done);
        {
            BottomUp bottomUp(strip, n);
            image.GetBuf(0, height - done - n, strip, MM_CLIP, 1);
        }
        if (bitCount == 24) {
            for (int r = 0; r < n; ++r)
                bmp::SwapRedBlue(base + r * rowBytes, static_cast<size_t>(width));
        }
        file.Write(base, static_cast<UINT>(rowBytes * n));
    }
    error = CImageError::IOERR_NONE;
    return true;
}

bool WriteRle8(CFile& file, CImage& image, CPixMap& strip, uint32_t& counter, CImageError::IOError& error)
{
    const int width = image.Width();
    const int height = image.Height();
    const int stripRows = bmp::StripRows(height);
    std::unique_ptr<unsigned char[]> block;
    try {
        block.reset(new unsigned char[stripRows * bmp::Rle8RowBound(width)]);
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return false;
    }
    PlaneDesc const& d = strip.plane[0];
    for (int done = 0; done < height; done += stripRows) {
        const int n = std::min(stripRows, height - done);
        strip.height = n;
        image.GetBuf(0, height - done - n, strip, MM_CLIP, 1);
        size_t used = 0;
        for (int r = n - 1; r >= 0; --r)
            used += bmp::EncodeRle8Row(d.data + static_cast<long>(r) * d.rowStride, width, block.get() + used);
        file.Write(block.get(), static_cast<UINT>(used));
        counter += static_cast<uint32_t>(used);
    }
    static const unsigned char endOfBitmap[2] = {0, 1};
    file.Write(endOfBitmap, 2);
    counter += 2;
    error = CImageError::IOERR_NONE;
    return true;
}

// Header, table and pixels of a packed DIB at the file's position.
bool WriteBitmap(CFile& file, CImage& image, bool rle, CImageError::IOError& error, WrittenBytes& written)
{
    const IMAGE_MODE mode = image.GetMode();
    int bitCount;
    int tableCount = 0;
    unsigned char table[256 * 4] = {};
    if (mode == IM_GRAY) {
        bitCount = 8;
        tableCount = 256;
        for (int i = 0; i < 256; ++i)
            table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<unsigned char>(i);
    } else if (mode == IM_INDEXED) {
        bitCount = 8;
        const CLut lut = image.GetLut();
        // A table that counts no entries is written whole, as the TIFF writer always
        // does: a count of 0 in the file would mean 256 entries, and the reader would
        // take the pixels for the table.
        tableCount = lut.GetColors() > 0 ? std::min(lut.GetColors(), 256) : 256;
        for (int i = 0; i < tableCount; ++i) {
            LutColor const& c = lut[static_cast<unsigned>(i)];
            table[4 * i] = c.blue;
            table[4 * i + 1] = c.green;
            table[4 * i + 2] = c.red;
        }
    } else if (mode == IM_RGB) {
        bitCount = 24;
        rle = false;
    } else {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return false;
    }

    const int width = std::max(image.Width(), 0);
    const int height = std::max(image.Height(), 0);
    const size_t rowBytes = FileRowBytes(width, bitCount);
    // Every size must fit the file's 32-bit fields, RLE's worst case included.
    const unsigned long long pixelBound = rle ? static_cast<unsigned long long>(height) * bmp::Rle8RowBound(width) + 2
                                              : static_cast<unsigned long long>(rowBytes) * height;
    if (pixelBound + kFileHeaderBytes + kInfoHeaderBytes + 4 * 256 > std::numeric_limits<uint32_t>::max()) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return false;
    }

    // Truncated toward zero; NaN and values beyond the field's range are clamped.
    const double ppmValue = image.GetDpi() * kDpiToPpm;
    int32_t ppm = 0;
    if (ppmValue >= 2147483647.0)
        ppm = std::numeric_limits<int32_t>::max();
    else if (ppmValue <= -2147483648.0)
        ppm = std::numeric_limits<int32_t>::min();
    else if (!std::isnan(ppmValue))
        ppm = static_cast<int32_t>(ppmValue);

    unsigned char info[kInfoHeaderBytes] = {};
    bmp::PutLe32(info, kInfoHeaderBytes);
    bmp::PutLe32(info + 4, static_cast<uint32_t>(width));
    bmp::PutLe32(info + 8, static_cast<uint32_t>(height));
    bmp::PutLe16(info + 12, 1);
    bmp::PutLe16(info + 14, static_cast<uint32_t>(bitCount));
    bmp::PutLe32(info + 16, rle ? kRle8 : kRgb);
    bmp::PutLe32(info + 20, static_cast<uint32_t>(rowBytes * height));
    bmp::PutLe32(info + 24, static_cast<uint32_t>(ppm));
    bmp::PutLe32(info + 28, static_cast<uint32_t>(ppm));
    bmp::PutLe32(info + 32, static_cast<uint32_t>(tableCount));
    try {
        file.Write(info, kInfoHeaderBytes);
        if (tableCount > 0)
            file.Write(table, static_cast<UINT>(4 * tableCount));
        written.table = static_cast<uint32_t>(4 * tableCount);
        written.pixels = 0;
        if (width == 0 || height == 0) {
            error = CImageError::IOERR_NONE;
            return true;
        }
        // Rows of the strip buffer are exactly the file's padded rows.
        CPixMap strip(mode, width, bmp::StripRows(height), true);
        if (rle)
            return WriteRle8(file, image, strip, written.pixels, error);
        written.pixels = static_cast<uint32_t>(rowBytes * height);
        return WriteRows(file, image, strip, bitCount, error);
    } catch (CFileException const& failure) {
        // A full disk is IOERR_NO_MEMORY; any other write failure IOERR_CREATE_FAILED.
        error = WriteErrorFromCause(failure.m_cause);
        return false;
    } catch (...) {
        // An allocation failure.
        error = CImageError::IOERR_NO_MEMORY;
        return false;
    }
}

} // namespace

Refusal bmp::LoadRefusal()
{
    return t_refusal;
}

int bmp::LoadRefusalRow()
{
    return t_refusalRow;
}

CImage* CBmpIO::Load(CString const& path, CImageError::IOError& error)
{
    t_refusal = Refusal::None;
    t_refusalRow = -1;
    CFile file;
    CFileException failure;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &failure)) {
        error = OpenErrorFromCause(failure.m_cause);
        return nullptr;
    }
    return ReadBitmap(file, true, error);
}

CImage* CBmpIO::Load(CFile& file, CImageError::IOError& error)
{
    return ReadBitmap(file, false, error);
}

bool CBmpIO::Save(CFile& file, CImage& image, bool rle, CImageError::IOError& error)
{
    WrittenBytes written;
    return WriteBitmap(file, image, rle, error, written);
}

namespace {

// A whole file: the file header, then the bitmap, then the header's sizes filled in.
// Throws CFileException when the file object fails.
bool WriteFileWithHeader(CFile& file, CImage& image, bool rle, CImageError::IOError& error)
{
    file.Seek(kFileHeaderBytes, CFile::begin);
    WrittenBytes written;
    if (!WriteBitmap(file, image, rle, error, written))
        return false;
    unsigned char header[kFileHeaderBytes] = {'B', 'M'};
    const uint32_t offset = kFileHeaderBytes + kInfoHeaderBytes + written.table;
    bmp::PutLe32(header + 2, offset + written.pixels);
    bmp::PutLe32(header + 10, offset);
    file.Seek(0, CFile::begin);
    file.Write(header, kFileHeaderBytes);
    error = CImageError::IOERR_NONE;
    return true;
}

} // namespace

// Written under a temporary name beside the target and renamed over it only when
// complete: a failed save leaves an existing file unchanged and nothing new behind.
// Every failure, the final header write and the rename included, returns false.
bool CBmpIO::Save(CString const& path, CImage& image, bool rle, CImageError::IOError& error)
{
    CAtomicFile file;
    CFileException failure;
    if (!file.Create(path, &failure)) {
        error = WriteErrorFromCause(failure.m_cause);
        return false;
    }
    try {
        if (!WriteFileWithHeader(file, image, rle, error)) {
            file.Discard();
            return false;
        }
        file.Commit();
    } catch (CFileException const& ex) {
        file.Discard();
        error = WriteErrorFromCause(ex.m_cause);
        return false;
    }
    error = CImageError::IOERR_NONE;
    return true;
}

CImage* bmp::LoadFile(CFile& file, CImageError::IOError& error)
{
    t_refusal = Refusal::None;
    t_refusalRow = -1;
    return ReadBitmap(file, true, error);
}

bool bmp::SaveFile(CFile& file, CImage& image, bool rle, CImageError::IOError& error)
{
    try {
        return WriteFileWithHeader(file, image, rle, error);
    } catch (CFileException const& ex) {
        error = WriteErrorFromCause(ex.m_cause);
        return false;
    }
}
