// The row sources and sinks of each format that has them (Rows.h).
#include "pipeline/Rows.h"

#include "image/codec_file.h"
#include "jpeg/JpegRowWriter.h"
#include "jpeg/JpegRows.h"

namespace tessera {
namespace pipeline {

namespace {

// ---- JPEG ----

class JpegSource : public RowSource {
public:
    bool Open(std::vector<unsigned char> const& bytes, int minWidth, int minHeight)
    {
        JpegReadOptions options;
        options.minWidth = minWidth;
        options.minHeight = minHeight;
        CImageError::IOError error = CImageError::IOERR_NONE;
        if (!rows.Open(bytes.data(), bytes.size(), options, error, &metadata, nullptr))
            return false;
        width = rows.Width();
        height = rows.Height();
        mode = rows.Mode();
        dpi = rows.Dpi();
        return true;
    }
    bool Read(unsigned char* const* out, int count) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        return rows.Read(out, count, error, nullptr);
    }

private:
    CJpegRows rows;
};

class JpegSink : public RowSink {
public:
    bool Open(int width, int height, IMAGE_MODE mode, double dpi, SaveSettings const& settings,
              CImageMetadata const& metadata)
    {
        JpegWriteOptions options;
        std::string reason;
        CImageError::IOError error = CImageError::IOERR_NONE;
        return JpegSettings(settings, options, reason) &&
               writer.Open(width, height, mode, dpi, options, &metadata, error, nullptr);
    }
    bool Write(const unsigned char* const* rows, int count) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        return writer.Write(rows, count, error, nullptr);
    }
    bool Finish(std::vector<unsigned char>& out) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        return writer.Finish(out, error, nullptr);
    }

private:
    CJpegRowWriter writer;
};

} // namespace

std::unique_ptr<RowSource> OpenRowSource(ImageFormat format, Input const& input,
                                         std::vector<unsigned char> const* bytes, int minWidth, int minHeight)
{
    switch (format) {
    case ImageFormat::Jpeg: {
        if (!bytes)
            return nullptr;
        auto source = std::make_unique<JpegSource>();
        if (!source->Open(*bytes, minWidth, minHeight))
            return nullptr;
        return source;
    }
    default: break;
    }
    (void)input;
    return nullptr;
}

std::unique_ptr<RowSink> OpenRowSink(ImageFormat format, int width, int height, IMAGE_MODE mode, double dpi,
                                     CLut const&, SaveSettings const& settings, CImageMetadata const& metadata)
{
    switch (format) {
    case ImageFormat::Jpeg: {
        if (mode != IM_GRAY && mode != IM_RGB)
            return nullptr;
        auto sink = std::make_unique<JpegSink>();
        if (!sink->Open(width, height, mode, dpi, settings, metadata))
            return nullptr;
        return sink;
    }
    default: break;
    }
    return nullptr;
}

} // namespace pipeline
} // namespace tessera
