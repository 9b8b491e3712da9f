// CConvert: CIO::ConvertImage's conversion with the rows split over threads.
//
// The same flags, the same target mode and the same error codes as CIO::ConvertImage
// (IOF_TO_RGB, IOF_TO_RGB_NO_ALPHA, IOF_HUE_TO_RGB, the narrowing flags), and the
// same bytes whatever the number of threads: every row is converted by the same
// kernels as the single-threaded conversion, and the rows are cut into contiguous
// ranges over CParallel. CIO::ConvertImage itself stays single-threaded.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"

class TESSERA_EXPORT CConvert {
public:
    // A new image the caller deletes, or null: with error untouched when the flags
    // ask for nothing this image needs; IOERR_UNSUPPORTED_MODE when they ask for
    // something no conversion does for its mode; IOERR_NO_MEMORY when the new image
    // is beyond the pixel limit (CPixelLimit) or cannot be allocated.
    // threads: 0 = CParallel::Threads().
    static CImage* Apply(CImage const& image, unsigned flags, CImageError::IOError& error, unsigned threads = 0);
};
