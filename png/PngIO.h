// CPngIO: PNG files through libspng.
//
// Decode gives the mode that holds the file's samples without loss:
//   grey 1/2/4/8-bit      IM_GRAY (low depths scaled the PNG way: 1-bit 1 -> 255)
//   grey 16-bit           IM_GRAY16
//   palette 1/2/4/8-bit   IM_INDEXED with its colour table; with tRNS
//                         IM_INDEXED | IM_ALPHA (alpha = the tRNS entry of the index)
//   RGB 8/16-bit          IM_RGB / IM_RGB16
//   grey+alpha 8/16-bit   IM_GRAY | IM_ALPHA / IM_GRAY16 | IM_ALPHA
//   RGBA 8/16-bit         IM_RGB | IM_ALPHA / IM_RGB16 | IM_ALPHA
// A tRNS colour key on grey or RGB gives the alpha mode (alpha 0 on the key colour,
// full elsewhere). Adam7 files are deinterlaced. The dpi comes from pHYs when it is in
// pixels per metre with equal sides, else it is 0 (unknown). Metadata: iCCP (the
// profile, decompressed), eXIf, the XMP packet of iTXt/tEXt "XML:com.adobe.xmp", and
// the text of "Comment" (else "Description") in tEXt, zTXt or iTXt, and for an
// animated PNG (APNG) the frame count of its acTL chunk (the image decoded is the
// file's default image, the one viewers without APNG support show). Where a file has
// no eXIf, iCCP or XMP packet, ImageMagick's "Raw profile type exif / APP1 / icc /
// icm / xmp" texts stand in (ImageMagick 6 writes XMP only that way).
//
// Encode takes IM_GRAY, IM_GRAY16, IM_RGB, IM_RGB16, the alpha variants of these four,
// IM_INDEXED and IM_INDEXED | IM_ALPHA (written with tRNS, which holds one alpha per
// palette entry: every pixel of one index must have the same alpha). Any other mode is
// IOERR_UNSUPPORTED_MODE; the caller converts first. It writes pHYs from a positive
// dpi, and the metadata it is given: iCCP, eXIf, XMP as iTXt, the comment as tEXt
// "Comment" (iTXt when the text is not plain ASCII). EXIF also goes, by default, into
// the zTXt "Raw profile type exif" that ImageMagick and exiftool wrote before eXIf
// existed (ImageMagick 6 reads EXIF from PNG only there).
//
// Every failure returns null / false with the error code and, when reason is not null,
// one sentence naming the cause ("PNG: CRC mismatch in a chunk").
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

struct PngWriteOptions {
    // -1: the default, tuned for speed at libpng's size or below on photographs and
    // graphics (each row's filter chosen by libpng's heuristic in one pass over all
    // five; zlib's run-length strategy). 0 (stored) to 9: that
    // zlib level with libpng's settings (every filter tried, Z_FILTERED), which give
    // libpng's file sizes at the same level.
    int compressionLevel = -1;
    // Also write EXIF as the zTXt "Raw profile type exif" (hex text) beside eXIf.
    bool exifRawProfile = true;
};

struct ImageHeader;

class TESSERA_EXPORT CPngIO {
public:
    // The image's size, mode and metadata as the headers say, without decoding a
    // pixel (ImageHeader, image/ImageHeader.h). False with error and reason set when
    // the headers are damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason);
    static CImage* Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason);
    static bool Encode(CImage const& image, PngWriteOptions const& options, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);
    static bool Save(CString const& path, CImage const& image, PngWriteOptions const& options,
                     CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
};
