#include "tools/ImageFiles.h"

#include "io/Convert.h"
#include "io/WritableMode.h"

#include <cstring>
#include <new>

namespace tool {

namespace {

// A GIF's transparent colour as alpha: the same indices and table, with an alpha
// plane of 0 where the index is the transparent one and 255 elsewhere. Null when the
// image has no transparent colour (or is not a palette image).
ImagePtr TransparencyAsAlpha(CImage const& image, int transparentIndex)
{
    if (transparentIndex < 0 || image.GetMode() != IM_INDEXED)
        return nullptr;
    ImagePtr withAlpha(new CImage(IM_INDEXED | IM_ALPHA, image.Width(), image.Height(), image.GetDpi()));
    withAlpha->SetLut(image.GetLut());
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* in = image.StoreRow(y);
        unsigned char* out = withAlpha->StoreRow(y);
        for (int x = 0; x < image.Width(); ++x) {
            out[2 * x] = in[x] == transparentIndex ? 0 : 255; // alpha first
            out[2 * x + 1] = in[x];
        }
    }
    return withAlpha;
}

std::string LoadFailureText(ImageFileStatus const& status)
{
    // Open failures keep the phrases of the error codes; the entry's own sentences
    // say what is wrong with the content.
    if (status.kind == ImageFileStatus::CannotOpen)
        return IOErrorText(status.code);
    return status.reason.empty() ? IOErrorText(status.code) : status.reason;
}

} // namespace

ImagePtr LoadInput(std::string const& path, LoadChoices const& choices, FileFailure& failure, CImageMetadata* metadata,
                   ImageFormat* format)
{
    try {
        CImageMetadata own;
        CImageMetadata& meta = metadata ? *metadata : own;
        ImageFileStatus status;
        ImageLoadOptions options;
        options.autoOrient = choices.autoOrient;
        options.minWidth = choices.minWidth;
        options.minHeight = choices.minHeight;
        ImagePtr image(CImageFile::Load(CString(path), &meta, status, options));
        if (format)
            *format = status.format;
        if (!image) {
            failure = {path, LoadFailureText(status)};
            return nullptr;
        }
        if (ImagePtr withAlpha = TransparencyAsAlpha(*image, meta.transparentIndex))
            image = std::move(withAlpha);
        CIO::IOError error = CIO::IOERR_NONE;
        ImagePtr converted(CConvert::Apply(*image, choices.flags, error)); // rows over threads
        if (error != CIO::IOERR_NONE) {
            failure = {path, IOErrorText(error)};
            return nullptr;
        }
        return converted ? std::move(converted) : std::move(image);
    } catch (...) {
        failure = {path, CurrentExceptionText()};
    }
    return nullptr;
}

bool SaveOutput(std::string const& path, CImage& image, CImageMetadata const* metadata, SaveChoices const& choices,
                FileFailure& failure)
{
    try {
        CWritableMode::Format writable;
        if (!CWritableMode::FormatForExtension(CString(path), writable)) {
            failure = {path, NoWriterText()};
            return false;
        }
        CIO::IOError error = CIO::IOERR_NONE;
        std::string reason;
        ImagePtr converted(CWritableMode::ToWritableMode(image, writable, choices.background, error, &reason));
        if (error != CIO::IOERR_NONE) {
            failure = {path, reason.empty() ? IOErrorText(error) : reason};
            return false;
        }
        ImageSaveOptions options;
        options.bmpRle = choices.rle;
        options.jpeg.quality = choices.quality ? choices.quality : 75;
        if (choices.quality)
            options.webp.quality = choices.quality;
        options.webp.lossless = choices.lossless;
        options.png.compressionLevel = choices.compression;
        ImageFileStatus status;
        if (!CImageFile::Save(CString(path), converted ? *converted : image, choices.strip ? nullptr : metadata, status,
                              options)) {
            failure = {path, status.kind == ImageFileStatus::CannotCreate && status.code != CIO::IOERR_CREATE_FAILED
                                 ? IOErrorText(status.code)
                                 : status.reason};
            return false;
        }
        return true;
    } catch (...) {
        failure = {path, CurrentExceptionText()};
    }
    return false;
}

bool SaveImageFile(std::string const& path, CImage& image, FileFailure& failure, bool rle, int quality,
                   std::string const& text)
{
    CImageMetadata metadata;
    metadata.comment = text;
    SaveChoices choices;
    choices.rle = rle;
    choices.quality = quality;
    return SaveOutput(path, image, text.empty() ? nullptr : &metadata, choices, failure);
}

std::string LowerExtension(std::string const& path)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool WritableExtension(std::string const& extension)
{
    return !extension.empty() && CImageFile::FormatForExtension(CString("x" + extension)) != ImageFormat::Unknown;
}

std::string WritableExtensionList()
{
    return CImageFile::WritableExtensions();
}

std::string NoWriterText()
{
    return "no writer for this extension (writable: " + WritableExtensionList() + ")";
}

} // namespace tool
