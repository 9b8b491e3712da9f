// Fuzz target: CGifCodec over arbitrary bytes, and the writer over what it decodes.
// A refusal must come with IOERR_BAD_FORMAT (or IOERR_NO_MEMORY) and a "GIF: " reason.
// A decoded image of at most 2^16 pixels is written back with its metadata (transparent
// index, comment) and must decode to the same indices, table entries and metadata;
// its colours, read as an RGB image with alpha from the input's bytes, go through the
// quantizer and the writer too, which must succeed and stay within the colour budget.
#include "gif/GifCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    CImageMetadata metadata;
    std::string reason;
    std::unique_ptr<CImage> image(CGifCodec::Decode(data, size, error, &metadata, &reason));
    if (!image) {
        Check((error == CImageError::IOERR_BAD_FORMAT || error == CImageError::IOERR_NO_MEMORY) &&
              reason.rfind("GIF: ", 0) == 0);
        return 0;
    }
    Check(error == CImageError::IOERR_NONE && metadata.frameCount >= 1 && metadata.transparentIndex < 256);
    if (static_cast<uint64_t>(image->Width()) * image->Height() > (1u << 16))
        return 0;

    std::vector<unsigned char> file;
    Check(CGifCodec::Encode(*image, GifWriteOptions(), &metadata, file, error, &reason));
    CImageMetadata again;
    std::unique_ptr<CImage> back(CGifCodec::Decode(file.data(), file.size(), error, &again, &reason));
    Check(back && back->Width() == image->Width() && back->Height() == image->Height());
    Check(again.transparentIndex == metadata.transparentIndex && again.comment == metadata.comment &&
          again.frameCount == 1);
    const CLut a = image->GetLut(), b = back->GetLut();
    for (int y = 0; y < image->Height(); ++y) {
        Check(std::memcmp(image->StoreRow(y), back->StoreRow(y), static_cast<size_t>(image->Width())) == 0);
        for (int x = 0; x < image->Width(); ++x) {
            LutColor const& ca = a[image->StoreRow(y)[x]];
            LutColor const& cb = b[image->StoreRow(y)[x]];
            Check(ca.red == cb.red && ca.green == cb.green && ca.blue == cb.blue);
        }
    }

    // The same pixels as RGB with alpha (alpha from the input's bytes), at a budget
    // taken from the input's size.
    CImage rgba(static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA), image->Width(), image->Height(), 96.0);
    size_t k = 0;
    for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x, ++k) {
            LutColor const& c = a[image->StoreRow(y)[x]];
            unsigned char* p = rgba.StoreRow(y) + 4 * x;
            p[0] = data[k % size];
            p[1] = c.red;
            p[2] = c.green;
            p[3] = c.blue;
        }
    GifWriteOptions options;
    options.maxColors = 2 + static_cast<int>(size % 255);
    options.dither = size % 2 == 0;
    Check(CGifCodec::Encode(rgba, options, nullptr, file, error, &reason));
    back.reset(CGifCodec::Decode(file.data(), file.size(), error, &again, &reason));
    Check(back != nullptr);
    for (int y = 0; y < back->Height(); ++y)
        for (int x = 0; x < back->Width(); ++x)
            Check(back->StoreRow(y)[x] < options.maxColors);
    return 0;
}
