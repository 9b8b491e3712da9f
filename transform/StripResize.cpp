// CStripResize: CResize's tile flow over a window of source rows.
//
// Output is made one row of 256-row tiles at a time. Before a tile row, the rows its
// tiles' source rectangles reach (clamped into the image) are read into the window;
// rows above them, which no later tile row needs (source rectangles move down with
// their tiles), are dropped first. The window thus holds about (256 x the vertical
// reduction + the filter's margin) source rows.
#include "transform/StripResize.h"

#include "image/Alpha.h"
#include "image/Parallel.h"
#include "image/PixelLimit.h"
#include "transform/Scale.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The destination tile, as CResize cuts it.
constexpr int kTile = 256;

// Source rows [top, top + count) in one block, rowBytes apart.
struct RowWindow {
    std::vector<unsigned char> bytes;
    size_t rowBytes = 0;
    int top = 0;
    int count = 0;

    const unsigned char* Row(int y) const { return bytes.data() + static_cast<size_t>(y - top) * rowBytes; }

    // Drops the rows above newTop.
    void DropAbove(int newTop)
    {
        const int drop = std::min(count, std::max(0, newTop - top));
        if (drop == 0)
            return;
        std::memmove(bytes.data(), bytes.data() + static_cast<size_t>(drop) * rowBytes,
                     static_cast<size_t>(count - drop) * rowBytes);
        top += drop;
        count -= drop;
    }

    // Reads rows until the window reaches row bottom (exclusive). May throw std::bad_alloc.
    bool ReadTo(int bottom, CStripResize::RowReader const& read)
    {
        const int more = bottom - (top + count);
        if (more <= 0)
            return true;
        const size_t needed = static_cast<size_t>(count + more) * rowBytes;
        if (bytes.size() < needed)
            bytes.resize(needed);
        std::vector<unsigned char*> rows(static_cast<size_t>(more));
        for (int r = 0; r < more; ++r)
            rows[r] = bytes.data() + static_cast<size_t>(count + r) * rowBytes;
        if (!read(rows.data(), more))
            return false;
        count += more;
        return true;
    }
};

// CResize's fetch from the window: the rectangle at (x, y), coordinates clamped into
// the width x height source, whose clamped rows the window holds.
void FetchClamped(RowWindow const& window, int width, int height, size_t pixelBytes, int x, int y, CPixMap& map)
{
    const int x0 = std::clamp(-x, 0, map.width), x1 = std::clamp(width - x, x0, map.width);
    for (int r = 0; r < map.height; ++r) {
        const unsigned char* srcRow = window.Row(std::clamp(y + r, 0, height - 1));
        unsigned char* dstRow = map.plane[0].data + static_cast<ptrdiff_t>(r) * map.plane[0].rowStride;
        for (int c = 0; c < x0; ++c)
            std::memcpy(dstRow + c * pixelBytes, srcRow, pixelBytes);
        if (x1 > x0)
            std::memcpy(dstRow + x0 * pixelBytes, srcRow + (x + x0) * pixelBytes, (x1 - x0) * pixelBytes);
        const unsigned char* last = srcRow + (width - 1) * pixelBytes;
        for (int c = std::max(x1, x0); c < map.width; ++c)
            std::memcpy(dstRow + c * pixelBytes, last, pixelBytes);
    }
}

} // namespace

CImage* CStripResize::Resize(int srcWidth, int srcHeight, IMAGE_MODE mode, double dpi, RowReader const& read, int width,
                             int height, CResize::Options const& options, CImageError::IOError& error)
{
    error = CImageError::IOERR_NONE;
    if (width < 1 || height < 1 || srcWidth < 1 || srcHeight < 1) {
        error = CImageError::IOERR_BAD_FORMAT;
        return nullptr;
    }
    if (options.smooth && CAlpha::Premultipliable(mode)) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return nullptr;
    }
    if (!CPixelLimit::Allows(width, height)) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
    try {
        std::unique_ptr<CImage> result(new CImage(mode, width, height, dpi));
        const int bits = result->GetBitsPerPlane();
        if (result->GetPlanes() < 1 || (bits != 8 && bits != 16)) {
            error = CImageError::IOERR_UNSUPPORTED_MODE;
            return nullptr;
        }
        const size_t pixelBytes = static_cast<size_t>(result->GetPlanes()) * (bits / 8);
        RowWindow window;
        window.rowBytes = pixelBytes * static_cast<size_t>(srcWidth);
        CScale prototype(CSize(width, height), CSize(srcWidth, srcHeight), options.smooth);
        const size_t tilesPerRow = (static_cast<size_t>(width) + kTile - 1) / kTile;
        for (int y = 0; y < height; y += kTile) {
            // The source rows of this tile row, clamped into the image.
            int top = srcHeight, bottom = 0;
            for (int x = 0; x < width; x += kTile) {
                CRect src;
                prototype.GetSrcRect(CRect(x, y, std::min(x + kTile, width), std::min(y + kTile, height)), src);
                top = std::min(top, std::clamp(static_cast<int>(src.top), 0, srcHeight - 1));
                bottom = std::max(bottom, std::clamp(static_cast<int>(src.bottom), 1, srcHeight));
            }
            window.DropAbove(top);
            if (!window.ReadTo(bottom, read)) {
                error = CImageError::IOERR_BAD_FORMAT;
                return nullptr;
            }
            std::atomic<bool> failed{false};
            CParallel::ForRanges(tilesPerRow, options.threads, 1, [&](size_t begin, size_t end) {
                CScale scale(prototype);
                CPixMap out(mode, kTile, kTile, true);
                for (size_t tile = begin; tile < end && !failed; ++tile) {
                    const int x = static_cast<int>(tile) * kTile;
                    const CRect rect(x, y, std::min(x + kTile, width), std::min(y + kTile, height));
                    CRect src;
                    scale.GetSrcRect(rect, src);
                    CPixMap in(mode, src.Width(), src.Height(), true);
                    FetchClamped(window, srcWidth, srcHeight, pixelBytes, src.left, src.top, in);
                    out.width = rect.Width();
                    out.height = rect.Height();
                    if (!scale.Transform(out, in)) {
                        failed = true;
                        return;
                    }
                    for (int r = 0; r < out.height; ++r)
                        std::memcpy(result->StoreRow(y + r) + x * pixelBytes,
                                    out.plane[0].data + static_cast<ptrdiff_t>(r) * out.plane[0].rowStride,
                                    out.width * pixelBytes);
                }
            });
            if (failed) {
                error = CImageError::IOERR_NO_MEMORY;
                return nullptr;
            }
        }
        return result.release();
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
}
