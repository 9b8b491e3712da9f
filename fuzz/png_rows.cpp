// Fuzz target: CPngRows over arbitrary bytes, read in uneven bands. Whatever the rows
// give must never read or write out of bounds; and a file read whole by rows must be
// the image CPngIO::Decode gives, row for row (the row reader and the whole-image
// decoder share their set-up and conversion, and the pipeline relies on their
// agreement for byte-identical outputs).
#include "png/PngIO.h"
#include "png/PngRows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    CPngRows rows;
    if (!rows.Open(data, size, error, nullptr, &reason))
        return 0;
    const size_t rowBytes = static_cast<size_t>(rows.Width()) * static_cast<size_t>(ModePlaneCount(rows.Mode())) *
                            static_cast<size_t>(ModeBitsPerSample(rows.Mode()) / 8);
    std::vector<unsigned char> all(rowBytes * static_cast<size_t>(rows.Height()));
    static const int kBands[] = {1, 7, 3, 64};
    for (int y = 0, band = 0; y < rows.Height(); ++band) {
        const int count = std::min(kBands[band % 4], rows.Height() - y);
        std::vector<unsigned char*> out;
        for (int r = 0; r < count; ++r)
            out.push_back(all.data() + rowBytes * static_cast<size_t>(y + r));
        if (!rows.Read(out.data(), count, error, &reason))
            return 0;
        y += count;
    }
    std::unique_ptr<CImage> image(CPngIO::Decode(data, size, error, nullptr, &reason));
    if (!image || image->GetMode() != rows.Mode() || image->StoreRowBytes() != rowBytes)
        std::abort();
    for (int y = 0; y < rows.Height(); ++y)
        if (std::memcmp(image->StoreRow(y), all.data() + rowBytes * static_cast<size_t>(y), rowBytes) != 0)
            std::abort();
    return 0;
}
