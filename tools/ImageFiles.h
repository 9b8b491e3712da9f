// Image files for the tessera tool: loading and saving through CIO, turned into
// error codes that never throw, the one load step every command that reads an
// image starts with, and which extensions the tool can write.
#pragma once

#include "image/Image.h"
#include "io/IO.h"
#include "tools/Messages.h"

#include <memory>
#include <string>

namespace tool {

struct ImageDeleter {
    void operator()(CImage* image) const { delete image; }
};
using ImagePtr = std::unique_ptr<CImage, ImageDeleter>;

// Loads any format the tool reads through CIO; flags are the CIO conversion flags;
// text, when given, receives the JPEG comment or the TIFF description. Null with
// error set on failure; never throws: an exception out of a reader (a read error of
// the file object, no memory) is a failed load.
ImagePtr LoadImageFile(std::string const& path, CIO::IOError& error, unsigned flags = 0, std::string* text = nullptr);

// The first step of every command that reads an image: LoadImageFile, or null with
// `failure` naming the file and the reason ("file not found"), for the error line.
ImagePtr LoadInput(std::string const& path, unsigned flags, FileFailure& failure, std::string* text = nullptr);

// Saves in the format of the path's extension; the file is complete or untouched.
// Never throws: an exception out of a writer (a write error such as a full disk, no
// memory) is a failed save, IOERR_NO_MEMORY as the codecs report a full disk.
bool SaveImageFile(std::string const& path, CImage& image, CIO::IOError& error, bool rle = false, int quality = 0,
                   std::string const& text = std::string());

// Lower-case extension of a path's final component, with the dot; "" when none.
std::string LowerExtension(std::string const& path);

// True when the tool can write files with this extension (lower case, with the dot).
bool WritableExtension(std::string const& extension);
// ".bmp, .jpg, ..." for messages.
std::string WritableExtensionList();
// "no writer for this extension (writable: .bmp, ...)"
std::string NoWriterText();

// The reason for a failed save, with a hint when a conversion flag would help.
std::string SaveErrorText(std::string const& path, CIO::IOError error, IMAGE_MODE mode, unsigned loadFlags);

} // namespace tool
