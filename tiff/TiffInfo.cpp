// CTiffIO::ReadHeader: a TIFF file's first page as its directory tags describe it,
// and the number of pages, through libtiff; no strip or tile is read.
//
// The mode is the one the decoder gives (see TiffIO.cpp): whole 8- and 16-bit grey and
// RGB, 8-bit palette, each with alpha when the first extra sample is alpha; 1-, 2- and
// 4-bit grey and palette as IM_RGB; what only the RGBA renderer reads as IM_RGB, with
// alpha when the first extra sample is alpha. Metadata as the decoder reads it: the
// ICCProfile and XMLPacket sizes, ImageDescription as the comment, and the EXIF block
// made of the EXIF IFD and the page's own EXIF fields (tiff_exif.h).
#include "tiff/TiffIO.h"
#include "tiff/tiff_exif.h"
#include "tiff/tiff_memory.h"

#include "image/ImageHeader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

namespace {

// No single libtiff allocation beyond 64 MiB: a header reader needs the directory
// entries and the tag values, never a strip.
const tmsize_t kMaxSingleAlloc = tmsize_t(64) << 20;

const char* CompressionName(uint16_t c)
{
    switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTRLE: return "CCITT RLE";
    case COMPRESSION_CCITTFAX3: return "CCITT G3";
    case COMPRESSION_CCITTFAX4: return "CCITT G4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_OJPEG: return "old JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_LZMA: return "LZMA";
    case COMPRESSION_ZSTD: return "Zstandard";
    case COMPRESSION_WEBP: return "WebP";
    default: return "other";
    }
}

const char* PhotometricName(uint16_t p)
{
    switch (p) {
    case PHOTOMETRIC_MINISWHITE: return "grey (min-is-white)";
    case PHOTOMETRIC_MINISBLACK: return "grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE Lab";
    default: return "other";
    }
}

// Fills the header from the current page; false when the page lacks a size.
bool ReadPage(TIFF* tif, ImageHeader& h)
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool alphaKind = extraCount > 0 && extraKinds &&
                           (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);

    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.bitsPerSample = bits;
    h.samplesPerPixel = spp;
    h.colorModel = PhotometricName(photometric);
    if (alphaKind)
        h.colorModel += "+alpha";
    h.compression = CompressionName(compression);

    const bool wholeBytes = (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    int colour = 0;
    IMAGE_MODE model = IM_RGB;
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
    if (colour > 0 && spp >= colour)
        h.mode = alphaKind && spp > colour ? model | IM_ALPHA : model;
    else if ((bits == 1 || bits == 2 || bits == 4) && spp == 1 && (grey || photometric == PHOTOMETRIC_PALETTE))
        h.mode = IM_RGB;
    else
        h.mode = alphaKind ? IM_RGB | IM_ALPHA : IM_RGB;
    if (photometric == PHOTOMETRIC_PALETTE && bits <= 16)
        h.paletteSize = 1 << bits;

    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double perUnit = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && x > 0 && std::isfinite(x))
        h.dpiX = x * perUnit;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && y > 0 && std::isfinite(y))
        h.dpiY = y * perUnit;

    uint32_t count = 0;
    void* data = nullptr;
    const char* description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data)
        h.iccSize = count;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data)
        h.xmpSize = count;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
        h.comment.assign(description, strnlen(description, ImageHeader::kMaxComment));
    return true;
}

} // namespace

bool CTiffIO::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                         std::string* reason)
{
    header = ImageHeader();
    tiff_memory::MemoryStream input;
    input.data = data;
    input.dataSize = size;
    const char* refusal = nullptr;
    try {
        tiff_memory::TiffPtr tif = tiff_memory::Open(input, "rm", kMaxSingleAlloc);
        if (!tif) {
            refusal = "TIFF: the header or first directory is damaged";
        } else if (!ReadPage(tif.get(), header)) {
            refusal = "TIFF: the first page has no valid width and height";
        } else {
            header.frameCount = std::max<int>(1, static_cast<int>(TIFFNumberOfDirectories(tif.get())));
            // Last: reading the EXIF IFD leaves the handle on it.
            tiff_exif::ReadExif(tif.get(), header.exif);
            header.exifSize = header.exif.size();
        }
    } catch (std::bad_alloc const&) {
        header = ImageHeader();
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "TIFF: out of memory";
        return false;
    }
    if (refusal) {
        header = ImageHeader();
        error = CImageError::IOERR_BAD_FORMAT;
        if (reason)
            *reason = input.failed && input.message[0] ? std::string(refusal) + " (" + input.message + ")" : refusal;
        return false;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
