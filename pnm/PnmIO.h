// CPnmIO: Netpbm files, read and written by the toolkit's own code.
//
// A file starts with a magic number "P1" to "P7" and a text header; the pixels follow
// as ASCII numbers (plain) or as binary samples (raw):
//   P1 / P4   PBM, plain / raw: width height, one bit per pixel, 1 = black; raw rows
//             are packed eight pixels to a byte, most significant bit first
//   P2 / P5   PGM, plain / raw: width height maxval, one sample per pixel
//   P3 / P6   PPM, plain / raw: width height maxval, red green blue
//   P7        PAM: WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE lines up to ENDHDR, raw
//             samples (tuple types BLACKANDWHITE, GRAYSCALE, RGB and their _ALPHA
//             forms; BLACKANDWHITE is 0 = black, 1 = white, unlike PBM)
// Raw samples are one byte when maxval is below 256, else two, big-endian. '#' starts
// a comment to the end of the line anywhere whitespace may stand in a header.
//
// Decode gives:
//   PBM, BLACKANDWHITE        IM_GRAY (black 0, white 255)
//   PGM, GRAYSCALE            IM_GRAY for maxval up to 255, else IM_GRAY16
//   PPM, RGB                  IM_RGB for maxval up to 255, else IM_RGB16
//   the _ALPHA tuple types    the same mode | IM_ALPHA
// A maxval other than 255 or 65535 is rescaled to the full range of the mode, rounded
// to nearest (maxval 1000: v * 65535 / 1000; maxval 7: v * 255 / 7). A sample above
// maxval is refused. Only the first image of a file holding several is read.
//
// A file cut inside its pixels gives the rows that arrived whole, the others zero,
// with metadata->partial set (as the TIFF and GIF readers do); a file that ends before
// its first row is complete is refused.
//
// Encode writes, by the flavour of the options (Takes says which modes each takes):
//   Pbm   P4 (P1 plain) from IM_GRAY or IM_GRAY16: a sample below half of full range
//         (128, 32768) is black, so a bilevel 0/255 image goes through unchanged
//   Pgm   P5 (P2 plain) from IM_GRAY (maxval 255) or IM_GRAY16 (maxval 65535)
//   Ppm   P6 (P3 plain) from IM_RGB or IM_RGB16
//   Pam   P7 from every mode above and their alpha forms (GRAYSCALE, RGB, _ALPHA)
//   Auto  P5 for grey, P6 for RGB, P7 when the image has alpha
// PAM has no plain form: plain with an image that needs P7 is refused.
//
// Every failure returns null / false with the error code and, when reason is not null,
// one sentence naming the cause ("Netpbm: maxval 0 is outside 1 to 65535").
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>
#include <vector>

struct PnmWriteOptions {
    enum Flavour { Auto, Pbm, Pgm, Ppm, Pam };
    Flavour flavour = Auto;
    // ASCII samples (P1, P2, P3) instead of binary ones.
    bool plain = false;
};

struct ImageHeader;

class TESSERA_EXPORT CPnmIO {
public:
    // The image's size and mode as the header says, without reading a pixel
    // (ImageHeader, image/ImageHeader.h). False with error and reason set when the
    // header is damaged or cut short.
    static bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason);
    static CImage* Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason);
    static CImage* Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason);
    // Whether the flavour writes images of this mode as they are (Auto: every mode
    // some flavour takes).
    static bool Takes(PnmWriteOptions::Flavour flavour, IMAGE_MODE mode);
    static bool Encode(CImage const& image, PnmWriteOptions const& options, std::vector<unsigned char>& out,
                       CImageError::IOError& error, std::string* reason);
    static bool Save(CString const& path, CImage const& image, PnmWriteOptions const& options,
                     CImageError::IOError& error, std::string* reason);
};
