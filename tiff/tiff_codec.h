// The pieces of the TIFF codec that CTiffIO and the row reader and writer share
// (internal to the TIFF library): how a page's samples become store rows, the checks a
// page passes before anything image-sized is allocated, and the page writer that
// CTiffIO::Encode and CTiffRowWriter both drive, strip by strip, so a file written by
// rows is byte for byte the file written whole.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "tiff/TiffIO.h"
#include "tiff/tiff_exif.h"
#include "tiff/tiff_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

namespace tiff_codec {

using tiff_memory::MemoryStream;
using tiff_memory::TiffPtr;

// No single libtiff allocation above this many bytes.
extern const tmsize_t kMaxSingleAlloc;
// Scratch beyond the image: at most the larger of this and twice the image's size.
extern const uint64_t kScratchFloor;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const bool kHostBigEndian = true;
#else
const bool kHostBigEndian = false;
#endif

// How the samples of one pixel in the file map onto the image's channels.
struct Layout {
    IMAGE_MODE mode;
    int bytes;       // 1 or 2 per sample
    int fileSamples; // samples per pixel in the file
    int channels;    // image channels (alpha first)
    int source[4];   // file sample index of each image channel
    bool invert;     // min-is-white: colour samples are inverted
    bool associated; // alpha is premultiplied in the file
    bool separate;   // PLANARCONFIG_SEPARATE
};

// The page's strips or tiles, checked against the image and the file.
struct Blocks {
    bool tiled;
    uint32_t width;      // pixels of one block row (the image width for strips)
    uint32_t height;     // rows of one block (clamped to the image for strips)
    int planes;          // block planes: the samples per pixel when planar, else 1
    uint64_t rowBytes;   // bytes of one decoded block row of one plane
    uint64_t blockBytes; // bytes of one decoded tile (tiles only)
};

// 1-, 2- and 4-bit grey or palette samples expanded to 8-bit RGB: rgb holds three
// bytes for each of the 2^bits values, byteRgb the RGB of every pixel one packed byte
// holds (8 / bits pixels, first pixel in the high bits), for each byte value.
struct Expansion {
    int bits = 0;
    unsigned char rgb[16 * 3];
    unsigned char byteRgb[256][8 * 3];

    void Build()
    {
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (unsigned b = 0; b < 256; ++b)
            for (int k = 0; k < perByte; ++k)
                std::memcpy(byteRgb[b] + 3 * k, rgb + 3 * ((b >> (8 - bits * (k + 1))) & mask), 3);
    }
};

// How the current page is read: its size, blocks and resolution, and whether its
// samples map one for one onto the image's channels (Samples), are packed 1/2/4-bit
// samples expanded to RGB (Expanded), or go through libtiff's RGBA renderer (Rendered).
struct PageReading {
    enum Kind { Samples, Expanded, Rendered };
    uint32_t width = 0, height = 0;
    double dpi = 0;
    Blocks B{};
    Kind kind = Samples;
    IMAGE_MODE mode = IM_GRAY;
    Layout L{};         // Samples
    CLut lut;           // Samples of a palette image
    Expansion E;        // Expanded
    bool alpha = false; // Rendered
};

// Records why a file was refused (TiffLoadRefusal); always false.
bool Refuse(const char* reason);
// The page's fields and the checks before anything image-sized is allocated; false
// with the refusal recorded. cutAllowed: only the first strip or tile must lie inside
// the file (the others fail when read).
bool DescribePage(TIFF* tif, uint64_t fileBytes, bool cutAllowed, PageReading& page);
// One decoded file row to store layout: sample for sample (sample: the plane of a
// planar row, -1 for contiguous), in place for rows decoded straight into the store,
// or expanded from packed samples.
void ScatterRow(Layout const& L, const unsigned char* in, size_t count, int sample, unsigned char* out);
void FixRowInPlace(Layout const& L, unsigned char* row, size_t count);
void ExpandRow(Expansion const& E, const unsigned char* in, size_t count, unsigned char* out);
void Unpremultiply(unsigned char* row, size_t count, int channels, int bytes);
// The page's metadata tags; leaves the handle on the EXIF IFD when there is one. May
// throw std::bad_alloc.
void ReadMetadata(TIFF* tif, CImageMetadata& metadata);
// The sentences of a refusal and of a file that cannot be read.
std::string RefusalSentence(std::string const& why, const char* message);
std::string FileSentence(CImageError::IOError error);
TiffPtr OpenStream(MemoryStream& stream, const char* mode);

// Whether CTiffIO::Encode takes that mode and size; false with error and reason set.
bool CheckWritable(IMAGE_MODE mode, int width, int height, CImageError::IOError& error, std::string* reason);

// What a page holds besides its pixels.
struct PageExtras {
    TiffWriteOptions::Compression compression = TiffWriteOptions::COMPRESS_DEFLATE;
    bool predictor = true;
    const char* description = nullptr; // ImageDescription, when not null and not empty
    CImageMetadata const* metadata = nullptr;
};

// One page written into a stream from store rows given top-down: strips of about
// 256 KiB, each compressed and written as soon as it is full.
class PageWriter {
public:
    bool Begin(MemoryStream& output, uint32_t width, uint32_t height, IMAGE_MODE mode, double dpi, CLut const& lut,
               PageExtras const& extras);
    bool Row(const unsigned char* stored);
    // The directory, the EXIF IFD and its pointer, once every row is in.
    bool End();

private:
    MemoryStream* stream = nullptr;
    TiffPtr tif;
    std::unique_ptr<tiff_exif::ExifWriter> exif;
    bool alpha = false;
    int colour = 1, bytes = 1, width = 0, height = 0;
    long rowBytes = 0; // one file row
    uint32_t rowsPerStrip = 1;
    std::vector<unsigned char> strip;
    int rowsInStrip = 0, rowsDone = 0;
    uint32_t stripIndex = 0;
};

} // namespace tiff_codec
