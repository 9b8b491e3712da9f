// CStripResize reading ahead: the reader on a thread of its own fills a ring of rows
// while the filter works, and the result is still CResize's, byte for byte, whatever
// the chunks the reader is asked for and the threads the filter uses; a reader that
// fails or throws part-way ends the resize with an error, never a hang.
#include "tests/TestFiles.h"
#include "transform/Resize.h"
#include "transform/StripResize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Hands out the image's rows in order; fails (or throws) when it reaches row failAt.
struct Rows {
    CImage const& image;
    int failAt = -1;
    bool throws = false;
    std::atomic<int> next{0};

    CStripResize::RowReader Reader()
    {
        return [this](unsigned char* const* rows, int count) {
            if (count < 1 || next + count > image.Height())
                return false;
            for (int r = 0; r < count; ++r, ++next) {
                if (next == failAt) {
                    if (throws)
                        throw std::runtime_error("reader");
                    return false;
                }
                std::memcpy(rows[r], image.StoreRow(next), image.StoreRowBytes());
            }
            return true;
        };
    }
};

void ExpectSameRows(CImage const& got, CImage const& expected)
{
    ASSERT_EQ(got.Width(), expected.Width());
    ASSERT_EQ(got.Height(), expected.Height());
    for (int y = 0; y < expected.Height(); ++y)
        ASSERT_EQ(std::memcmp(got.StoreRow(y), expected.StoreRow(y), expected.StoreRowBytes()), 0) << "row " << y;
}

} // namespace

// Reductions over several tile rows (the ring wraps many times), a source of fewer
// rows than one band, enlargements, 1-pixel results, grey, colour and 16-bit samples,
// nearest sampling with alpha; 1, 2 and 3 filter threads beside the reading thread.
TEST(StripResize, ReadingAheadGivesCResizesBytes)
{
    struct Case {
        IMAGE_MODE mode;
        int srcWidth, srcHeight, width, height;
        bool smooth;
    };
    const Case cases[] = {
        {IM_RGB, 1201, 1999, 301, 517, true},
        {IM_GRAY, 640, 2050, 640, 601, true},
        {IM_RGB, 333, 7, 101, 3, true},
        {IM_RGB, 97, 61, 333, 777, true},
        {IM_RGB, 301, 203, 1, 1, true},
        {IM_RGB16, 403, 899, 101, 263, true},
        {IM_RGB | IM_ALPHA, 300, 1520, 99, 260, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + " to " + std::to_string(c.width) +
                     "x" + std::to_string(c.height));
        ImagePtr source = NoiseImage(c.mode, c.srcWidth, c.srcHeight, static_cast<unsigned>(c.srcHeight));
        CResize::Options options;
        options.smooth = c.smooth;
        options.threads = 1;
        CImageError::IOError error;
        ImagePtr whole(CResize::Resize(*source, c.width, c.height, options, error));
        ASSERT_TRUE(whole);
        for (unsigned threads : {1u, 2u, 3u}) {
            options.threads = threads;
            Rows rows{*source};
            ImagePtr streamed(CStripResize::Resize(c.srcWidth, c.srcHeight, c.mode, 72.0, rows.Reader(), c.width,
                                                   c.height, options, error, CStripResize::Reading::Ahead));
            ASSERT_TRUE(streamed) << error << ", " << threads << " threads";
            EXPECT_EQ(error, CImageError::IOERR_NONE);
            ExpectSameRows(*streamed, *whole);
            EXPECT_EQ(rows.next, c.srcHeight) << "every row read once";
        }
    }
}

// A reader that fails or throws at the first row, inside the first tile row's rows,
// while the filter is on a later tile row, or at the last row: null with
// IOERR_BAD_FORMAT and nothing read past the failure. The reader lives on the
// caller's stack: a reading thread outliving Resize would be caught by the sanitizer.
TEST(StripResize, ReaderFailureAheadEndsTheResize)
{
    ImagePtr source = NoiseImage(IM_RGB, 500, 3000, 3);
    for (bool throws : {false, true})
        for (int failAt : {0, 17, 1500, 2999}) {
            SCOPED_TRACE(std::string(throws ? "throws" : "fails") + " at row " + std::to_string(failAt));
            Rows rows{*source, failAt, throws};
            CImageError::IOError error;
            ImagePtr streamed(CStripResize::Resize(500, 3000, IM_RGB, 72.0, rows.Reader(), 120, 700, CResize::Options(),
                                                   error, CStripResize::Reading::Ahead));
            EXPECT_FALSE(streamed);
            EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
            EXPECT_EQ(rows.next, failAt) << "no row read past the failure";
        }
}
