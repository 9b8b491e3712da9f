// The row sources and sinks of each format that has them (Rows.h).
#include "pipeline/Rows.h"

#include "image/Codec.h"
#include "image/codec_file.h"
#include "jpeg/JpegRowWriter.h"
#include "jpeg/JpegRows.h"
#include "png/PngEntry.h"
#include "png/PngRowWriter.h"
#include "png/PngRows.h"
#include "tiff/TiffEntry.h"
#include "tiff/TiffRowWriter.h"
#include "tiff/TiffRows.h"

namespace tessera {
namespace pipeline {

namespace {

// ---- JPEG ----

class JpegSource : public RowSource {
public:
    // Opens from the whole file held in memory. minWidth and minHeight go to the decoder as the
    // smallest size it may decode to, as ReducedDecode works them out; 0 and 0 ask for no
    // reduction. Only after a successful open are the shared width, height, mode and dpi copied
    // from the decoder; the metadata is filled during the open. Unlike the PNG and TIFF source, no
    // palette is set.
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
    // The decoder's error code stays here: the caller learns only whether the rows came. Each
    // pointer in out receives one row, count rows in all.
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
    // A setting that JpegSettings rejects fails the open just as a writer failure does; its reason
    // is dropped, so the settings are expected to have been checked before.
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
    // Writes out what is left of the JPEG stream and hands the encoded bytes over in out.
    bool Finish(std::vector<unsigned char>& out) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        return writer.Finish(out, error, nullptr);
    }

private:
    CJpegRowWriter writer;
};

// ---- PNG and TIFF: read from the file as the rows are asked for ----

template <typename Rows>
class FileRowsSource : public RowSource {
public:
    // With bytes the file is parsed from memory; with null it is opened at input.path and read as
    // rows are asked for. The palette is copied along with the sizes, so an indexed image keeps
    // its colours.
    bool Open(Input const& input, std::vector<unsigned char> const* bytes)
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        const bool opened = bytes ? rows.Open(bytes->data(), bytes->size(), error, &metadata, nullptr)
                                  : rows.OpenFile(CString(input.path), error, &metadata, nullptr);
        if (!opened)
            return false;
        width = rows.Width();
        height = rows.Height();
        mode = rows.Mode();
        dpi = rows.Dpi();
        lut = rows.Lut();
        return true;
    }
    bool Read(unsigned char* const* out, int count) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        return rows.Read(out, count, error, nullptr);
    }

private:
    Rows rows;
};

// PNG and TIFF: into memory, or with fd >= 0 straight into the output file (libtiff
// seeks back to write its directory, libspng writes in order), where a strip or a row
// at a time is all they hold.
template <typename Writer, typename Options>
class WriterSink : public RowSink {
public:
    // fd -1 makes the writer build the file in memory for Finish to return. An fd of 0 or more
    // sends the data straight to that file. The palette is passed on only for an indexed colour
    // model; any other mode ignores lut.
    bool Open(int fd, int width, int height, IMAGE_MODE mode, double dpi, CLut const& lut, Options const& options,
              CImageMetadata const& metadata)
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        if (ModeColorModel(mode) == IM_INDEXED)
            writer.SetLut(lut);
        return writer.OpenFile(fd, width, height, mode, dpi, options, &metadata, error, nullptr);
    }
    // Only a failure to create or write the output keeps its reason in writeFailure, so it can be
    // reported with the writer's own words. Other errors give just false.
    bool Write(const unsigned char* const* rows, int count) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        if (writer.Write(rows, count, error, &reason))
            return true;
        if (error == CImageError::IOERR_CREATE_FAILED)
            writeFailure = reason;
        return false;
    }
    bool Finish(std::vector<unsigned char>& out) override
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        if (writer.Finish(out, error, &reason))
            return true;
        if (error == CImageError::IOERR_CREATE_FAILED)
            writeFailure = reason;
        return false;
    }

private:
    Writer writer;
};

// Builds and opens a WriterSink in one step. On a failed open the sink is destroyed and null
// returned, so the caller never holds a half-open writer.
template <typename Writer, typename Options>
std::unique_ptr<RowSink> OpenFileWriter(int fd, int width, int height, IMAGE_MODE mode, double dpi, CLut const& lut,
                                        Options const& options, CImageMetadata const& metadata)
{
    auto sink = std::make_unique<WriterSink<Writer, Options>>();
    if (!sink->Open(fd, width, height, mode, dpi, lut, options, metadata))
        return nullptr;
    return sink;
}

// The settings' values for a codec entry (already checked).
SettingValues ValuesOf(CodecEntry const& codec, SaveSettings const& settings)
{
    // Turns the raw settings into values typed by the codec's declared save options.
    return SettingValues(codec.saveOptions, codec.saveOptionCount, settings);
}

} // namespace

// JPEG is read only from bytes in memory, so it gives null when bytes is null. PNG and TIFF take
// either bytes or the path. Any other format, and any failed open, gives null. The minimum size
// applies to JPEG alone.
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
    case ImageFormat::Png: {
        auto source = std::make_unique<FileRowsSource<CPngRows>>();
        return source->Open(input, bytes) ? std::move(source) : nullptr;
    }
    case ImageFormat::Tiff: {
        auto source = std::make_unique<FileRowsSource<CTiffRows>>();
        return source->Open(input, bytes) ? std::move(source) : nullptr;
    }
    default: break;
    }
    return nullptr;
}

// JPEG takes only the exact modes IM_GRAY and IM_RGB; anything else gives null before any writer
// is made. PNG and TIFF go to OpenFileRowSink with fd -1, so they are written into memory.
std::unique_ptr<RowSink> OpenRowSink(ImageFormat format, int width, int height, IMAGE_MODE mode, double dpi,
                                     CLut const& lut, SaveSettings const& settings, CImageMetadata const& metadata)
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
    case ImageFormat::Png:
    case ImageFormat::Tiff: return OpenFileRowSink(format, -1, width, height, mode, dpi, lut, settings, metadata);
    default: break;
    }
    return nullptr;
}

// True for exactly the two formats that OpenFileRowSink can open on a file descriptor.
bool RowSinkWritesFiles(ImageFormat format)
{
    return format == ImageFormat::Tiff || format == ImageFormat::Png;
}

// The settings are read through each codec's own option table, then through PngOptionsOf or
// TiffOptionsOf into that writer's options.
std::unique_ptr<RowSink> OpenFileRowSink(ImageFormat format, int fd, int width, int height, IMAGE_MODE mode, double dpi,
                                         CLut const& lut, SaveSettings const& settings, CImageMetadata const& metadata)
{
    switch (format) {
    case ImageFormat::Png:
        return OpenFileWriter<CPngRowWriter>(fd, width, height, mode, dpi, lut,
                                             PngOptionsOf(ValuesOf(PngCodec(), settings)), metadata);
    case ImageFormat::Tiff:
        return OpenFileWriter<CTiffRowWriter>(fd, width, height, mode, dpi, lut,
                                              TiffOptionsOf(ValuesOf(TiffCodec(), settings)), metadata);
    default: return nullptr;
    }
}

} // namespace pipeline
} // namespace tessera
