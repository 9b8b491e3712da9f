/*
 * Connects the tool's CImage-based commands to the tessera load and save pipeline. LoadInput turns
 * a path, or the whole of standard input, into a tessera::Input, maps LoadChoices onto LoadOptions
 * and hands back the pixels as an ImagePtr. SaveOutput lends the caller's image to the pipeline,
 * builds an Output from SaveChoices, and WriteResult copies stream results to standard output.
 * Every failure, thrown or reported, ends up as a FileFailure naming a file and a reason. The
 * remaining helpers work on file extensions.
 */
#include "tools/ImageFiles.h"

#include "io/Codecs.h"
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

} // namespace

// Example: 120 decoded rows of a declared 480 give "image data ends early: 120 of 480 rows".
std::string PartialImageText(CImageMetadata::PartialRows const& partial)
{
    return "image data ends early: " + std::to_string(partial.rowsDecoded) + " of " +
           std::to_string(partial.rowsDeclared) + " rows";
}

ImagePtr LoadInput(std::string const& path, LoadChoices const& choices, FileFailure& failure, CImageMetadata* metadata,
                   ImageFormat* format)
{
    try {
        // kStandardStream means standard input; messages then name kStandardInputName instead of
        // the path.
        const bool stream = path == kStandardStream;
        const std::string subject = stream ? std::string(kStandardInputName) : path;
        tessera::Input input = tessera::Input::FromPath(path);
        if (stream) {
            std::vector<unsigned char> bytes;
            std::string reason;
            // Standard input is read whole into memory, up to StandardInputLimitBytes, before
            // decoding begins.
            if (!ReadStandardInput(bytes, StandardInputLimitBytes(), reason)) {
                failure = {kStandardInputName, reason};
                return nullptr;
            }
            input = tessera::Input::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), subject);
        }
        tessera::LoadOptions options;
        options.autoOrient = choices.autoOrient;
        options.strict = choices.strict;
        options.minWidth = choices.minWidth;
        options.minHeight = choices.minHeight;
        std::string convert;
        // The CIO flags become a comma-separated list in this fixed order, whatever their bit
        // order: IOF_TO_RGB with IOF_TO_RGB_NO_ALPHA gives "rgb,rgb-no-alpha".
        for (auto const& [flag, name] :
             {std::make_pair(IOF_TO_RGB, "rgb"), std::make_pair(IOF_HUE_TO_RGB, "hue-to-rgb"),
              std::make_pair(IOF_TO_RGB_NO_ALPHA, "rgb-no-alpha")})
            if (choices.flags & flag)
                convert += (convert.empty() ? "" : ",") + std::string(name);
        options.convert = convert;
        tessera::Image image;
        const tessera::Status status = tessera::Load(input, options, image);
        if (!status) {
            std::error_code ec;
            // A folder given as input gets folder-specific text instead of the pipeline's message;
            // ec stops is_directory from throwing.
            if (!stream && std::filesystem::is_directory(path, ec))
                failure = {path, FolderFailureText(path, RecursiveInputs())};
            else
                failure = {status.file.empty() ? subject : status.file, status.message};
            return nullptr;
        }
        // Warnings are printed, but the load still counts as a success.
        for (std::string const& warning : status.warnings)
            Notice(subject, warning);
        if (metadata)
            *metadata = image.data->metadata;
        // A format name missing from the codec registry is reported as ImageFormat::Unknown.
        if (format) {
            tessera::CodecEntry const* codec = tessera::CodecNamed(image.Format());
            *format = codec ? codec->format : ImageFormat::Unknown;
        }
        return ImagePtr(image.data->pixels.get(), ImageDeleter{image.data->pixels});
    } catch (...) {
        // An exception from reading, decoding or allocating becomes a failure rather than escaping
        // the caller.
        failure = {path, CurrentExceptionText()};
    }
    return nullptr;
}

tessera::Output OutputFor(std::string const& path, SaveChoices const& choices)
{
    const bool stream = path == kStandardStream;
    // A stream output is encoded to bytes in memory, with streamExtension choosing the format.
    tessera::Output output = stream ? tessera::Output::ToBytes(choices.streamExtension) : tessera::Output::ToPath(path);
    output.settings = choices.settings;
    output.metadata = choices.strip ? tessera::MetadataPolicy::Strip : tessera::MetadataPolicy::Keep;
    output.background = choices.backgroundText;
    return output;
}

FileFailure FailureOf(tessera::Status const& status, std::string const& fallback)
{
    // The file named by the status wins over fallback, which is used only when the status names
    // none.
    return {status.file.empty() ? fallback : status.file, status.message};
}

bool WriteResult(std::string const& path, tessera::Result const& result, FileFailure& failure)
{
    if (!result.status) {
        failure = FailureOf(result.status, path == kStandardStream ? kStandardOutputName : path);
        return false;
    }
    std::string why;
    // Only the stream case needs writing here, and it happens only after encoding succeeded.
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
        // A default CImageMetadata stands in when the caller gives none.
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
    // The comment is passed as metadata only when text is non-empty; quality 0 adds no setting,
    // leaving the codec's default.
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
    // Returns "" when the file opens for reading, otherwise the text describing the
    // CFileException.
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
    // A dot before the last separator is in a folder name: "dir.v2/readme" gives "", while
    // "Photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz".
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
    // The "x" prefix makes a file name such as "x.png" for the lookup; an empty extension is never
    // writable.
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
