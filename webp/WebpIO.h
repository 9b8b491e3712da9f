// CWebpIO: WebP files (lossy VP8, lossless VP8L, alpha, animations) through libwebp.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

struct WebpWriteOptions {
    // Lossless (VP8L) instead of lossy (VP8).
    bool lossless = false;
    // Lossy: quality 0 (smallest) to 100 (best). Lossless: the effort, 0 (fastest) to
    // 100 (smallest file). Values outside 0..100 are clamped.
    int quality = 90;
    // Speed against size, 0 (fastest) to 6 (smallest); clamped to 0..6.
    int method = 4;
    // Lossless only: libwebp's near-lossless preprocessing, 0 (strongest: pixels
    // adjusted most for a smaller file) to 100 (off, every sample kept); clamped.
    // Below 100 the colour under fully transparent pixels is not kept either.
    int nearLossless = 100;
    // Lossy only: the quality of the alpha plane, 0 to 100 (100: the alpha kept
    // without loss, as libwebp does by default); clamped.
    int alphaQuality = 100;
};

struct ImageHeader;

class TESSERA_EXPORT CWebpIO {
public:
    // The image's size, mode and metadata as the headers say, without decoding a
    // pixel (ImageHeader, image/ImageHeader.h). False with error and reason set when
    // the headers are damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    // Decodes a whole WebP file held in memory. A still image gives IM_RGB, or
    // IM_RGB | IM_ALPHA when it has alpha (alpha first, as in every CImage, not
    // premultiplied). An animation gives its first frame on the canvas: IM_RGB | IM_ALPHA
    // when the file declares alpha or the frame leaves part of the canvas uncovered
    // (transparent there), and metadata->frameCount tells how many frames the file
    // holds. metadata, when not null, also receives the ICCP, EXIF (without a leading
    // "Exif\0\0") and XMP chunks. Null on failure: IOERR_BAD_FORMAT for a damaged,
    // truncated or refused file (canvas over the pixel limit), IOERR_NO_MEMORY when
    // memory runs out. reason, when not null, receives one sentence on the cause.
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason);
    // Reads the file, then Decode. Open failures give the codes of the file layer.
    static CImage* Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason);
    // Decode, reduced on the way for a caller that needs at least minWidth x minHeight
    // (the sizes of the picture turned upright as its EXIF orientation says; a side of
    // 0 is free). A still image is decoded through libwebp's scaling at the smallest of
    // 1/2, 1/4 and 1/8 that still gives that much, ceil(W/n) x ceil(H/n) pixels, as
    // JPEG's DCT scaling rounds (so both formats come at the same size), the dpi divided
    // by n. Animations, and minima that no reduction meets, decode as Decode does.
    static CImage* DecodeScaled(const unsigned char* data, size_t size, int minWidth, int minHeight,
                                CImageError::IOError& error, CImageMetadata* metadata, std::string* reason);

    // Encodes IM_RGB, IM_RGB | IM_ALPHA, IM_GRAY and IM_GRAY | IM_ALPHA (grey is
    // stored as RGB; WebP has no grey model). Other modes, and images with a side of 0
    // or above 16383 pixels (the format's limit), are IOERR_UNSUPPORTED_MODE: the
    // caller converts first. Lossless keeps every sample exactly, the colour of fully
    // transparent pixels included. metadata, when not null, adds its ICC profile, EXIF
    // block and XMP packet as ICCP, EXIF and XMP chunks (the comment and the other
    // members have no place in WebP). out receives the file; false with the error on
    // failure (IOERR_NO_MEMORY when memory runs out).
    static bool Encode(CImage const& image, WebpWriteOptions const& options, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);
    // Encode, then writes the file atomically: a failure leaves an existing file as it was.
    static bool Save(CString const& path, CImage const& image, WebpWriteOptions const& options,
                     CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
};
