// Rows that stream through a job (internal): a decoder that hands out rows in order
// (RowSource) and an encoder that takes them (RowSink), one of each per format that
// has them. A job whose stages need only a window of rows (a copy into another
// format, a resize) runs source -> stage -> sink without the whole image in memory;
// the bytes are those of the whole-image path.
#pragma once

#include "image/Image.h"
#include "image/Metadata.h"
#include "io/ImageFormat.h"
#include "pipeline/pipeline_internal.h"

#include <memory>
#include <string>
#include <vector>

namespace tessera {
namespace pipeline {

class RowSource {
public:
    virtual ~RowSource() = default;
    // Fills rows[0] .. rows[count - 1] with the next rows, laid out as a CImage
    // stores them; false when the data is damaged or cut (the caller then takes the
    // whole-image path, which says why or keeps the rows that arrived).
    virtual bool Read(unsigned char* const* rows, int count) = 0;

    int width = 0;
    int height = 0;
    IMAGE_MODE mode = IM_RGB;
    double dpi = 0.0;
    CLut lut; // palette images
    CImageMetadata metadata;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool Write(const unsigned char* const* rows, int count) = 0;
    // The whole file once every row is written (nothing for a sink that writes into
    // a file itself).
    virtual bool Finish(std::vector<unsigned char>& out) = 0;
    // Why Write or Finish failed, when the output file did ("disk full"); empty for a
    // failure the whole-image path should meet and tell itself.
    std::string writeFailure;
};

// The rows of the input in this format: a file read as it goes where the codec can
// (bytes, when not null, hold the file already). minWidth x minHeight allows a reduced
// decode. Null when the format or the file's kind of samples has no row decoder.
std::unique_ptr<RowSource> OpenRowSource(ImageFormat format, Input const& input,
                                         std::vector<unsigned char> const* bytes, int minWidth, int minHeight);

// An encoder of rows for the format, opened for an image of this size and mode with
// the settings (already checked) and the metadata it keeps. Null when the format has
// no row encoder or it cannot take this image as it is.
std::unique_ptr<RowSink> OpenRowSink(ImageFormat format, int width, int height, IMAGE_MODE mode, double dpi,
                                     CLut const& lut, SaveSettings const& settings, CImageMetadata const& metadata);
// Whether the format's row encoder can write into a file as it goes (fd), for outputs
// too large to hold in memory; OpenFileRowSink then takes the file's descriptor (-1:
// into memory, as OpenRowSink).
bool RowSinkWritesFiles(ImageFormat format);
std::unique_ptr<RowSink> OpenFileRowSink(ImageFormat format, int fd, int width, int height, IMAGE_MODE mode, double dpi,
                                         CLut const& lut, SaveSettings const& settings, CImageMetadata const& metadata);

} // namespace pipeline
} // namespace tessera
