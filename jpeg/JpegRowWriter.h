// CJpegRowWriter: a JPEG file written a few rows at a time, for a caller that makes
// its rows in order (a streamed reduction) and encodes each band as it is done,
// instead of encoding the whole image at the end. The bytes are CJpegIO::Encode's
// for the same pixels, options and metadata: both share one set-up of libjpeg.
#pragma once

#include "image/ImageError.h"
#include "image/Metadata.h"
#include "image/Mode.h"
#include "jpeg/JpegIO.h"
#include "platform/Export.h"

#include <memory>
#include <string>
#include <vector>

class TESSERA_EXPORT CJpegRowWriter {
public:
    CJpegRowWriter();
    ~CJpegRowWriter();
    CJpegRowWriter(CJpegRowWriter const&) = delete;
    CJpegRowWriter& operator=(CJpegRowWriter const&) = delete;

    // Starts a file of width x height pixels of mode IM_GRAY or IM_RGB at dpi dots per
    // inch (0: unknown) and writes its headers and the metadata, as CJpegIO::Encode
    // does (its refusals, codes and sentences: IOERR_UNSUPPORTED_MODE for a mode, a
    // size or a block the file cannot hold). The metadata is not kept after Open.
    bool Open(int width, int height, IMAGE_MODE mode, double dpi, JpegWriteOptions const& options,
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
};
