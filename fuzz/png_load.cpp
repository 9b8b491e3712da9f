// Fuzz target: CPngIO::Decode over arbitrary bytes, metadata included. Checks what a
// caller relies on: an image comes with IOERR_NONE, a PNG mode and its pixels; a
// refusal comes with IOERR_BAD_FORMAT (or IOERR_NO_MEMORY) and a reason naming PNG.
#include "png/PngIO.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    CImageMetadata metadata;
    CImage* image = CPngIO::Decode(data, size, error, &metadata, &reason);
    if (image) {
        if (error != CImageError::IOERR_NONE || image->Width() < 1 || image->Height() < 1 ||
            image->GetBitsPerPlane() == 0)
            std::abort();
        // Read the last row back: the pixels are there to be read.
        const unsigned char* row = image->StoreRow(image->Height() - 1);
        unsigned sum = 0;
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            sum += row[i];
        delete image;
        return static_cast<int>(sum & 0);
    }
    if ((error != CImageError::IOERR_BAD_FORMAT && error != CImageError::IOERR_NO_MEMORY) ||
        reason.compare(0, 5, "PNG: ") != 0 || reason.size() <= 5)
        std::abort();
    return 0;
}
