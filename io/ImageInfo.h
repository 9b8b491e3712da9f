// CImageInfo: what an image file is, from its headers and metadata alone.
//
// The file's first bytes choose the codec, as CImageFile does; the codec reads the
// headers and the metadata blocks, never a pixel (a JPEG up to its first scan, a PNG
// up to its first IDAT, GIF blocks with their code data passed over, TIFF directory
// tags, the BMP headers, WebP chunks). A file is mapped rather than read, so only the
// pages the headers occupy are touched. Answers are what the file says: a file whose
// pixel data is damaged may describe well and still fail to load, and an image over
// the pixel limit is described (overPixelLimit says a load would refuse it).
#pragma once

#include "image/ImageHeader.h"
#include "io/ImageFile.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ImageInfo : ImageHeader {
    ImageFormat format = ImageFormat::Unknown;
    // Bytes of the file (Inspect: the size given).
    unsigned long long fileSize = 0;
    // A load would refuse the image: width x height is over the pixel limit
    // (CPixelLimit). The headers are still described.
    bool overPixelLimit = false;
    // The EXIF fields people look for, as CExif::Summary gives them ("Make", "Model",
    // "DateTimeOriginal", ...), those the block holds; the orientation is above.
    std::vector<std::pair<std::string, std::string>> exifFields;
};

class TESSERA_EXPORT CImageInfo {
public:
    // Describes the file at path. False with status set (as CImageFile::Load sets it:
    // CannotOpen, NotAnImage, UnsupportedFormat, Refused, NoMemory) when the file
    // cannot be opened, is no image this toolkit reads, or its headers are damaged.
    // Never throws.
    static bool Read(CString const& path, ImageInfo& info, ImageFileStatus& status);
    // The same for a file held in memory.
    static bool Inspect(const unsigned char* data, size_t size, ImageInfo& info, ImageFileStatus& status);
};
