// CBmpCodec: the BMP reader and writer (BmpIO.cpp) over memory and atomic files, and
// the sentences for the reader's refusals (bmp_refusal.h).
#include "bmp/BmpCodec.h"

#include "bmp/BmpIO.h"
#include "bmp/bmp_file.h"
#include "bmp/bmp_refusal.h"
#include "image/codec_file.h"
#include "platform/File.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// One sentence for the reason of the last load on this thread (bmp::LoadRefusal).
std::string RefusalText()
{
    using R = bmp::Refusal;
    // The row is built before the switch. It is -1 unless the last load stopped in RLE data, so
    // only the RLE sentences below use it.
    const std::string row = std::to_string(bmp::LoadRefusalRow());
    // This reads the thread-local refusal left by the last load. It must run on the same thread,
    // right after that load and before another load can reset it.
    switch (bmp::LoadRefusal()) {
    case R::TruncatedHeader: return "BMP: the file ends inside its headers";
    case R::BadHeaderSize: return "BMP: OS/2 bitmaps (12-byte header) are not supported";
    case R::TopDown: return "BMP: top-down bitmaps are not supported";
    case R::BadSize: return "BMP: width or height outside 1 to 32766";
    case R::OverPixelLimit: return "BMP: the image has more pixels than the pixel limit allows";
    case R::BadBitCount: return "BMP: the bit count is not 1, 4, 8, 16, 24 or 32";
    case R::BadCompression: return "BMP: unknown compression, or one that does not fit the bit count";
    case R::BadColourCount: return "BMP: a negative colour count";
    case R::TruncatedTable: return "BMP: the file ends inside the colour table";
    case R::TooShortForPixels: return "BMP: the file ends before the pixel data";
    // RLE refusals name the image row (counted from the top) the stream had reached.
    case R::RleTruncated: return "BMP: the run-length data ends in row " + row + ", before the image is complete";
    case R::RleRunPastRightEdge: return "BMP: an RLE run passes the right edge in row " + row;
    case R::RleLiteralPastRightEdge: return "BMP: an RLE literal passes the right edge in row " + row;
    case R::RleDeltaPastRightEdge: return "BMP: an RLE delta moves past the right edge in row " + row;
    case R::RleDeltaAboveTop: return "BMP: an RLE delta in row " + row + " moves above the top row";
    case R::OutOfMemory: return "out of memory";
    case R::None: break;
    }
    // A load that set no refusal ends here. That includes a read or seek exception caught by the
    // reader, and an open failure.
    return "BMP: not a valid or supported bitmap";
}

// A read-only file over bytes in memory, for the reader.
class MemoryReader : public CFile {
public:
    MemoryReader(const unsigned char* data, size_t size) : data(data), size(size) {}
    UINT Read(void* buffer, UINT count) override
    {
        // Position never passes size, because Seek clamps it and Read advances by at most what is
        // left. So the subtraction cannot wrap, and a read at the end returns 0, which the
        // reader's ReadAll takes as a short read.
        const size_t n = std::min<size_t>(count, size - position);
        if (n > 0)
            std::memcpy(buffer, data + position, n);
        position += n;
        return static_cast<UINT>(n);
    }
    void Write(const void*, UINT) override { throw CFileException(CFileException::accessDenied); }
    ULONGLONG Seek(LONGLONG offset, UINT from) override
    {
        // Any origin other than begin or current is taken as the end of the data.
        const long long base = from == begin ? 0 : from == current ? static_cast<long long>(position) : size;
        const long long target = base + offset;
        if (target < 0)
            throw CFileException(CFileException::badSeek);
        // A seek past the end stops at the end. For example, with size 100, Seek(150, begin)
        // leaves position at 100, so later reads return 0 instead of reaching beyond the data.
        position = std::min<size_t>(static_cast<size_t>(target), size);
        return position;
    }
    ULONGLONG GetPosition() const override { return position; }
    ULONGLONG GetLength() const override { return size; }
    void Close() override {}
    void Abort() override {}

private:
    const unsigned char* data;
    size_t size;
    size_t position = 0;
};

// A write-only file growing a byte vector, for the writer.
class MemoryWriter : public CFile {
public:
    explicit MemoryWriter(std::vector<unsigned char>& out) : out(out) {}
    UINT Read(void*, UINT) override { throw CFileException(CFileException::accessDenied); }
    void Write(const void* buffer, UINT count) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        // The vector grows only when a write reaches past its size; resize fills any gap with
        // zeros. The file writer first seeks to 14 and writes the bitmap, which leaves 14 zero
        // bytes, then seeks back to 0 and overwrites them with the file header.
        if (position + count > out.size())
            out.resize(position + count);
        std::copy(bytes, bytes + count, out.begin() + static_cast<std::ptrdiff_t>(position));
        position += count;
    }
    ULONGLONG Seek(LONGLONG offset, UINT from) override
    {
        const long long base = from == begin     ? 0
                               : from == current ? static_cast<long long>(position)
                                                 : static_cast<long long>(out.size());
        if (base + offset < 0)
            throw CFileException(CFileException::badSeek);
        // Unlike the reader, this seek may go past the end; the vector grows on the next Write.
        position = static_cast<size_t>(base + offset);
        return position;
    }
    ULONGLONG GetPosition() const override { return position; }
    ULONGLONG GetLength() const override { return out.size(); }
    void Close() override {}
    void Abort() override {}

private:
    std::vector<unsigned char>& out;
    size_t position = 0;
};

// The writer turns a failure of its file into an error code; this file keeps the
// exception it threw, so the save can still say why ("disk full").
class RecordingAtomicFile : public CAtomicFile {
public:
    void Write(const void* buffer, UINT count) override
    {
        try {
            CAtomicFile::Write(buffer, count);
        } catch (CFileException const& e) {
            // The exception is copied before it is rethrown. The writer's own catch keeps only an
            // error code, and this copy is what lets Save quote the system's sentence.
            failure = e;
            throw;
        }
    }
    ULONGLONG Seek(LONGLONG offset, UINT from) override
    {
        try {
            return CAtomicFile::Seek(offset, from);
        } catch (CFileException const& e) {
            failure = e;
            throw;
        }
    }
    // A cause of none means no write or seek has failed. Save checks this before using the text.
    CFileException failure{CFileException::none, 0, CString()};
};

bool Fail(CImageError::IOError& error, std::string* reason, CImageError::IOError code, std::string const& text)
{
    // This sets the code, the sentence when one was asked for, and returns false, so each failure
    // path is a single return.
    error = code;
    if (reason)
        *reason = text;
    return false;
}

// The writer reads the image only; its CImage& predates const.
CImage& Writable(CImage const& image)
{
    return const_cast<CImage&>(image);
}

} // namespace

CImage* CBmpCodec::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, std::string* reason)
{
    MemoryReader file(data, size);
    // The data must be a whole file with its 14-byte file header. The pixel offset in that header
    // counts from the first byte of data. LoadFile clears the thread's refusal first.
    CImage* image = bmp::LoadFile(file, error);
    // On success the reason is emptied; on failure it is read right after the load, on this
    // thread.
    if (reason)
        *reason = image ? std::string() : RefusalText();
    return image;
}

CImage* CBmpCodec::Load(CString const& path, CImageError::IOError& error, std::string* reason)
{
    CImage* image = CBmpIO::Load(path, error);
    if (reason)
        *reason = image ? std::string() : RefusalText();
    return image;
}

bool CBmpCodec::Encode(CImage const& image, bool rle, std::vector<unsigned char>& out, CImageError::IOError& error,
                       std::string* reason)
{
    // Clearing out first means a failed encode leaves it empty, and a successful one holds exactly
    // the file from offset 0.
    out.clear();
    try {
        MemoryWriter file(out);
        // SaveFile turns file exceptions into codes; an unsupported mode, for example, comes back
        // as false with IOERR_UNSUPPORTED_MODE.
        if (bmp::SaveFile(file, Writable(image), rle, error)) {
            if (reason)
                reason->clear();
            return true;
        }
        out.clear();
        // The writer's own code is kept as it is. There is no system sentence for memory output,
        // so the reason stays empty.
        return Fail(error, reason, error, std::string());
    } catch (std::bad_alloc const&) {
        out.clear();
        return Fail(error, reason, CImageError::IOERR_NO_MEMORY, "out of memory");
    }
}

bool CBmpCodec::Save(CString const& path, CImage const& image, bool rle, CImageError::IOError& error,
                     std::string* reason)
{
    try {
        RecordingAtomicFile file;
        CFileException cause;
        if (!file.Create(path, &cause))
            return Fail(error, reason, WriteErrorFromCause(cause.m_cause), FileErrorText(cause));
        // A false return covers both the writer's codes and file failures that SaveFile caught.
        // For the latter, the recorded exception still carries the cause.
        if (!bmp::SaveFile(file, Writable(image), rle, error)) {
            // Discarding removes the temporary file, so an existing target stays as it was.
            file.Discard();
            // A false return that still says IOERR_NONE is reported as IOERR_CREATE_FAILED, so the
            // caller never sees success on a failure.
            return Fail(error, reason, error == CImageError::IOERR_NONE ? CImageError::IOERR_CREATE_FAILED : error,
                        file.failure.m_cause != CFileException::none ? FileErrorText(file.failure) : std::string());
        }
        file.Commit(); // throws CFileException on failure
    } catch (CFileException const& e) {
        return Fail(error, reason, WriteErrorFromCause(e.m_cause), FileErrorText(e));
    } catch (std::bad_alloc const&) {
        return Fail(error, reason, CImageError::IOERR_NO_MEMORY, "out of memory");
    }
    // This point is reached only after Commit has put the complete file in place.
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
