// CPngRows: a PNG file decoded a few rows at a time, for a caller that consumes rows
// as they come (a reduction that never holds the whole image) instead of a CImage.
// It keeps libspng's context, one file row and, for a file on disk, the open file:
// the image itself is never in memory.
//
// Interlaced (Adam7) files are refused by Open: their passes complete a row only with
// the last pass, so rows cannot be handed out before the whole image is decoded. Open
// then returns false with IOERR_UNSUPPORTED_MODE, the reason "PNG: interlaced files are
// not read by rows", and Interlaced() true; the caller loads the file whole
// (CPngIO::Decode or Load).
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

class TESSERA_EXPORT CPngRows {
public:
    CPngRows();
    ~CPngRows();
    CPngRows(CPngRows const&) = delete;
    CPngRows& operator=(CPngRows const&) = delete;

    // Reads the chunks of a PNG file held in memory up to its image data and starts
    // decoding it. The bytes must stay in place until the last Read. The checks and
    // refusals are those of CPngIO::Decode (pixel limit, chunk limits, CRC), with its
    // error codes and sentences. metadata, when not null, receives what
    // CPngIO::Decode gives from the chunks before the image data (iCCP, eXIf, the texts
    // there, the APNG frame count); texts placed after the image data are not seen.
    // False on failure.
    bool Open(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
              std::string* reason);
    // The same, reading the file as the rows are asked for. A file that cannot be
    // opened gives the code and sentence of CPngIO::Load; the file is not limited in
    // size, as only a row of it is held.
    bool OpenFile(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason);

    // The image's size, mode (the one CPngIO::Decode gives, rows laid out as a CImage
    // stores them: alpha first, 16-bit samples low byte first) and resolution in dots
    // per inch (0: unknown).
    int Width() const;
    int Height() const;
    IMAGE_MODE Mode() const;
    double Dpi() const;
    // The colour table of a palette image (IM_INDEXED), as CPngIO::Decode sets it.
    CLut Lut() const;
    // Whether the last Open refused the file for being interlaced.
    bool Interlaced() const;
    // Rows read so far.
    int RowsRead() const;

    // Decodes the next count rows into rows[0] .. rows[count - 1], Width() pixels
    // each; count at most Height() - RowsRead(). False with error and reason set when
    // the data is damaged or ends early (the decoder stops there). The read that hands
    // out the last row also reads the chunks after the image data, so a file
    // CPngIO::Decode refuses there fails that read.
    bool Read(unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason);

private:
    struct State;
    std::unique_ptr<State> state;
    bool interlaced = false;
    bool Start(CImageError::IOError& error, CImageMetadata* metadata, std::string* reason);
};
