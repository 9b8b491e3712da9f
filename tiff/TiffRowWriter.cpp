// CTiffRowWriter: tiff_codec::PageWriter fed as rows arrive.
#include "tiff/TiffRowWriter.h"

#include "tiff/tiff_codec.h"

#include "image/codec_file.h"

#include <cerrno>
#include <new>

using namespace tiff_codec;

// Everything one open file needs; a null state means no file is open, and every failure resets it
// so later calls refuse.
struct CTiffRowWriter::State {
    // Filled only when Open writes to memory; with a descriptor it stays empty, so Finish hands
    // back an empty out.
    std::vector<unsigned char> bytes; // the file as libtiff writes it
    MemoryStream stream;
    PageWriter page;
    // Write refuses more rows than height minus rowsWritten, and Finish needs the two to be equal.
    int height = 0;
    int rowsWritten = 0;
};

namespace {

// libtiff fails on valid input only when memory runs out (as CTiffIO::Encode says).
bool EncodeFailure(MemoryStream const& stream, CImageError::IOError& error, std::string* reason)
{
    // A nonzero writeErrno can come only from the descriptor path, so it is reported as a failed
    // write with the operating system's text.
    if (stream.writeErrno != 0) {
        error = CImageError::IOERR_CREATE_FAILED;
        if (reason)
            *reason = FileErrorText(CFileException::generic, stream.writeErrno);
        return false;
    }
    // Any other failure is taken as memory running out, with libtiff's message when it left one.
    error = CImageError::IOERR_NO_MEMORY;
    if (reason)
        *reason = std::string("TIFF: encoding failed (") + (stream.message[0] ? stream.message : "out of memory") + ")";
    return false;
}

bool Succeeded(CImageError::IOError& error, std::string* reason)
{
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

} // namespace

// The table exists from construction, so SetLut can fill it before any Open, and each Open passes
// it to the page writer.
CTiffRowWriter::CTiffRowWriter() : lut(new CLut) {}
CTiffRowWriter::~CTiffRowWriter() = default;

void CTiffRowWriter::SetLut(CLut const& table)
{
    *lut = table;
}

bool CTiffRowWriter::Open(int width, int height, IMAGE_MODE mode, double dpi, TiffWriteOptions const& options,
                          CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    // A descriptor of -1 tells OpenFile to write into the State's own byte vector.
    return OpenFile(-1, width, height, mode, dpi, options, metadata, error, reason);
}

bool CTiffRowWriter::OpenFile(int fd, int width, int height, IMAGE_MODE mode, double dpi,
                              TiffWriteOptions const& options, CImageMetadata const* metadata,
                              CImageError::IOError& error, std::string* reason)
{
    // Dropped first, so a failed Open leaves the writer closed rather than on an earlier file.
    state.reset();
    if (!CheckWritable(mode, width, height, error, reason))
        return false;
    PageExtras extras;
    extras.compression = options.compression;
    extras.predictor = options.predictor;
    extras.metadata = metadata;
    if (metadata)
        extras.description = metadata->comment.c_str();
    try {
        // The State is built on the heap and moved into state only after Begin succeeds; moving
        // the pointer keeps the State's address, so stream.bytes still points at its vector.
        std::unique_ptr<State> s(new State);
        if (fd >= 0)
            s->stream.fd = fd;
        else
            s->stream.bytes = &s->bytes;
        s->height = height;
        if (!s->page.Begin(s->stream, static_cast<uint32_t>(width), static_cast<uint32_t>(height), mode, dpi, *lut,
                           extras))
            return EncodeFailure(s->stream, error, reason);
        state = std::move(s);
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "TIFF: encoding failed (out of memory)";
        return false;
    }
    return Succeeded(error, reason);
}

int CTiffRowWriter::RowsWritten() const
{
    return state ? state->rowsWritten : 0;
}

bool CTiffRowWriter::Write(const unsigned char* const* rows, int count, CImageError::IOError& error,
                           std::string* reason)
{
    // For example, height 10 with 8 rows written and count 3 is refused, and the writer is closed.
    if (!state || count < 0 || count > state->height - state->rowsWritten) {
        state.reset();
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "TIFF: rows written beyond the image";
        return false;
    }
    State& s = *state;
    try {
        for (int r = 0; r < count; ++r) {
            if (!s.page.Row(rows[r])) {
                // The reason is taken before the reset because EncodeFailure reads the stream
                // inside the State.
                const bool failed = EncodeFailure(s.stream, error, reason);
                state.reset();
                return failed;
            }
            ++s.rowsWritten;
        }
    } catch (std::bad_alloc const&) {
        state.reset();
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "TIFF: encoding failed (out of memory)";
        return false;
    }
    return Succeeded(error, reason);
}

bool CTiffRowWriter::Finish(std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    // Taken out of the member first, so the writer is closed whether Finish succeeds or fails.
    std::unique_ptr<State> s = std::move(state);
    if (!s || s->rowsWritten != s->height) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "TIFF: the file was finished before its last row";
        return false;
    }
    try {
        if (!s->page.End())
            return EncodeFailure(s->stream, error, reason);
        // With a descriptor the vector is empty, so out ends up empty.
        out = std::move(s->bytes);
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "TIFF: encoding failed (out of memory)";
        return false;
    }
    return Succeeded(error, reason);
}
