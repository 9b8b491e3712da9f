// CBmpIO: reads and writes Windows bitmap (BMP) files.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"
#include "platform/File.h"
#include "platform/String.h"

#include <cstddef>
#include <string>

struct ImageHeader;

class TESSERA_EXPORT CBmpIO {
public:
    // The image's size, mode and metadata as the headers say, without decoding a
    // pixel (ImageHeader, image/ImageHeader.h). False with error and reason set when
    // the headers are damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    static CImage* Load(CString const& path, CImageError::IOError& error);
    static CImage* Load(CFile& file, CImageError::IOError& error);
    static bool Save(CString const& path, CImage& image, bool rle, CImageError::IOError& error);
    static bool Save(CFile& file, CImage& image, bool rle, CImageError::IOError& error);
};
