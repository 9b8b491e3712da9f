// Image files for the tessera tool: loading by content and saving by extension
// through CImageFile, turned into failures that never throw, the one load step every
// command that reads an image starts with, and which extensions the tool can write.
#pragma once

#include "image/Image.h"
#include "image/Metadata.h"
#include "io/IO.h"
#include "io/ImageFile.h"
#include "tools/Messages.h"

#include <tessera/tessera.hpp>

#include <memory>
#include <string>

namespace tool {

// Deletes the image it owns; an image the pipeline also holds (loaded through it)
// goes with its last holder. Replace such a pointer by assigning a new ImagePtr, not
// by reset(), which would keep the shared holder and never delete the new image.
struct ImageDeleter {
    std::shared_ptr<CImage> shared;
    void operator()(CImage* image) const
    {
        if (!shared)
            delete image;
    }
};
using ImagePtr = std::unique_ptr<CImage, ImageDeleter>;

// How a command loads its inputs.
struct LoadChoices {
    unsigned flags = 0;     // CIO conversion flags (IOF_TO_RGB, ...), applied last
    bool autoOrient = true; // turn the pixels upright as the EXIF orientation asks
    // The smallest size the command needs (ImageLoadOptions): a JPEG or WebP may then
    // be decoded at a reduced scale. 0 x 0: full size.
    int minWidth = 0;
    int minHeight = 0;
    // A file whose data ends early (a cut GIF, JPEG or TIFF read in part) fails
    // instead of loading with a notice.
    bool strict = false;
};

// "image data ends early: 40 of 300 rows", the notice (or with --strict the failure)
// for a file read in part.
std::string PartialImageText(CImageMetadata::PartialRows const& partial);

// The first step of every command that reads an image: the file by its content
// (CImageFile), its pixels turned upright unless told otherwise, a GIF's transparent
// colour turned into alpha (IM_INDEXED | IM_ALPHA), then the conversion flags. Null
// with `failure` naming the file and the reason ("file not found", "not an image
// file", "BMP: top-down bitmaps are not supported") for the error line. metadata and
// format, when given, receive what the file carries and what it is. The path "-"
// reads standard input. A file read in part (its data ends early) prints the notice
// "tessera: FILE: image data ends early: 40 of 300 rows" (Notice) and loads, or with
// choices.strict fails with that reason. Never throws.
ImagePtr LoadInput(std::string const& path, LoadChoices const& choices, FileFailure& failure,
                   CImageMetadata* metadata = nullptr, ImageFormat* format = nullptr);

// How a command writes its outputs.
struct SaveChoices {
    tessera::SaveSettings settings;       // the encoder's settings given (--quality 80: "quality" -> "80")
    bool strip = false;                   // write no metadata
    CColor background{CN_WHITE};          // what alpha is flattened onto where the format has none
    std::string backgroundText = "white"; // the same as given
    std::string streamExtension;          // the format written for the output "-" (standard output): ".png"
};

// Saves in the format of the path's extension, first converting the image to a mode
// that format holds (CWritableMode: palettes and 16-bit samples as the writer takes
// them, alpha flattened onto the background where the format has none) and writing
// the metadata the format holds. The file is complete or untouched. The path "-"
// writes standard output in the format of choices.streamExtension. On failure
// `failure` names the file and the reason. Never throws.
bool SaveOutput(std::string const& path, CImage& image, CImageMetadata const* metadata, SaveChoices const& choices,
                FileFailure& failure);

// The pipeline's output for path as the choices say ("-": bytes for standard output).
tessera::Output OutputFor(std::string const& path, SaveChoices const& choices);
// A job's result written where it goes (the bytes of "-" to standard output); false
// with `failure` naming the file and the status's sentence.
bool WriteResult(std::string const& path, tessera::Result const& result, FileFailure& failure);

// SaveOutput without metadata, for images the tool makes itself; text, when not
// empty, is written as the comment where the format holds one.
bool SaveImageFile(std::string const& path, CImage& image, FileFailure& failure, bool rle = false, int quality = 0,
                   std::string const& text = std::string());

// The operating system's reason why path cannot be opened for reading ("no such
// file", "is a folder", "permission denied"); "" when it opens.
std::string OpenFailureText(std::string const& path);

// Lower-case extension of a path's final component, with the dot; "" when none.
std::string LowerExtension(std::string const& path);

// True when the tool can write files with this extension (lower case, with the dot).
bool WritableExtension(std::string const& extension);
// ".bmp, .jpg, ..." for messages.
std::string WritableExtensionList();
// "no writer for this extension (writable: .bmp, ...)"
std::string NoWriterText();

} // namespace tool
