#include "tools/ImageFiles.h"

#include "io/Convert.h"
#include "io/WritableMode.h"
#include "pipeline/ImageData.h"
#include "platform/File.h"
#include "tools/Inputs.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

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
    // The entry's sentence says why: the operating system's reason for an open or read
    // failure, the format that is not supported, or the reader's reason for a refusal.
    return status.reason.empty() ? IOErrorText(status.code) : status.reason;
}

CImage* LoadStandardInput(CImageMetadata& meta, ImageFileStatus& status, ImageLoadOptions const& options,
                          std::string& reason)
{
    std::vector<unsigned char> bytes;
    if (!ReadStandardInput(bytes, StandardInputLimitBytes(), reason))
        return nullptr;
    CImage* image = CImageFile::Decode(bytes.data(), bytes.size(), &meta, status, options);
    if (!image)
        reason = LoadFailureText(status);
    return image;
}

} // namespace

std::string PartialImageText(CImageMetadata::PartialRows const& partial)
{
    return "image data ends early: " + std::to_string(partial.rowsDecoded) + " of " +
           std::to_string(partial.rowsDeclared) + " rows";
}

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
        const bool stream = path == kStandardStream;
        std::string reason;
        ImagePtr image(stream ? LoadStandardInput(meta, status, options, reason)
                              : CImageFile::Load(CString(path), &meta, status, options));
        if (format)
            *format = status.format;
        if (!image) {
            std::error_code ec;
            if (stream)
                failure = {kStandardInputName, reason};
            else if (std::filesystem::is_directory(path, ec))
                failure = {path, FolderFailureText(path, RecursiveInputs())};
            else
                failure = {path, LoadFailureText(status)};
            return nullptr;
        }
        if (status.IsPartial()) {
            const std::string subject = stream ? std::string(kStandardInputName) : path;
            if (choices.strict) {
                failure = {subject, PartialImageText(status.partial)};
                return nullptr;
            }
            Notice(subject, PartialImageText(status.partial));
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

tessera::Output OutputFor(std::string const& path, SaveChoices const& choices)
{
    const bool stream = path == kStandardStream;
    tessera::Output output = stream ? tessera::Output::ToBytes(choices.streamExtension) : tessera::Output::ToPath(path);
    output.settings = choices.settings;
    output.metadata = choices.strip ? tessera::MetadataPolicy::Strip : tessera::MetadataPolicy::Keep;
    output.background = choices.backgroundText;
    return output;
}

FileFailure FailureOf(tessera::Status const& status, std::string const& fallback)
{
    return {status.file.empty() ? fallback : status.file, status.message};
}

bool WriteResult(std::string const& path, tessera::Result const& result, FileFailure& failure)
{
    if (!result.status) {
        failure = FailureOf(result.status, path == kStandardStream ? kStandardOutputName : path);
        return false;
    }
    std::string why;
    if (path == kStandardStream && !WriteStandardOutput(result.bytes.data(), result.bytes.size(), why)) {
        failure = {kStandardOutputName, why};
        return false;
    }
    return true;
}

bool SaveOutput(std::string const& path, CImage& image, CImageMetadata const* metadata, SaveChoices const& choices,
                FileFailure& failure)
{
    try {
        // Lent to the pipeline for the save: the image outlives the call.
        std::shared_ptr<CImage> lent(&image, [](CImage*) {});
        const tessera::Image held = tessera::MakeImage(lent, metadata ? *metadata : CImageMetadata());
        return WriteResult(path, tessera::Save(held, OutputFor(path, choices)), failure);
    } catch (...) {
        failure = {path == kStandardStream ? kStandardOutputName : path, CurrentExceptionText()};
    }
    return false;
}

bool SaveImageFile(std::string const& path, CImage& image, FileFailure& failure, bool rle, int quality,
                   std::string const& text)
{
    CImageMetadata metadata;
    metadata.comment = text;
    SaveChoices choices;
    if (rle)
        choices.settings["rle"] = "yes";
    if (quality)
        choices.settings["quality"] = std::to_string(quality);
    return SaveOutput(path, image, text.empty() ? nullptr : &metadata, choices, failure);
}

std::string OpenFailureText(std::string const& path)
{
    CFile file;
    CFileException cause;
    if (file.Open(CString(path), CFile::modeRead | CFile::shareDenyNone, &cause))
        return std::string();
    return tessera::FileErrorText(cause);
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
