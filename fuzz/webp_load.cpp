// Fuzz target: CWebpIO::Decode over arbitrary bytes. Checks what a caller relies on:
// an image comes with IOERR_NONE, an empty reason, an RGB or RGB + alpha mode and the
// canvas size the header declares, and metadata with at least one frame; a refusal
// comes with IOERR_BAD_FORMAT (or IOERR_NO_MEMORY) and a reason naming WebP.
//
// The pixel limit is lowered to 2^24 here: WebP sides reach 16383, and a lossless
// stream of a few bytes can legitimately fill a 16383 x 16383 canvas, which the
// default limit (2^28) allows but which takes about 2 GB (our store plus libwebp's
// ARGB buffer) and would stop the fuzzer on memory rather than on a fault.
#include "image/PixelLimit.h"
#include "webp/WebpIO.h"

#include <webp/decode.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPixelLimit::Set(uint64_t{1} << 24);
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    CImageMetadata metadata;
    std::string reason;
    CImage* image = CWebpIO::Decode(data, size, error, &metadata, &reason);
    if (image) {
        int width = 0, height = 0;
        const IMAGE_MODE mode = image->GetMode();
        if (error != CImageError::IOERR_NONE || !reason.empty() || (mode != IM_RGB && mode != (IM_RGB | IM_ALPHA)) ||
            !WebPGetInfo(data, size, &width, &height) || width != image->Width() || height != image->Height() ||
            metadata.frameCount < 1)
            std::abort();
        // Read a corner back: the pixels are there to be read.
        volatile unsigned char last = image->StoreRow(image->Height() - 1)[image->StoreRowBytes() - 1];
        (void)last;
        delete image;
    } else if ((error != CImageError::IOERR_BAD_FORMAT && error != CImageError::IOERR_NO_MEMORY) ||
               reason.rfind("WebP: ", 0) != 0) {
        std::abort();
    }
    return 0;
}
