// ImageData: what a tessera::Image holds — the pixels as a CImage, shared between
// copies, and the metadata of the file they came from. For C++ front ends that work
// on the pixels themselves (the Python module's NumPy views); tessera.hpp alone never
// shows these types.
#pragma once

#include "image/Image.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include <tessera/tessera.hpp>

#include <memory>
#include <string>
#include <utility>

namespace tessera {

struct ImageData {
    std::shared_ptr<CImage> pixels;
    CImageMetadata metadata;
    std::string format; // "JPEG" when read from a file, "" when made in memory
};

inline Image MakeImage(std::shared_ptr<CImage> pixels, CImageMetadata metadata, std::string format = std::string())
{
    Image image;
    image.data = std::make_shared<ImageData>(ImageData{std::move(pixels), std::move(metadata), std::move(format)});
    return image;
}

} // namespace tessera

class CFileException;

namespace tessera {
// The operating system's reason behind a failed open, read or write, lower case: "no
// such file", "is a folder", "permission denied", "disk full".
TESSERA_EXPORT std::string FileErrorText(CFileException const& error);
// The name Image::Mode gives a mode ("RGBA" for IM_RGB | IM_ALPHA).
TESSERA_EXPORT std::string ModeToText(IMAGE_MODE mode);
// The mode of a mode name of Image::Mode ("RGBA" -> IM_RGB | IM_ALPHA); false for none.
TESSERA_EXPORT bool ModeFromText(std::string const& text, IMAGE_MODE& mode);
} // namespace tessera
