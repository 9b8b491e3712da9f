// CStripResize: CResize's tile flow over a window of source rows.
//
// Output is made one row of 256-row tiles at a time. Before a tile row, the rows its
// tiles' source rectangles reach are read into the window; rows above them, which no
// later tile row needs (source rectangles move down with their tiles), are dropped
// first. The window thus holds about (256 x the vertical reduction + the filter's
// margin) source rows. Its rows carry the edge pixels repeated as far as any source
// rectangle reaches beyond the image (rows above and below the image are copies of
// the edge rows), which is CResize's clamped fetch done once per row instead of once
// per tile: each tile then reads its rectangle straight from the window.
//
// Reading ahead, a second thread calls the reader into a ring of rows: as many as the
// tile row that needs the most new rows takes, plus one band, so that while one tile
// row is filtered the next one's rows are read. The resize takes rows out of the ring
// into its window in order; the reader waits while the ring is full, the resize while
// it is empty.
#include "transform/StripResize.h"

#include "image/Alpha.h"
#include "image/Parallel.h"
#include "image/PixelLimit.h"
#include "transform/Scale.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The destination tile, as CResize cuts it.
constexpr int kTile = 256;
// Rows the read-ahead thread asks the reader for at once, at most (a JPEG decoder's
// strip of 16 rows).
constexpr int kBandRows = 16;

// Source rows [top, top + count) in one block, rowBytes apart, each with padLeft and
// padRight copies of its edge pixels on either side; rows above the image (top
// negative) are copies of row 0 and rows from the source height on copies of its last
// row. Every tile's source rectangle is then a plain view into the window: no tile is
// copied or clamped.
struct RowWindow {
    std::vector<unsigned char> bytes;
    size_t pixelBytes = 0;
    int srcWidth = 0, srcHeight = 0;
    int padLeft = 0, padRight = 0;
    size_t rowBytes = 0;
    int top = 0;
    int count = 0;

    RowWindow(size_t pixelBytes, int srcWidth, int srcHeight, int padLeft, int padRight, int top)
        : pixelBytes(pixelBytes), srcWidth(srcWidth), srcHeight(srcHeight), padLeft(padLeft), padRight(padRight),
          rowBytes(pixelBytes * (static_cast<size_t>(padLeft) + srcWidth + padRight)), top(top)
    {
    }

    // Row y (from -padTop to srcHeight + padBottom - 1), its first padding pixel.
    unsigned char* Row(int y) { return bytes.data() + static_cast<size_t>(y - top) * rowBytes; }
    // Pixel (x, y), x from -padLeft to srcWidth + padRight - 1.
    unsigned char* At(int x, int y) { return Row(y) + static_cast<size_t>(x + padLeft) * pixelBytes; }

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

    // Fills rows until the window reaches row bottom (exclusive), reading the source
    // rows among them. May throw std::bad_alloc.
    bool ReadTo(int bottom, CStripResize::RowReader const& read)
    {
        const int first = top + count;
        if (bottom <= first)
            return true;
        const size_t needed = static_cast<size_t>(bottom - top) * rowBytes;
        if (bytes.size() < needed)
            bytes.resize(needed);
        const int readFrom = std::max(first, 0), readTo = std::min(bottom, srcHeight);
        if (readTo > readFrom) {
            std::vector<unsigned char*> rows(static_cast<size_t>(readTo - readFrom));
            for (int y = readFrom; y < readTo; ++y)
                rows[y - readFrom] = At(0, y);
            if (!read(rows.data(), readTo - readFrom))
                return false;
            for (int y = readFrom; y < readTo; ++y) {
                for (int x = -padLeft; x < 0; ++x)
                    std::memcpy(At(x, y), At(0, y), pixelBytes);
                for (int x = srcWidth; x < srcWidth + padRight; ++x)
                    std::memcpy(At(x, y), At(srcWidth - 1, y), pixelBytes);
            }
        }
        // Rows beyond the image: copies of the edge row, whole with their padding.
        for (int y = first; y < std::min(bottom, 0); ++y)
            std::memcpy(Row(y), Row(0), rowBytes);
        for (int y = std::max(first, srcHeight); y < bottom; ++y)
            std::memcpy(Row(y), Row(srcHeight - 1), rowBytes);
        count = bottom - top;
        return true;
    }
};

// The reader on a thread of its own, `capacity` rows ahead of Take at most. Rows
// [consumed, produced) of the source are in the ring, row i in slot i % capacity; the
// reader writes only slots of rows at or beyond produced and Take reads only slots
// below it, so the copies run outside the lock.
class ReadAhead {
public:
    // Starts the thread. May throw std::bad_alloc or std::system_error.
    ReadAhead(CStripResize::RowReader const& read, int total, size_t rowBytes, int capacity)
        : read_(read), ring_(static_cast<size_t>(capacity) * rowBytes), rowBytes_(rowBytes), capacity_(capacity),
          total_(total)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~ReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReadAhead(ReadAhead const&) = delete;
    ReadAhead& operator=(ReadAhead const&) = delete;

    // Whether the reader is through: every row read, or failed.
    bool Finished()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_ || produced_ == total_;
    }

    // The next count rows, as a RowReader; false once the reader has failed and the
    // rows it gave before are used up.
    bool Take(unsigned char* const* rows, int count)
    {
        for (int done = 0; done < count;) {
            int first, n;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return failed_ || produced_ > consumed_; });
                if (produced_ == consumed_)
                    return false;
                first = consumed_ % capacity_;
                n = std::min({count - done, produced_ - consumed_, capacity_ - first});
            }
            for (int r = 0; r < n; ++r)
                std::memcpy(rows[done + r], Slot(first + r), rowBytes_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                consumed_ += n;
            }
            changed_.notify_all();
            done += n;
        }
        return true;
    }

private:
    unsigned char* Slot(int slot) { return ring_.data() + static_cast<size_t>(slot) * rowBytes_; }

    void Run()
    {
        unsigned char* rows[kBandRows];
        for (;;) {
            int first, n;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock,
                              [this] { return stopping_ || produced_ == total_ || produced_ - consumed_ < capacity_; });
                if (stopping_ || produced_ == total_)
                    return;
                first = produced_ % capacity_;
                n = std::min({kBandRows, capacity_ - (produced_ - consumed_), capacity_ - first, total_ - produced_});
            }
            for (int r = 0; r < n; ++r)
                rows[r] = Slot(first + r);
            bool ok = false;
            try {
                ok = read_(rows, n);
            } catch (...) {
                ok = false;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ok)
                    produced_ += n;
                else
                    failed_ = true;
            }
            changed_.notify_all();
            if (!ok)
                return;
        }
    }

    CStripResize::RowReader const& read_;
    std::vector<unsigned char> ring_;
    const size_t rowBytes_;
    const int capacity_;
    const int total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int produced_ = 0, consumed_ = 0;
    bool failed_ = false, stopping_ = false;
    std::thread thread_;
};

} // namespace

CImage* CStripResize::Resize(int srcWidth, int srcHeight, IMAGE_MODE mode, double dpi, RowReader const& read, int width,
                             int height, CResize::Options const& options, CImageError::IOError& error, Reading reading,
                             RowsDone const& done)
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
        CScale prototype(CSize(width, height), CSize(srcWidth, srcHeight), options.smooth);
        const size_t tilesPerRow = (static_cast<size_t>(width) + kTile - 1) / kTile;

        // The source rows [top, bottom) of every tile row, and how far the source
        // rectangles reach beyond the image on each side.
        std::vector<std::pair<int, int>> spans;
        int padLeft = 0, padRight = 0, mostNewRows = 0;
        for (int y = 0; y < height; y += kTile) {
            int top = INT_MAX, bottom = INT_MIN;
            for (int x = 0; x < width; x += kTile) {
                CRect src;
                prototype.GetSrcRect(CRect(x, y, std::min(x + kTile, width), std::min(y + kTile, height)), src);
                top = std::min(top, static_cast<int>(src.top));
                bottom = std::max(bottom, static_cast<int>(src.bottom));
                padLeft = std::max(padLeft, static_cast<int>(-src.left));
                padRight = std::max(padRight, static_cast<int>(src.right) - srcWidth);
            }
            // Rows the reader gives for this tile row (beyond the image: copies).
            const int readBottom = std::clamp(bottom, 0, srcHeight);
            mostNewRows =
                std::max(mostNewRows, readBottom - (spans.empty() ? 0 : std::clamp(spans.back().second, 0, srcHeight)));
            spans.emplace_back(top, bottom);
        }

        RowWindow window(pixelBytes, srcWidth, srcHeight, padLeft, padRight, spans.front().first);
        if (window.rowBytes > static_cast<size_t>(INT_MAX))
            throw std::bad_alloc(); // a tile view's row stride is an int
        std::unique_ptr<ReadAhead> ahead;
        // With one row of tiles the filter waits for every row anyway: nothing to overlap.
        if (reading == Reading::Ahead && spans.size() > 1) {
            try {
                ahead.reset(new ReadAhead(read, srcHeight, pixelBytes * static_cast<size_t>(srcWidth),
                                          std::min(srcHeight, mostNewRows + kBandRows)));
            } catch (std::system_error const&) {
                // No thread to be had: the rows are read in line, as without Ahead.
            }
        }
        const RowReader taken = [&ahead](unsigned char* const* rows, int count) { return ahead->Take(rows, count); };
        RowReader const& source = ahead ? taken : read;

        for (size_t tileRow = 0; tileRow < spans.size(); ++tileRow) {
            const int y = static_cast<int>(tileRow) * kTile;
            window.DropAbove(spans[tileRow].first);
            if (!window.ReadTo(spans[tileRow].second, source)) {
                error = CImageError::IOERR_BAD_FORMAT;
                return nullptr;
            }
            // While the reader still works, the filter leaves it a core of its own:
            // the reader is the slower side, and the last tile row has every thread.
            const unsigned threads = options.threads ? options.threads : CParallel::Threads();
            const unsigned filterThreads = ahead && threads > 1 && !ahead->Finished() ? threads - 1 : threads;
            std::atomic<bool> failed{false};
            CParallel::ForRanges(tilesPerRow, filterThreads, 1, [&](size_t begin, size_t end) {
                CScale scale(prototype);
                CPixMap out(mode, kTile, kTile, true);
                // The source rectangle of each tile, viewed in the window (no buffer of its own).
                CPixMap in(mode, 0, 0, true);
                in.plane[0].rowStride = static_cast<int>(window.rowBytes);
                for (size_t tile = begin; tile < end && !failed; ++tile) {
                    const int x = static_cast<int>(tile) * kTile;
                    const CRect rect(x, y, std::min(x + kTile, width), std::min(y + kTile, height));
                    CRect src;
                    scale.GetSrcRect(rect, src);
                    in.width = src.Width();
                    in.height = src.Height();
                    in.plane[0].data = window.At(src.left, src.top);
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
            if (done)
                done(*result, y, std::min(kTile, height - y));
        }
        return result.release();
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return nullptr;
    }
}
