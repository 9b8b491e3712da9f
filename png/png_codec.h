// The pieces of the PNG codec that CPngIO and the row reader and writer share
// (internal to the PNG library): the decoder's set-up and row conversion, metadata
// mapping, and one encoder that takes store rows one at a time. CPngIO::Encode and
// CPngRowWriter both drive RowEncoder, so a file written by rows is byte for byte the
// file written whole.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "png/PngIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spng.h>

namespace png_codec {

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Where a failure goes: the interface's code and, when asked for, one sentence.
struct Failure {
    CImageError::IOError& error;
    std::string* reason;

    void Set(CImageError::IOError code, std::string const& text) const;
    // A libspng error code: its own sentence, out of memory kept apart.
    void Library(int code) const;
};

// ---- decoding ----

// How one decoded row (libspng's SPNG_FMT_PNG: the file's sample layout, packed low
// depths, 16-bit in host order) becomes one store row.
struct RowLayout {
    spng_ihdr ihdr{};
    bool colourKey = false; // grey or RGB tRNS
    spng_trns trns{};
    int paletteAlphaCount = -1; // palette with tRNS: entries with an alpha
};

// The decoder's limits (pixel limit per side, chunk sizes, CRC errors refused); a
// libspng error code. Called before the source is set.
int ConfigureDecoder(spng_ctx* ctx);
// Reads IHDR, PLTE and tRNS once the source is set: the layout, the palette (for a
// palette image), the pixel limit checked. False with fail set.
bool ReadHeaders(spng_ctx* ctx, RowLayout& layout, CLut& lut, Failure const& fail);
IMAGE_MODE ModeOf(RowLayout const& layout);
// Whether libspng's SPNG_FMT_PNG rows are already store rows.
bool StoreTakesRowsAsDecoded(RowLayout const& layout);
void ConvertRow(RowLayout const& layout, const unsigned char* in, unsigned char* out);
// pHYs in dots per inch, 0 when unknown.
double DpiOf(spng_ctx* ctx);
// The metadata of the chunks read so far; a libspng error code.
int TakeMetadata(spng_ctx* ctx, CImageMetadata& metadata);
// The frame count of an animated PNG's acTL, 1 for a still image: of a file held in
// memory, or of an open file (read from its start, left where it was).
int AnimationFrameCount(const unsigned char* data, size_t size);
int AnimationFrameCount(std::FILE* file);

// ---- encoding ----

// What the encoder writes: the header and, for a palette image, PLTE and tRNS.
struct EncodeTarget {
    spng_ihdr ihdr{};
    bool direct = false; // store rows are the PNG rows (8-bit grey and RGB)
    int channels = 1;    // samples per pixel in the store
    spng_plte plte{};
    spng_trns trns{};
    bool hasTrns = false;
};

// The header for an image of that mode and size (the palette's entries and depth are
// the caller's); false for a mode PNG does not hold.
bool ChooseTarget(IMAGE_MODE mode, int width, int height, EncodeTarget& t);
// Bits per index: the fewest that address every palette entry.
uint8_t IndexDepth(uint32_t entries);

// Texts the encoder keeps alive until the file is encoded.
struct TextStore {
    std::vector<spng_text> chunks;
    std::string xmp, comment, exifRaw;
};

// One PNG file encoded from store rows given top-down, one at a time.
class RowEncoder {
public:
    // Writes the chunks before the image data. The metadata is copied. False with
    // fail set.
    // With fd >= 0 the file goes into that descriptor as libspng makes it (End then
    // gives no bytes): the same bytes, never the whole file in memory.
    bool Begin(EncodeTarget const& target, double dpi, PngWriteOptions const& options, CImageMetadata const* metadata,
               Failure const& fail, int fd = -1);
    // Encodes one store row; libspng's code: 0, SPNG_EOI after the last row, else an
    // error (the encoder stops).
    int Row(const unsigned char* stored);
    // Why a write into the file failed (an errno), 0 when none did.
    int WriteErrno() const { return writeErrno; }
    // The file's bytes once every row is in (the last Row gave SPNG_EOI).
    bool End(std::vector<unsigned char>& out, Failure const& fail);

private:
    Context ctx;
    EncodeTarget t;
    bool ourFilterChoice = false;
    size_t rowBytes = 0;
    unsigned bytesPerPixel = 1;
    // The PNG row being encoded and the one above it (the filters look up); the row
    // above the first is zero.
    std::vector<unsigned char> rows;
    std::vector<unsigned char> zeroRow;
    const unsigned char* previous = nullptr;
    uint32_t y = 0;
    CImageMetadata kept;
    TextStore texts;
    int fd = -1;
    int writeErrno = 0; // why a write into fd failed

    static int WriteToFile(spng_ctx*, void* user, void* data, size_t length);
};

} // namespace png_codec
