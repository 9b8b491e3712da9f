// CPngRowWriter: png_codec::RowEncoder fed as rows arrive. Memory: libspng's context
// (its deflate state), two PNG rows, and the compressed file as it grows.
#include "png/PngRowWriter.h"

#include "image/codec_file.h"

#include "png/png_codec.h"

#include <algorithm>
#include <new>

using namespace png_codec;

// Holds one open file's encoder and progress. A null state means no file is open, and each failure
// in Open, Write or Finish leaves it null, so later Write and Finish calls fail until the next
// Open.
struct CPngRowWriter::State {
    RowEncoder encoder;
    int width = 0;
    int height = 0;
    int rowsWritten = 0;
    bool palette = false;
    int pixelBytes = 1;   // store bytes of one pixel
    // The number of PLTE entries written. Write checks each index against it.
    uint32_t entries = 0; // palette entries written
};

// The table is allocated here so that SetLut can copy into it. Open reads it only for a palette
// target.
CPngRowWriter::CPngRowWriter() : lut(new CLut) {}
CPngRowWriter::~CPngRowWriter() = default;

void CPngRowWriter::SetLut(CLut const& table)
{
    *lut = table;
}

bool CPngRowWriter::Open(int width, int height, IMAGE_MODE mode, double dpi, PngWriteOptions const& options,
                         CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    // Open passes -1 where OpenFile takes a descriptor, and the header says Finish then hands the
    // bytes back in out.
    return OpenFile(-1, width, height, mode, dpi, options, metadata, error, reason);
}

bool CPngRowWriter::OpenFile(int fd, int width, int height, IMAGE_MODE mode, double dpi, PngWriteOptions const& options,
                             CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    const Failure fail{error, reason};
    // Drops any earlier file first, so a failed Open leaves the writer closed rather than still
    // holding the previous file.
    state.reset();
    EncodeTarget t;
    // The mode is checked before the size, so an unwritable mode reports IOERR_UNSUPPORTED_MODE
    // even when width or height is zero.
    if (!ChooseTarget(mode, width, height, t)) {
        fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, "PNG: the image's pixel mode cannot be written as PNG");
        return false;
    }
    if (width < 1 || height < 1) {
        fail.Set(CImageError::IOERR_BAD_FORMAT, "PNG: an image without pixels cannot be written");
        return false;
    }
    // ChooseTarget passes this mode, since CPngIO::Encode takes it, so the row writer refuses it
    // itself.
    if (mode == (IM_INDEXED | IM_ALPHA)) {
        fail.Set(CImageError::IOERR_UNSUPPORTED_MODE,
                 "PNG: a palette image with alpha is written whole (tRNS depends on every pixel)");
        return false;
    }
    try {
        std::unique_ptr<State> s(new State);
        s->width = width;
        s->height = height;
        s->pixelBytes = ModePlaneCount(mode) * ModeBitsPerSample(mode) / 8;
        if (t.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
            // CPngIO::Encode writes every colour of the table, and at least one entry.
            s->palette = true;
            // An empty table still counts as one entry, matching the header's promise of at least
            // one.
            s->entries = static_cast<uint32_t>(std::max(lut->GetColors(), 1));
            t.plte.n_entries = s->entries;
            for (uint32_t i = 0; i < s->entries; ++i) {
                LutColor const& c = (*lut)[i];
                // Alpha is always 255 here, since a palette mode with alpha was refused above.
                t.plte.entries[i] = spng_plte_entry{c.red, c.green, c.blue, 255};
            }
            // The bit depth comes from the entry count, as Encode picks it, so the index depth in
            // IHDR matches.
            t.ihdr.bit_depth = IndexDepth(s->entries);
        }
        // Begin writes every chunk before the image data. On failure it has already set error and
        // reason through fail.
        if (!s->encoder.Begin(t, dpi, options, metadata, fail, fd))
            return false;
        // State is kept only once Begin succeeds, so RowsWritten stays 0 after a failed Open.
        state = std::move(s);
    } catch (std::bad_alloc const&) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

int CPngRowWriter::RowsWritten() const
{
    return state ? state->rowsWritten : 0;
}

bool CPngRowWriter::Write(const unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason)
{
    const Failure fail{error, reason};
    // This bounds the total rows. For example, with height 10 and 8 rows written, a count of 3
    // fails and closes the writer.
    if (!state || count < 0 || count > state->height - state->rowsWritten) {
        state.reset();
        fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, "PNG: rows written beyond the image");
        return false;
    }
    State& s = *state;
    for (int r = 0; r < count; ++r) {
        if (s.palette) {
            // An index beyond the table would make CPngIO::Encode write a longer PLTE
            // (and maybe a deeper index) than the one already written.
            for (int x = 0; x < s.width; ++x)
                if (rows[r][x] >= s.entries) {
                    state.reset();
                    fail.Set(CImageError::IOERR_UNSUPPORTED_MODE,
                             "PNG: a pixel's index lies beyond the palette given to the writer");
                    return false;
                }
        }
        const int ret = s.encoder.Row(rows[r]);
        ++s.rowsWritten;
        // SPNG_EOI on the row that completes the image marks the end of the data, not a failure.
        // On any earlier row it is an error.
        if (ret != 0 && !(ret == SPNG_EOI && s.rowsWritten == s.height)) {
            // A nonzero errno means writing to the descriptor failed, so the operating system's
            // reason is reported instead of libspng's code.
            if (s.encoder.WriteErrno() != 0)
                fail.Set(CImageError::IOERR_CREATE_FAILED,
                         FileErrorText(CFileException::generic, s.encoder.WriteErrno()));
            else
                fail.Library(ret);
            state.reset();
            return false;
        }
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

bool CPngRowWriter::Finish(std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    const Failure fail{error, reason};
    // Taking the state out closes the writer whether Finish succeeds or fails.
    std::unique_ptr<State> s = std::move(state);
    if (!s || s->rowsWritten != s->height) {
        fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, "PNG: the file was finished before its last row");
        return false;
    }
    try {
        if (!s->encoder.End(out, fail))
            return false;
    } catch (std::bad_alloc const&) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
