// Whole BMP files, file header included, through any file object (internal to the
// toolkit). CBmpIO's file-object entries read and write packed bitmaps without the
// file header, as a clipboard holds them; the content-sniffing entry reads and writes
// files held in memory through these instead.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"
#include "platform/File.h"

namespace bmp {

// Reads a BMP file from the file object's start: as CBmpIO::Load(path) does, the
// refusal reason (LoadRefusal) included.
TESSERA_EXPORT CImage* LoadFile(CFile& file, CImageError::IOError& error);

// Writes a BMP file into the file object from its start, as CBmpIO::Save(path) writes
// it; a failure of the file object is false with the error code, never an exception.
TESSERA_EXPORT bool SaveFile(CFile& file, CImage& image, bool rle, CImageError::IOError& error);

} // namespace bmp
