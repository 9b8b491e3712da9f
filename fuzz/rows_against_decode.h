// What the row-reader fuzz targets share (fuzz/png_rows.cpp, fuzz/tiff_rows.cpp): any
// bytes read by rows in uneven bands must never read or write out of bounds, and a
// file read whole by rows must be the image the codec's whole-image Decode gives, row
// for row (the row reader and the decoder share their set-up and conversion, and the
// pipeline relies on their agreement for byte-identical outputs).
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

template <typename Rows, typename Decode>
int RowsAgainstDecode(const uint8_t* data, size_t size, Decode decode)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    Rows rows;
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
    std::unique_ptr<CImage> image(decode(data, size, error, &reason));
    if (!image || image->GetMode() != rows.Mode() || image->StoreRowBytes() != rowBytes)
        std::abort();
    for (int y = 0; y < rows.Height(); ++y)
        if (std::memcmp(image->StoreRow(y), all.data() + rowBytes * static_cast<size_t>(y), rowBytes) != 0)
            std::abort();
    return 0;
}
