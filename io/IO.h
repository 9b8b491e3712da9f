// CIO: the image file facade. Loads and saves images by file name with the codec
// chosen by the name's extension, converts images to simpler pixel modes, and asks
// the user for file names. Its error code, CIO::IOError, is that of every image load,
// save and conversion (declared in CImageError, below the codecs).
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"
#include "platform/File.h"
#include "platform/String.h"

// The conversion flags word. Only bits 0 to 3 have a meaning.
enum {
    IOF_TO_RGB = 1,          // every colour model but RGB becomes IM_RGB; 16 bits narrow to 8; alpha stays
    IOF_HUE_TO_RGB = 2,      // IM_HLS and IM_HSV become IM_RGB; 16 bits narrow to 8; alpha goes
    IOF_TO_RGB_NO_ALPHA = 4, // as IOF_TO_RGB, and alpha goes
    IOF_BMP_RLE = 8,         // saving: the BMP writer's compression switch
};

class TESSERA_EXPORT CIO : public CImageError {
public:
    // IOError and the IOERR_* codes come from CImageError.
    static CImage* LoadImageA(CString const& path, unsigned const& flags, IOError& error, CString* text);
    static CImage* LoadDIB(CFile& file, unsigned const& flags, IOError& error);
    static bool SaveImage(CString const& path, CImage& image, unsigned const& flags, int jpegOption, IOError& error,
                          CString const& text);
    static bool FileformatSupported(CString name, bool open);

    static CImage* ConvertImage(CImage* image, unsigned const& flags, IOError& error);

    static bool GetFileName(CString& name, bool open);
    static int GetFileNames(CStringList& list);
    static int GetFileNames(CString folder, CStringList& list);
};
