// CResize: CScale's tile flow over a whole image, tile rows shared out over threads.
//
// Each thread takes a contiguous run of 256-row tile rows with its own copy of the
// scaler (GetSrcRect keeps per-tile state) and its own maps. A tile reads the source
// store directly, rows and columns beyond the edges clamped onto the edge pixels;
// premultiplying is done on the fetched tile and undone on the result tile, sample by
// sample with CAlpha's arithmetic, which gives the bytes of premultiplying the whole
// image first without a second whole image in memory.
#include "transform/Resize.h"

#include "image/Alpha.h"
#include "image/Parallel.h"
#include "image/PixelLimit.h"
#include "transform/Scale.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The destination tile, as the host flow of CScale uses it.
constexpr int kTile = 256;

// CAlpha's 8-bit arithmetic as tables indexed [alpha * 256 + colour].
struct AlphaTables {
    unsigned char premultiply[256 * 256];
    unsigned char unpremultiply[256 * 256];
    AlphaTables()
    {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) {
                premultiply[a * 256 + c] = static_cast<unsigned char>(CAlpha::PremultiplySample(c, a, 255));
                unpremultiply[a * 256 + c] = static_cast<unsigned char>(CAlpha::UnpremultiplySample(c, a, 255));
            }
    }
};

AlphaTables const& Tables8()
{
    static const AlphaTables tables;
    return tables;
}

// Premultiplies (or, with straighten, divides again) every pixel of an interleaved map
// with alpha in channel 0.
void ApplyAlpha(CPixMap& map, bool straighten)
{
    const int planes = map.planes, width = map.width;
    for (int r = 0; r < map.height; ++r) {
        unsigned char* row = map.plane[0].data + static_cast<ptrdiff_t>(r) * map.plane[0].rowStride;
        if (map.bits == 8) {
            AlphaTables const& tables = Tables8();
            const unsigned char* table = straighten ? tables.unpremultiply : tables.premultiply;
            for (int x = 0; x < width; ++x) {
                unsigned char* pixel = row + static_cast<ptrdiff_t>(x) * planes;
                const unsigned char* lane = table + pixel[0] * 256;
                for (int k = 1; k < planes; ++k)
                    pixel[k] = lane[pixel[k]];
            }
        } else {
            uint16_t* samples = reinterpret_cast<uint16_t*>(row);
            for (int x = 0; x < width; ++x) {
                uint16_t* pixel = samples + static_cast<ptrdiff_t>(x) * planes;
                const unsigned a = pixel[0];
                for (int k = 1; k < planes; ++k)
                    pixel[k] = static_cast<uint16_t>(straighten ? CAlpha::UnpremultiplySample(pixel[k], a, 65535)
                                                                : CAlpha::PremultiplySample(pixel[k], a, 65535));
            }
        }
    }
}

// Fills `map` with the pixels of the rectangle whose top-left is (x, y), every
// coordinate clamped into the image: beyond the edges the edge pixels repeat.
void FetchClamped(CImage const& image, int x, int y, CPixMap& map)
{
    const int w = image.Width(), h = image.Height();
    const size_t pixelBytes = static_cast<size_t>(image.GetPlanes()) * (image.GetBitsPerPlane() / 8);
    // Columns [x0, x1) of the map lie inside the image; those left of x0 repeat column
    // 0 of the image, those from x1 on its last column.
    const int x0 = std::clamp(-x, 0, map.width), x1 = std::clamp(w - x, x0, map.width);
    for (int r = 0; r < map.height; ++r) {
        const unsigned char* srcRow = image.StoreRow(std::clamp(y + r, 0, h - 1));
        unsigned char* dstRow = map.plane[0].data + static_cast<ptrdiff_t>(r) * map.plane[0].rowStride;
        for (int c = 0; c < x0; ++c)
            std::memcpy(dstRow + c * pixelBytes, srcRow, pixelBytes);
        if (x1 > x0)
            std::memcpy(dstRow + x0 * pixelBytes, srcRow + (x + x0) * pixelBytes, (x1 - x0) * pixelBytes);
        const unsigned char* last = srcRow + (w - 1) * pixelBytes;
        for (int c = std::max(x1, x0); c < map.width; ++c)
            std::memcpy(dstRow + c * pixelBytes, last, pixelBytes);
    }
}

} // namespace

CImage* CResize::Resize(CImage const& image, int width, int height, Options const& options, CImageError::IOError& error)
{
    error = CImageError::IOERR_NONE;
    if (width < 1 || height < 1) {
        error = CImageError::IOERR_BAD_FORMAT;
        return nullptr;
    }
    const IMAGE_MODE mode = image.GetMode();
    const int bits = image.GetBitsPerPlane();
    if (image.GetPlanes() < 1 || (bits != 8 && bits != 16) || image.Width() < 1 || image.Height() < 1 ||
        !image.StoreRow(0)) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    if (!CPixelLimit::Allows(width, height)) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    const bool premultiply = options.smooth && CAlpha::Premultipliable(mode);
    const size_t pixelBytes = static_cast<size_t>(image.GetPlanes()) * (bits / 8);
    std::unique_ptr<CImage> result;
    try {
        result.reset(new CImage(mode, width, height, image.GetDpi()));
        result->SetLut(image.GetLut());
        const CScale prototype(CSize(width, height), CSize(image.Width(), image.Height()), options.smooth);
        std::atomic<bool> failed{false};
        const size_t tileRows = (static_cast<size_t>(height) + kTile - 1) / kTile;
        CParallel::ForRanges(tileRows, options.threads, 1, [&](size_t begin, size_t end) {
            CScale scale(prototype);
            CPixMap out(mode, kTile, kTile, true);
            for (size_t tileRow = begin; tileRow < end && !failed; ++tileRow) {
                const int y = static_cast<int>(tileRow) * kTile;
                for (int x = 0; x < width; x += kTile) {
                    const CRect tile(x, y, std::min(x + kTile, width), std::min(y + kTile, height));
                    CRect src;
                    scale.GetSrcRect(tile, src);
                    CPixMap in(mode, src.Width(), src.Height(), true);
                    FetchClamped(image, src.left, src.top, in);
                    if (premultiply)
                        ApplyAlpha(in, false);
                    out.width = tile.Width();
                    out.height = tile.Height();
                    if (!scale.Transform(out, in)) {
                        failed = true;
                        return;
                    }
                    if (premultiply)
                        ApplyAlpha(out, true);
                    for (int r = 0; r < out.height; ++r)
                        std::memcpy(result->StoreRow(y + r) + x * pixelBytes,
                                    out.plane[0].data + static_cast<ptrdiff_t>(r) * out.plane[0].rowStride,
                                    out.width * pixelBytes);
                }
            }
        });
        if (failed) {
            error = CImageError::IOERR_NO_MEMORY;
            return nullptr;
        }
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    return result.release();
}
