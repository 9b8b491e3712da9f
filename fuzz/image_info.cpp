// Header-only description: any bytes go to CImageInfo::Inspect, which sniffs the
// format and reads headers and metadata through the codec's ReadHeader. Checks the
// status contract: true exactly when the status is Ok, a failure always says why, and
// a description has a size.
#include "io/ImageInfo.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageInfo info;
    ImageFileStatus status;
    const bool described = CImageInfo::Inspect(data, size, info, status);
    if (described != (status.kind == ImageFileStatus::Ok))
        std::abort();
    if (!described && status.reason.empty())
        std::abort();
    if (described && (info.width <= 0 || info.height <= 0 || info.frameCount < 1 || info.fileSize != size))
        std::abort();
    return 0;
}
