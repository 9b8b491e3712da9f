// Fuzz target: CExif over arbitrary EXIF blocks (TIFF-structured, as CImageMetadata
// holds them). Checks what a caller relies on: the orientation is always 1 to 8; a
// rewrite either reads back as written or leaves the block as it was; the summary
// never faults.
#include "exif/Exif.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> block(data, data + size);
    const int orientation = CExif::Orientation(block);
    if (orientation < 1 || orientation > 8)
        std::abort();
    CExif::Summary(block);
    const int wanted = orientation % 8 + 1; // always a different value
    std::vector<unsigned char> rewritten = block;
    if (CExif::SetOrientation(rewritten, wanted)) {
        if (CExif::Orientation(rewritten) != wanted)
            std::abort();
    } else if (rewritten != block) {
        std::abort();
    }
    return 0;
}
