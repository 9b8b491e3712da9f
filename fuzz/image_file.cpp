// The content-sniffing entry: any bytes go to CImageFile::Decode, which picks the
// codec from the first bytes. Checks the status contract: an image exactly when the
// status is Ok, and a failure always says why.
#include "io/ImageFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageMetadata metadata;
    ImageFileStatus status;
    ImageLoadOptions options;
    options.autoOrient = true;
    CImage* image = CImageFile::Decode(data, size, &metadata, status, options);
    if ((image != nullptr) != (status.kind == ImageFileStatus::Ok))
        std::abort();
    if (!image && status.reason.empty())
        std::abort();
    delete image;
    return 0;
}
