// CBmpIO::ReadHeader: a BMP file's headers and colour table, checked as the reader
// (BmpIO.cpp) checks them, without reading a pixel.
//
//   offset  bytes  field (little-endian)
//   0       2      "BM"
//   10      4      offset of the pixel data
//   14      4      info header size (40 and more; 12, the OS/2 core header, refused)
//   18      4, 4   width, height (negative: top-down, refused)
//   28      2      bit count (1, 4, 8, 16, 24, 32)
//   30      4      compression (0 RGB, 1 RLE8, 2 RLE4, 3 bit fields)
//   38      4      horizontal pixels per metre, then vertical at 42
//   46      4      colours used (0: 2^bit count for 8 bits and less)
//   54 ...         bit-field masks (after a 40-byte header, or inside a longer one),
//                  then the colour table, 4 bytes per entry (B, G, R, 0)
// The mode is the reader's: a table of grey entries IM_GRAY, another table
// IM_INDEXED, an alpha mask IM_RGB | IM_ALPHA, else IM_RGB.
#include "bmp/BmpIO.h"
#include "bmp/bytes.h"

#include "image/ImageHeader.h"

#include <algorithm>

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr int kSizeLimit = 32767;
constexpr double kPpmToDpi = 0x1.a027525460aa7p-6; // as the reader converts
enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

bool Fail(CImageError::IOError& error, std::string* reason, const char* text)
{
    error = CImageError::IOERR_BAD_FORMAT;
    if (reason)
        *reason = text;
    return false;
}

// Bits of the widest channel a mask selects.
int MaskBits(uint32_t mask)
{
    int bits = 0;
    for (; mask; mask &= mask - 1)
        ++bits;
    return bits;
}

} // namespace

bool CBmpIO::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                        std::string* reason)
{
    header = ImageHeader();
    if (size < kFileHeaderBytes + kInfoHeaderBytes || data[0] != 'B' || data[1] != 'M')
        return Fail(error, reason, "BMP: the file ends inside its headers");
    const unsigned char* info = data + kFileHeaderBytes;
    const uint32_t headerSize = bmp::Le32(info);
    const int32_t width = bmp::Le32s(info + 4), height = bmp::Le32s(info + 8);
    const int bitCount = bmp::Le16(info + 14);
    const uint32_t compression = bmp::Le32(info + 16);
    const int32_t ppmX = bmp::Le32s(info + 24), ppmY = bmp::Le32s(info + 28), colorsUsed = bmp::Le32s(info + 32);
    if (headerSize < kInfoHeaderBytes)
        return Fail(error, reason, "BMP: OS/2 bitmaps (12-byte header) are not supported");
    if (width < 1 || width >= kSizeLimit)
        return Fail(error, reason, "BMP: width or height outside 1 to 32766");
    if (height < 0)
        return Fail(error, reason, "BMP: top-down bitmaps are not supported");
    if (height < 1 || height >= kSizeLimit)
        return Fail(error, reason, "BMP: width or height outside 1 to 32766");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return Fail(error, reason, "BMP: the bit count is not 1, 4, 8, 16, 24 or 32");
    const bool table = bitCount <= 8, rle = compression == kRle8 || compression == kRle4;
    if (!(compression == kRgb || (rle && table) || (compression == kBitFields && (bitCount == 16 || bitCount == 32))))
        return Fail(error, reason, "BMP: unknown compression, or one that does not fit the bit count");

    ImageHeader& h = header;
    h.width = width;
    h.height = height;
    h.dpiX = ppmX > 0 ? ppmX * kPpmToDpi : 0.0;
    h.dpiY = ppmY > 0 ? ppmY * kPpmToDpi : 0.0;
    h.compression = compression == kRle8        ? "RLE8"
                    : compression == kRle4      ? "RLE4"
                    : compression == kBitFields ? "bit fields"
                                                : "none";
    // The info header stops at 124 bytes for this reader; longer ones are skipped.
    const size_t afterHeader = kFileHeaderBytes + std::min<uint64_t>(headerSize, uint64_t{1} << 31);
    if (table) {
        if (colorsUsed < 0)
            return Fail(error, reason, "BMP: a negative colour count");
        const int count = colorsUsed == 0 ? 1 << bitCount : std::min(colorsUsed, 1 << bitCount);
        if (afterHeader > size || size - afterHeader < static_cast<size_t>(count) * 4)
            return Fail(error, reason, "BMP: the file ends inside the colour table");
        bool grey = true;
        for (int i = 0; i < count && grey; ++i) {
            const unsigned char* e = data + afterHeader + 4 * static_cast<size_t>(i);
            grey = e[0] == e[1] && e[1] == e[2];
        }
        h.mode = grey ? IM_GRAY : IM_INDEXED;
        h.paletteSize = grey ? 0 : count;
        h.colorModel = grey ? "grey" : "palette";
        h.bitsPerSample = bitCount;
        h.samplesPerPixel = 1;
    } else {
        // Masks: 5-5-5 and 8-8-8 unless bit fields give them, inside a header of 52
        // bytes and more (alpha from 56), or as 12 bytes after a 40-byte one.
        uint32_t red = bitCount == 16 ? 0x7C00 : 0xFF0000, alpha = 0;
        if (compression == kBitFields) {
            const size_t at = kFileHeaderBytes + kInfoHeaderBytes;
            if (size < at + 12)
                return Fail(error, reason, "BMP: the file ends inside its headers");
            red = bmp::Le32(data + at);
            if (headerSize >= 56 && size >= at + 16)
                alpha = bmp::Le32(data + at + 12);
        }
        h.mode = alpha ? IM_RGB | IM_ALPHA : IM_RGB;
        h.colorModel = alpha ? "RGBA" : "RGB";
        h.samplesPerPixel = alpha ? 4 : 3;
        h.bitsPerSample = bitCount == 24 ? 8 : MaskBits(red);
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
