// libtiff over a file held in memory (internal to the TIFF library): the client
// callbacks of TIFFClientOpenExt for reading a block of bytes or writing into a
// growing vector, and per-handle message handlers that record the first error and
// print nothing. CTiffIO (decode, encode) and its header reader share them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace tiff_memory {

struct MemoryStream {
    std::vector<unsigned char>* bytes = nullptr; // the file being written (it grows), or
    const unsigned char* data = nullptr;         // the file being read
    size_t dataSize = 0;
    // Instead of bytes: a file descriptor written at the stream's positions (pwrite),
    // for a file too large to hold in memory; the same calls make the same bytes.
    int fd = -1;
    size_t fileSize = 0;
    toff_t pos = 0;
    bool failed = false;    // a message of error level was reported
    char message[160] = {}; // the first such message, for the reason of a refusal
    int writeErrno = 0;     // the operating system's reason when a write to fd failed

    const unsigned char* Data() const { return bytes ? bytes->data() : data; }
    size_t Size() const { return fd >= 0 ? fileSize : bytes ? bytes->size() : dataSize; }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Opens the stream with libtiff (mode "r", "rm", "w"...), no single libtiff
// allocation above maxSingleAlloc bytes; null when libtiff refuses (stream.failed and
// stream.message then say why) or its options cannot be allocated.
TiffPtr Open(MemoryStream& stream, const char* mode, tmsize_t maxSingleAlloc);

// Opens a file by its descriptor with libtiff's own file I/O (mode "rm": read as
// needed, not mapped), with the same limit and handlers: the stream only records the
// messages. libtiff owns fd from then on; it is closed here when the open fails.
TiffPtr OpenDescriptor(int fd, const char* name, MemoryStream& messages, const char* mode, tmsize_t maxSingleAlloc);

} // namespace tiff_memory
