// Fuzz target: CPnmIO::Decode over arbitrary bytes. Checks what a caller relies on: an
// image comes with IOERR_NONE, the size and mode ReadHeader gave, and pixels that
// CPnmIO writes and reads back unchanged; a refusal comes with IOERR_BAD_FORMAT (or
// IOERR_NO_MEMORY) and a reason naming Netpbm.
#include "image/ImageHeader.h"
#include "pnm/PnmIO.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    CImageMetadata metadata;
    std::unique_ptr<CImage> image(CPnmIO::Decode(data, size, error, &metadata, &reason));
    if (!image) {
        if ((error != CImageError::IOERR_BAD_FORMAT && error != CImageError::IOERR_NO_MEMORY) ||
            reason.compare(0, 8, "Netpbm: ") != 0 || reason.size() <= 8)
            std::abort();
        return 0;
    }
    ImageHeader header;
    if (error != CImageError::IOERR_NONE || !CPnmIO::ReadHeader(data, size, header, error, &reason) ||
        header.width != image->Width() || header.height != image->Height() || header.mode != image->GetMode())
        std::abort();
    if (metadata.IsPartial() && (metadata.partial.rowsDeclared != image->Height() || metadata.partial.rowsDecoded < 1 ||
                                 metadata.partial.rowsDecoded >= image->Height()))
        std::abort();
    // Samples are kept at full range: the file CPnmIO writes holds them exactly. Only
    // small images go round, so a cut file declaring a large one stays cheap.
    if (static_cast<uint64_t>(image->Width()) * static_cast<uint64_t>(image->Height()) > (uint64_t{1} << 20))
        return 0;
    std::vector<unsigned char> file;
    if (!CPnmIO::Encode(*image, PnmWriteOptions(), file, error, &reason))
        std::abort();
    std::unique_ptr<CImage> again(CPnmIO::Decode(file.data(), file.size(), error, nullptr, &reason));
    if (!again || again->GetMode() != image->GetMode() || again->Width() != image->Width() ||
        again->Height() != image->Height())
        std::abort();
    for (int y = 0; y < image->Height(); ++y)
        if (std::memcmp(image->StoreRow(y), again->StoreRow(y), image->StoreRowBytes()) != 0)
            std::abort();
    return 0;
}
