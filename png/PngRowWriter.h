// CPngRowWriter: a PNG file written a few rows at a time, for a caller that makes its
// rows in order (a streamed reduction) and encodes each as it is done, instead of
// encoding the whole image at the end. The bytes are CPngIO::Encode's for the same
// pixels, options and metadata: both drive one encoder (png/png_codec.h), which
// chooses each row's filter from that row and the one above it only.
//
// A palette image takes its colour table from SetLut before Open. IM_INDEXED | IM_ALPHA
// is refused (IOERR_UNSUPPORTED_MODE): its tRNS, written before the image data, holds
// the alpha of each index as the pixels give it, which is known only once every row
// is seen; such an image is encoded whole.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "image/Mode.h"
#include "platform/Export.h"
#include "png/PngIO.h"

#include <memory>
#include <string>
#include <vector>

class TESSERA_EXPORT CPngRowWriter {
public:
    CPngRowWriter();
    ~CPngRowWriter();
    CPngRowWriter(CPngRowWriter const&) = delete;
    CPngRowWriter& operator=(CPngRowWriter const&) = delete;

    // The colour table of an IM_INDEXED image, as CImage::SetLut; call before Open.
    // Its entries (at least one) are written as PLTE, at the depth CPngIO::Encode
    // chooses for them; a pixel whose index lies beyond them fails Write.
    void SetLut(CLut const& lut);
    // Starts a file of width x height pixels of a mode CPngIO::Encode takes (but
    // IM_INDEXED | IM_ALPHA) at dpi dots per inch (0: unknown) and writes the chunks
    // before the image data, metadata included, as CPngIO::Encode does (its refusals,
    // codes and sentences). The metadata is copied.
    bool Open(int width, int height, IMAGE_MODE mode, double dpi, PngWriteOptions const& options,
              CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
    // The same written into a file open for writing at its start (a descriptor the
    // caller keeps and closes) as it is made: the same bytes, and Finish then leaves
    // out empty. A failed write gives IOERR_CREATE_FAILED and the operating system's
    // reason ("disk full").
    bool OpenFile(int fd, int width, int height, IMAGE_MODE mode, double dpi, PngWriteOptions const& options,
                  CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
    // Rows handed over so far.
    int RowsWritten() const;
    // Encodes the next count rows, top-down, each laid out as a CImage stores them;
    // false (the writer stops) when more rows are given than the image has, an index
    // lies beyond the palette or memory runs out.
    bool Write(const unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason);
    // Ends the file once every row is written and puts its bytes in out; false when
    // rows are missing or memory runs out. The writer is closed either way.
    bool Finish(std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);

private:
    struct State;
    std::unique_ptr<State> state;
    std::unique_ptr<CLut> lut; // from SetLut, for the next Open
};
