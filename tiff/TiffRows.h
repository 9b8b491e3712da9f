// CTiffRows: the first page of a TIFF file decoded a few rows at a time, for a caller
// that consumes rows as they come instead of a CImage. Contiguous strips are read a
// scanline at a time (TIFFReadScanline: libtiff holds one strip's compressed bytes);
// tiles and planar strips a band at a time, one row of tiles or one strip tall, kept
// here in store layout. The image itself is never in memory.
//
// Read by rows: every page CTiffIO::Decode reads sample for sample (8/16-bit grey,
// min-is-white included, RGB, 8-bit palette, with alpha, associated alpha made
// straight, extra samples dropped; contiguous or planar) and the 1/2/4-bit grey and
// palette pages it expands to RGB (bilevel files included), with the same modes and
// rows. Refused by Open, with IOERR_UNSUPPORTED_MODE and ReadWhole() true, for the
// caller to load the file whole with CTiffIO: pages that go through libtiff's RGBA
// renderer (CMYK, YCbCr, Lab, alpha below 8 bits...; the renderer may turn a page over
// as a whole), and tiles or planar strips whose band would exceed 64 MiB.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "image/Mode.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <memory>
#include <string>

class TESSERA_EXPORT CTiffRows {
public:
    CTiffRows();
    ~CTiffRows();
    CTiffRows(CTiffRows const&) = delete;
    CTiffRows& operator=(CTiffRows const&) = delete;

    // Reads the first page's tags of a TIFF file held in memory. The bytes must stay in
    // place until the last Read. The checks are those of CTiffIO::Decode (pixel limit,
    // geometry, plausible data size), with its codes and sentences; a strip or tile
    // beyond the end of the file (a cut file) fails the Read that reaches it, after the
    // rows above it. metadata, when not null, receives what CTiffIO::Decode gives (ICC,
    // XMP, comment, EXIF). False on failure.
    bool Open(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
              std::string* reason);
    // The same, reading the file through libtiff as the rows are asked for. A file that
    // cannot be opened gives the code and sentence of CTiffIO::Load; the file is not
    // limited in size.
    bool OpenFile(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason);

    // The image's size, mode (CTiffIO::Decode's, rows laid out as a CImage stores them)
    // and resolution in dots per inch (0: unknown).
    int Width() const;
    int Height() const;
    IMAGE_MODE Mode() const;
    double Dpi() const;
    // The colour table of an IM_INDEXED page, as CTiffIO::Decode sets it.
    CLut Lut() const;
    // Whether the last Open refused a page that is read whole only.
    bool ReadWhole() const;
    // Rows read so far.
    int RowsRead() const;

    // Decodes the next count rows into rows[0] .. rows[count - 1], Width() pixels
    // each; count at most Height() - RowsRead(). False with error and reason set when
    // a strip or tile is damaged or missing (the reader stops there).
    bool Read(unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason);

private:
    struct State;
    std::unique_ptr<State> state;
    bool readWhole = false;
    bool Start(uint64_t fileBytes, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason);
};
