/*
 * Connects libtiff to a MemoryStream. The Stream callbacks read from a fixed byte block, grow a
 * vector on write, or read and write a file descriptor at the stream's own position, and the
 * message handlers record the first error in the stream instead of printing it. Open passes the
 * stream both as the client handle and as the handlers' user pointer, so every callback and
 * handler of one TIFF shares the same position, size and failure state. OpenDescriptor leaves the
 * I/O to libtiff and keeps only the handlers and the allocation cap.
 */
#include "tiff/tiff_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

namespace tiff_memory {

namespace {

tmsize_t StreamRead(thandle_t h, void* buffer, tmsize_t size)
{
    MemoryStream* s = static_cast<MemoryStream*>(h);
    // A non-positive size, or a position at or past the end, reads nothing and returns 0, which
    // libtiff takes as the end of the data.
    if (size <= 0 || s->pos >= s->Size())
        return 0;
    // Clamps the request to the bytes left: with Size() 100 and pos 90, a request of 32 reads 10.
    const size_t n = std::min<size_t>(static_cast<size_t>(size), s->Size() - static_cast<size_t>(s->pos));
    if (s->fd >= 0) {
        // pread reads at pos without moving the descriptor's own offset, so pos alone tracks
        // libtiff's place; it advances by the bytes actually got, which may be fewer than n.
        const ssize_t got = pread(s->fd, buffer, n, static_cast<off_t>(s->pos));
        if (got < 0)
            return -1;
        s->pos += static_cast<toff_t>(got);
        return static_cast<tmsize_t>(got);
    }
    std::memcpy(buffer, s->Data() + s->pos, n);
    s->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t StreamWrite(thandle_t h, void* buffer, tmsize_t size)
{
    MemoryStream* s = static_cast<MemoryStream*>(h);
    if (size > 0 && s->fd >= 0) {
        // Whole or not at all: a short write is retried until the disk says why not.
        const unsigned char* from = static_cast<const unsigned char*>(buffer);
        size_t done = 0;
        while (done < static_cast<size_t>(size)) {
            const ssize_t n =
                pwrite(s->fd, from + done, static_cast<size_t>(size) - done, static_cast<off_t>(s->pos + done));
            if (n <= 0) {
                // A write of zero bytes is reported as ENOSPC, so writeErrno holds a reason
                // whenever -1 comes back from the descriptor path.
                s->writeErrno = n < 0 ? errno : ENOSPC;
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        s->pos += static_cast<toff_t>(size);
        // fileSize follows the furthest byte written, so Size() and a SEEK_END seek see the file
        // grow.
        s->fileSize = std::max<size_t>(s->fileSize, static_cast<size_t>(s->pos));
        return size;
    }
    // With neither a descriptor nor a vector (a stream being read), a write stores nothing and
    // returns 0.
    if (size <= 0 || !s->bytes)
        return 0;
    try {
        const size_t end = static_cast<size_t>(s->pos) + static_cast<size_t>(size);
        // Writing past the end grows the vector; bytes skipped by a seek beyond the end become
        // zeros, since resize value-initialises them.
        if (end > s->bytes->size())
            s->bytes->resize(end);
    } catch (std::bad_alloc const&) {
        // A failed growth becomes a write error for libtiff instead of an exception thrown through
        // its C code.
        return -1;
    }
    std::memcpy(s->bytes->data() + s->pos, buffer, static_cast<size_t>(size));
    s->pos += static_cast<toff_t>(size);
    return size;
}

// Positions from 0 to 2^40: libtiff's offsets are unsigned, and no file we read or
// write comes near that size.
toff_t StreamSeek(thandle_t h, toff_t offset, int whence)
{
    MemoryStream* s = static_cast<MemoryStream*>(h);
    // Any whence other than SEEK_CUR or SEEK_END counts from 0, as SEEK_SET does.
    const long long base = whence == SEEK_CUR   ? static_cast<long long>(s->pos)
                           : whence == SEEK_END ? static_cast<long long>(s->Size())
                                                : 0;
    const long long target = base + static_cast<long long>(offset);
    // A negative target or one beyond 2^40 fails with (toff_t)-1 and leaves pos unchanged; a seek
    // past the end is allowed, and reads there return 0.
    if (target < 0 || target > (1LL << 40))
        return static_cast<toff_t>(-1);
    s->pos = static_cast<toff_t>(target);
    return s->pos;
}

int StreamClose(thandle_t)
{
    // Nothing to release: the stream is the caller's and is not freed here.
    return 0;
}

toff_t StreamSize(thandle_t h)
{
    return static_cast<MemoryStream*>(h)->Size();
}

int StreamMap(thandle_t, void**, toff_t*)
{
    // Returning 0 reports no mapping, so libtiff reads through StreamRead.
    return 0;
}

void StreamUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    // Only the first error is formatted; later ones keep failed set but leave message as it is,
    // and vsnprintf truncates to the buffer.
    if (!s->failed)
        std::vsnprintf(s->message, sizeof s->message, format, args);
    s->failed = true;
    return 1; // handled: nothing reaches the process-wide handler
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    // Warnings are swallowed so nothing is printed.
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

} // namespace

TiffPtr Open(MemoryStream& stream, const char* mode, tmsize_t maxSingleAlloc)
{
    // OptionsDeleter frees the options on every return, including the early one.
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &stream);
    return TiffPtr(TIFFClientOpenExt("memory", mode, &stream, StreamRead, StreamWrite, StreamSeek, StreamClose,
                                     StreamSize, StreamMap, StreamUnmap, options.get()));
}

TiffPtr OpenDescriptor(int fd, const char* name, MemoryStream& messages, const char* mode, tmsize_t maxSingleAlloc)
{
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    TIFF* tif = nullptr;
    if (options) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxSingleAlloc);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &messages);
        tif = TIFFFdOpenExt(fd, name, mode, options.get());
    }
    // When the options cannot be allocated or libtiff refuses the file, the descriptor is closed
    // here, so the caller never has to close it after this call.
    if (!tif)
        close(fd);
    return TiffPtr(tif);
}

} // namespace tiff_memory
