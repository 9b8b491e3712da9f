// CWritableMode: which pixel modes each writer takes, and the conversion of an image
// into one of them, as people expect it without being asked.
//
// The modes a writer takes are its codec entry's (image/Codec.h: takes, takesImage):
//   BMP     IM_GRAY, IM_INDEXED, IM_RGB
//   GIF     IM_GRAY, IM_GRAY16, IM_INDEXED, IM_RGB, IM_RGB16, each with or without
//           IM_ALPHA (the GIF writer narrows 16 bits with rounding, quantizes RGB and
//           turns alpha into its transparent index)
//   JPEG    IM_GRAY, IM_RGB
//   TIFF    IM_GRAY, IM_GRAY16, IM_INDEXED, IM_RGB, IM_RGB16, each with or without IM_ALPHA
//   PNG     IM_GRAY, IM_GRAY16, IM_INDEXED, IM_RGB, IM_RGB16, each with or without
//           IM_ALPHA; IM_INDEXED | IM_ALPHA only when every index has one alpha
//           value (tRNS holds one alpha per palette entry)
//   WebP    IM_GRAY, IM_RGB, each with or without IM_ALPHA
//
// An image in another mode is converted, in this order, each step only when needed:
//   1. HLS, HSV and YCbCr become 8-bit RGB (CIO::ConvertImage, alpha kept).
//   2. A palette the writer does not take becomes grey when every table entry is
//      grey and the writer takes grey, else RGB (CIO::ConvertImage); with alpha the
//      writer cannot hold, it is flattened instead (CAlpha::Flatten).
//   3. Alpha the writer cannot hold is flattened onto the background (CAlpha::Flatten,
//      at 16 bits for 16-bit images, before they narrow). A grey image flattened onto
//      a coloured background becomes RGB.
//   4. 16-bit samples the writer does not take narrow with rounding to nearest,
//      v8 = (v16 * 255 + 32767) / 65535 (not CIO::ConvertImage, which keeps the
//      high byte: v16 >> 8 maps 0xFF00 to 255 where 254 is nearer, 65280 / 257 = 254.0).
//   5. Grey the writer does not take becomes RGB (CIO::ConvertImage).
// Channels and mask modes have no writer: IOERR_UNSUPPORTED_MODE.
#pragma once

#include "image/Codec.h"
#include "image/Image.h"
#include "image/ImageError.h"
#include "io/ImageFormat.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <string>

class TESSERA_EXPORT CWritableMode {
public:
    // The formats of io/ImageFormat.h; every one but Unknown has a writer.
    using Format = ImageFormat;

    // The format written for a path's extension, compared without regard to case:
    // .bmp .gif .jpg .jpeg .jpe .tif .tiff .png .webp. False for any other.
    static bool FormatForExtension(CString const& path, Format& format);
    // "BMP", "GIF", "JPEG", "TIFF", "PNG", "WebP".
    static const char* FormatName(Format format);

    // Whether the format's writer takes images of this mode as they are (for PNG's
    // IM_INDEXED | IM_ALPHA, some such images: see TakesImage).
    static bool Takes(Format format, IMAGE_MODE mode);
    // Whether the writer takes this image as it is.
    static bool TakesImage(Format format, CImage const& image);

    // The image in a mode the writer takes, converted as above; alpha that has to go is
    // flattened onto background (any colour CAlpha::Flatten takes; white as people
    // expect it, CColor(CN_WHITE)). Null with IOERR_NONE when the writer takes the
    // image as it is (write the image itself). Null with IOERR_UNSUPPORTED_MODE for
    // channels and mask modes, IOERR_NO_MEMORY when an intermediate image is beyond
    // the pixel limit or cannot be allocated; reason, when given, then receives one
    // sentence ("JPEG cannot hold an image of channels").
    static CImage* ToWritableMode(CImage const& image, Format format, CColor const& background,
                                  CImageError::IOError& error, std::string* reason = nullptr);

    // The same for a codec table entry (io/Codecs.h), whether or not its format has an
    // ImageFormat word.
    static bool Takes(tessera::CodecEntry const& format, IMAGE_MODE mode);
    static bool TakesImage(tessera::CodecEntry const& format, CImage const& image);
    static CImage* ToWritableMode(CImage const& image, tessera::CodecEntry const& format, CColor const& background,
                                  CImageError::IOError& error, std::string* reason = nullptr);
};
