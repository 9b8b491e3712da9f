// CBmpCodec: BMP files from and to memory or a path, with one sentence on why a file
// was refused ("BMP: top-down bitmaps are not supported"), as the other codecs give it.
//
// The reading and writing are CBmpIO's (whole files, file header included); the
// refusal reason comes from the reader's check that fired, so callers need no per-thread
// state of their own.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

class TESSERA_EXPORT CBmpCodec {
public:
    // A whole BMP file held in memory, or null with error (IOERR_BAD_FORMAT,
    // IOERR_NO_MEMORY) and, when not null, reason set.
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, std::string* reason);
    // The same from a file, read as it goes (no copy of the file in memory); open
    // failures give the codes of CFile.
    static CImage* Load(CString const& path, CImageError::IOError& error, std::string* reason);
    // A BMP file of an IM_GRAY, IM_INDEXED or IM_RGB image into out (replaced); rle:
    // 8-bit palette images run-length encoded (RLE8). Other modes: IOERR_UNSUPPORTED_MODE.
    static bool Encode(CImage const& image, bool rle, std::vector<unsigned char>& out, CImageError::IOError& error,
                       std::string* reason);
    // The same streamed into a temporary file beside path, put in place when complete:
    // the target is complete or untouched. reason keeps the system's words ("disk full").
    static bool Save(CString const& path, CImage const& image, bool rle, CImageError::IOError& error,
                     std::string* reason);
};
