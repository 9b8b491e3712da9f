// CGifCodec: GIF files from and to memory or a file, with what they carry besides the
// pixels (transparent index, frame count, comment).
//
// Decode reads the first image as CGifIO does (an IM_INDEXED image with the local or
// global colour table). Encode writes one image (GIF89a when it has a transparent
// colour or a comment, else GIF87a) with a global colour table of 2 to 256 entries:
//   IM_INDEXED               the indices and CLut as they are (the table grown to the
//                            next power of two and to the highest index used)
//   IM_GRAY, IM_GRAY16       a 256-grey table (16-bit narrowed with rounding)
//   ... | IM_ALPHA           pixels with alpha below 128 take one transparent index:
//                            an index no opaque pixel uses (metadata->transparentIndex
//                            when it is free), else the least used colour is merged
//                            into its nearest neighbour to make room
//   IM_RGB, IM_RGB16 (with   quantized by CQuantizer to at most options.maxColors
//   or without IM_ALPHA)     colours, one of them transparent when some pixels are
// For the modes without alpha, metadata->transparentIndex >= 0 is written as the
// transparent colour. Other modes are refused with IOERR_UNSUPPORTED_MODE, and so is
// an image wider or higher than 65535 pixels or without pixels.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

struct GifWriteOptions {
    // Floyd-Steinberg error diffusion when an RGB image is reduced to a palette
    // (never for images with few enough colours, which are written exactly).
    bool dither = true;
    // Colours of a quantized image, transparent entry included (2 to 256). Palette and
    // grey images are written with their own colours whatever this says.
    int maxColors = 256;
};

struct ImageHeader;

class TESSERA_EXPORT CGifCodec {
public:
    // The image's size, mode and metadata as the headers say, without decoding a
    // pixel (ImageHeader, image/ImageHeader.h). False with error and reason set when
    // the headers are damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    // The first image of a GIF file in memory; metadata gets the transparent index of
    // its graphic control extension, the number of images in the file and the text of
    // the comment extensions (several joined by a newline). Null on failure, with
    // error IOERR_BAD_FORMAT and a reason such as "GIF: the file holds no image".
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason);
    static CImage* Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason);

    // A GIF file of the image into out (replaced). metadata may be null; its
    // transparentIndex and comment are written, nothing else.
    static bool Encode(CImage const& image, GifWriteOptions const& options, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason);
    // Encode, then an atomic write of the file.
    static bool Save(CString const& path, CImage const& image, GifWriteOptions const& options,
                     CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason);
};
