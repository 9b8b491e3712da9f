// CTiffIO: TIFF files through libtiff.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

// How Encode writes a TIFF file: one page in contiguous strips.
struct TiffWriteOptions {
    enum Compression {
        COMPRESS_NONE,
        COMPRESS_LZW,
        COMPRESS_DEFLATE, // Adobe Deflate, as Save writes
    };
    Compression compression = COMPRESS_DEFLATE;
    // LZW and Deflate store each sample as its difference from the one to its left
    // (the horizontal predictor: smaller photographs); never on palette images, whose
    // indices have no order.
    bool predictor = true;
};

struct ImageHeader;

class TESSERA_EXPORT CTiffIO {
public:
    // The image's size, mode and metadata as the headers say, without decoding a
    // pixel (ImageHeader, image/ImageHeader.h). False with error and reason set when
    // the headers are damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    // text, when not null, receives the ImageDescription.
    static CImage* Load(CString const& path, CImageError::IOError& error, CString* text);
    // A non-empty text is written as the ImageDescription.
    static bool Save(CString const& path, CImage& image, CImageError::IOError& error, CString const& text);

    // The first page of a whole TIFF file held in memory, as Load reads it, or null
    // with error set (IOERR_BAD_FORMAT, IOERR_NO_MEMORY). metadata, when not null,
    // receives the ICC profile (ICCProfile), the XMP packet (XMLPacket), the comment
    // (ImageDescription) and an EXIF block made of the EXIF IFD and the EXIF fields
    // of the page's own IFD (Make, Model, DateTime, Orientation, Software, Artist,
    // Copyright). reason, when not null, receives one sentence on why the file was
    // refused ("" on success).
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason);
    // Reads the file, then Decode; open failures give the codes of CFile.
    static CImage* Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason);
    // IM_GRAY, IM_GRAY16, IM_RGB, IM_RGB16 and IM_INDEXED, each with or without
    // IM_ALPHA (written as an unassociated alpha sample after the colour samples);
    // anything else is IOERR_UNSUPPORTED_MODE. metadata, when not null, is written
    // back as Decode reads it: the EXIF IFD's fields that libtiff knows go to an EXIF
    // IFD, the page's own EXIF fields to the page's tags.
    static bool Encode(CImage const& image, TiffWriteOptions const& options, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);
    // Encode, then an atomic write of the file.
    static bool Save(CString const& path, CImage const& image, TiffWriteOptions const& options,
                     CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
};
