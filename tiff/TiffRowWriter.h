// CTiffRowWriter: a one-page TIFF file written a few rows at a time, for a caller that
// makes its rows in order and encodes each strip as it fills, instead of encoding the
// whole image at the end. The bytes are CTiffIO::Encode's for the same pixels, options
// and metadata: both drive one page writer (tiff/tiff_codec.h). Memory: one strip of
// about 256 KiB and the compressed file as it grows.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "image/Mode.h"
#include "platform/Export.h"
#include "tiff/TiffIO.h"

#include <memory>
#include <string>
#include <vector>

class TESSERA_EXPORT CTiffRowWriter {
public:
    CTiffRowWriter();
    ~CTiffRowWriter();
    CTiffRowWriter(CTiffRowWriter const&) = delete;
    CTiffRowWriter& operator=(CTiffRowWriter const&) = delete;

    // The colour table of an IM_INDEXED image, as CImage::SetLut; call before Open.
    void SetLut(CLut const& lut);
    // Starts a file of width x height pixels of a mode CTiffIO::Encode takes at dpi
    // dots per inch (0: unknown), with the page's tags and metadata as CTiffIO::Encode
    // writes them (its refusals, codes and sentences). The metadata is not kept after
    // Open.
    bool Open(int width, int height, IMAGE_MODE mode, double dpi, TiffWriteOptions const& options,
              CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
    // The same written into an empty file open for reading and writing (a descriptor
    // the caller keeps and closes), for a file too large to hold in memory: the same
    // bytes, and Finish then leaves out empty. A failed write gives IOERR_CREATE_FAILED
    // and the operating system's reason ("disk full").
    bool OpenFile(int fd, int width, int height, IMAGE_MODE mode, double dpi, TiffWriteOptions const& options,
                  CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
    // Rows handed over so far.
    int RowsWritten() const;
    // Encodes the next count rows, top-down, each laid out as a CImage stores them;
    // false (the writer stops) when more rows are given than the image has or memory
    // runs out.
    bool Write(const unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason);
    // Ends the file once every row is written and puts its bytes in out; false when
    // rows are missing or memory runs out. The writer is closed either way.
    bool Finish(std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);

private:
    struct State;
    std::unique_ptr<State> state;
    std::unique_ptr<CLut> lut; // from SetLut, for the next Open
};
