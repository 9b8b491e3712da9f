// CJpegIO: JPEG files through libjpeg-turbo.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

// How Encode writes a JPEG file. Colour images are written as YCbCr, with chroma at
// half resolution both ways (4:2:0) unless subsampling says otherwise.
struct JpegWriteOptions {
    enum Subsampling {
        SUBSAMPLE_420, // chroma halved across and down, as libjpeg does by default
        SUBSAMPLE_422, // chroma halved across only
        SUBSAMPLE_444, // chroma at full resolution
    };
    int quality = 90;         // 1 to 100; values outside are clamped to that range
    bool progressive = false; // libjpeg's standard progression instead of one scan
    // Huffman tables computed for the image (an extra pass, a smaller file) instead of
    // the standard tables; progressive files always have them.
    bool optimize = false;
    Subsampling subsampling = SUBSAMPLE_420; // colour images only
};

// How Decode reads a JPEG file.
struct JpegReadOptions {
    // The smallest size the caller needs, for a caller about to reduce the image; the
    // sizes are those of the picture turned upright as its EXIF orientation says (the
    // sides swap for orientations 5 to 8), whether or not the caller turns it. The
    // image is decoded through libjpeg's DCT scaling at the smallest of 1/2, 1/4 and
    // 1/8 that still gives at least minWidth x minHeight: ceil(W/n) x ceil(H/n) pixels,
    // the dpi divided by n, the metadata as stored. A side of 0 is free; both 0 (the
    // default): the full image.
    int minWidth = 0;
    int minHeight = 0;
};

struct ImageHeader;

class TESSERA_EXPORT CJpegIO {
public:
    // The image's size, mode and metadata as the headers say, without decoding a
    // pixel (ImageHeader, image/ImageHeader.h). False with error and reason set when
    // the headers are damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    // text, when not null, receives the file's first comment.
    static CImage* Load(CString const& path, CImageError::IOError& error, CString* text);
    // IM_GRAY and IM_RGB; quality 1 to 100 (anything else: 75); a non-empty text is
    // written as a comment.
    static bool Save(CString const& path, CImage& image, int quality, CImageError::IOError& error, CString const& text);

    // A whole JPEG file held in memory: IM_GRAY or IM_RGB (CMYK and YCCK converted),
    // or null with error set (IOERR_BAD_FORMAT, IOERR_NO_MEMORY). metadata, when not
    // null, receives the first APP1 EXIF block (without its "Exif\0\0" prefix), the
    // first APP1 XMP packet, the ICC profile of the APP2 chunks (dropped when a chunk
    // is missing) and the first COM marker. reason, when not null, receives one
    // sentence on why the file was refused ("" on success).
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason);
    // Reads the file, then Decode; open failures give the codes of CFile.
    static CImage* Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason);
    // Decode and Load, reduced on the way as the options ask.
    static CImage* Decode(const unsigned char* data, size_t size, JpegReadOptions const& options,
                          CImageError::IOError& error, CImageMetadata* metadata, std::string* reason);
    static CImage* Load(CString const& path, JpegReadOptions const& options, CImageError::IOError& error,
                        CImageMetadata* metadata, std::string* reason);
    // IM_GRAY and IM_RGB (anything else: IOERR_UNSUPPORTED_MODE, the caller converts),
    // 1 to 65500 pixels a side. metadata, when not null, is written after the JFIF
    // header: APP1 EXIF, APP1 XMP, the ICC profile in APP2 chunks, then the comment
    // (cut at 65533 bytes). An EXIF block over 65527 bytes or an XMP packet over
    // 65504 bytes does not fit its marker: IOERR_UNSUPPORTED_MODE, nothing written.
    static bool Encode(CImage const& image, JpegWriteOptions const& options, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);
    // Encode, then an atomic write of the file.
    static bool Save(CString const& path, CImage const& image, JpegWriteOptions const& options,
                     CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
};
