// CJpegRows: a JPEG file decoded a few rows at a time, for a caller that consumes rows
// as they come (a reduction that never holds the whole image) instead of a CImage.
#pragma once

#include "image/ImageError.h"
#include "image/Metadata.h"
#include "image/Mode.h"
#include "jpeg/JpegIO.h"
#include "platform/Export.h"

#include <cstddef>
#include <memory>
#include <string>

class TESSERA_EXPORT CJpegRows {
public:
    CJpegRows();
    ~CJpegRows();
    CJpegRows(CJpegRows const&) = delete;
    CJpegRows& operator=(CJpegRows const&) = delete;

    // Reads the headers of a JPEG file held in memory and starts decoding it, reduced
    // as the options ask (JpegReadOptions). The bytes must stay in place until the last
    // Read. The checks and refusals are those of CJpegIO::Decode (pixel limit, working
    // memory, scans), with its error codes and sentences; metadata, when not null,
    // receives the same blocks. False on failure.
    bool Open(const unsigned char* data, size_t size, JpegReadOptions const& options, CImageError::IOError& error,
              CImageMetadata* metadata, std::string* reason);

    // The decoded image's size (after the reduction), mode (IM_GRAY or IM_RGB, rows
    // laid out as a CImage stores them) and resolution in dots per inch (0: unknown).
    int Width() const;
    int Height() const;
    IMAGE_MODE Mode() const;
    double Dpi() const;
    // Rows read so far.
    int RowsRead() const;

    // Decodes the next count rows into rows[0] .. rows[count - 1], Width() pixels
    // each; count at most Height() - RowsRead(). False with error and reason set when
    // the data is damaged (the decoder stops there). The read that hands out the last
    // row also reads what follows the scans, so a file CJpegIO::Decode refuses there
    // fails that read.
    bool Read(unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason);

private:
    struct State;
    std::unique_ptr<State> state;
};
