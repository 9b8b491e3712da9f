// CTiffRows: the first page read in file order through libtiff, each file row turned
// into a store row as CTiffIO::Decode turns it (tiff/tiff_codec.h).
//
// Memory: libtiff's handle (its strip or tile tables and the compressed bytes of one
// strip or tile), one file row or one tile of scratch, and for tiles and planar strips
// one band of store rows (a tile row, or a strip, tall).
#include "tiff/TiffRows.h"

#include "tiff/tiff_codec.h"
#include "tiff/tiff_refusal.h"

#include "image/codec_file.h"
#include "platform/File.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

using namespace tiff_codec;

namespace {

const char kRenderedSentence[] = "TIFF: this kind of samples is read whole (through libtiff's RGBA renderer)";
const char kTallBandSentence[] = "TIFF: the strips or tiles are too tall to read by rows";

// At most this many bytes of band or scratch: CTiffIO::Decode's scratch floor.
uint64_t BandLimit()
{
    return kScratchFloor;
}

} // namespace

struct CTiffRows::State {
    MemoryStream stream; // the file in memory, or only libtiff's messages
    TiffPtr tif;
    PageReading page;
    size_t pixelBytes = 1; // one store pixel
    size_t storeRowBytes = 0;
    bool banded = false;                // tiles or planar strips: read a band at a time
    bool direct = false;                // scanlines decoded straight into the caller's rows
    std::vector<unsigned char> scratch; // one file row of one plane, or one tile
    std::vector<unsigned char> band;    // banded: rows [bandTop, bandTop + bandRows)
    uint32_t bandTop = 0, bandRows = 0;
    int rowsRead = 0;

    // Whether plane p feeds the image (planar files may carry samples that are dropped).
    bool Uses(int plane) const
    {
        Layout const& L = page.L;
        if (page.kind != PageReading::Samples || !L.separate)
            return true;
        return std::find(L.source, L.source + L.channels, plane) != L.source + L.channels;
    }
    void Put(int plane, const unsigned char* in, size_t count, unsigned char* out) const
    {
        if (page.kind == PageReading::Expanded)
            ExpandRow(page.E, in, count, out);
        else
            ScatterRow(page.L, in, count, page.L.separate ? plane : -1, out);
    }
    bool FillBand(uint32_t top);
    bool ReadRow(uint32_t y, unsigned char* out);
};

// Decodes the band of rows from top: every tile of that tile row, or the strip of
// every plane, scattered into store rows.
bool CTiffRows::State::FillBand(uint32_t top)
{
    Blocks const& B = page.B;
    TIFF* t = tif.get();
    const uint32_t rows = std::min(B.height, page.height - top);
    for (int p = 0; p < B.planes; ++p) {
        if (!Uses(p))
            continue;
        if (!B.tiled) {
            for (uint32_t r = 0; r < rows; ++r)
                if (TIFFReadScanline(t, scratch.data(), top + r, static_cast<uint16_t>(p)) < 0 || stream.failed)
                    return false;
                else
                    Put(p, scratch.data(), page.width, band.data() + r * storeRowBytes);
            continue;
        }
        const tmsize_t tileBytes = static_cast<tmsize_t>(B.blockBytes);
        for (uint32_t x = 0; x < page.width; x += B.width) {
            const uint32_t index = TIFFComputeTile(t, x, top, 0, static_cast<uint16_t>(p));
            if (TIFFReadEncodedTile(t, index, scratch.data(), tileBytes) != tileBytes || stream.failed)
                return false;
            const size_t columns = std::min(B.width, page.width - x);
            for (uint32_t r = 0; r < rows; ++r)
                Put(p, scratch.data() + r * B.rowBytes, columns, band.data() + r * storeRowBytes + x * pixelBytes);
        }
    }
    bandTop = top;
    bandRows = rows;
    return true;
}

bool CTiffRows::State::ReadRow(uint32_t y, unsigned char* out)
{
    if (banded) {
        if (y >= bandTop + bandRows && !FillBand(y))
            return false;
        std::memcpy(out, band.data() + (y - bandTop) * storeRowBytes, storeRowBytes);
    } else if (direct) {
        if (TIFFReadScanline(tif.get(), out, y, 0) < 0 || stream.failed)
            return false;
        FixRowInPlace(page.L, out, page.width);
    } else {
        if (TIFFReadScanline(tif.get(), scratch.data(), y, 0) < 0 || stream.failed)
            return false;
        Put(0, scratch.data(), page.width, out);
    }
    if (page.kind == PageReading::Samples && page.L.associated)
        Unpremultiply(out, page.width, page.L.channels, page.L.bytes);
    return true;
}

CTiffRows::CTiffRows() = default;
CTiffRows::~CTiffRows() = default;

bool CTiffRows::Open(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                     std::string* reason)
{
    readWhole = false;
    state.reset(new (std::nothrow) State);
    if (!state) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "TIFF: out of memory";
        return false;
    }
    state->stream.data = data;
    state->stream.dataSize = size;
    state->tif = OpenStream(state->stream, "rm");
    return Start(size, error, metadata, reason);
}

bool CTiffRows::OpenFile(CString const& path, CImageError::IOError& error, CImageMetadata* metadata,
                         std::string* reason)
{
    readWhole = false;
    state.reset();
    // Opened as CTiffIO::Load opens it, for the same codes; libtiff then reads its own
    // descriptor of the same file.
    CFile opened;
    CFileException cause;
    if (!opened.Open(path, CFile::modeRead | CFile::shareDenyNone, &cause)) {
        error = OpenErrorFromCause(cause.m_cause);
        if (reason)
            *reason = FileSentence(error);
        return false;
    }
    uint64_t length = 0;
    try {
        length = opened.GetLength();
    } catch (CFileException const&) {
        error = CImageError::IOERR_NO_MEMORY; // as Load reports a failed read
        if (reason)
            *reason = FileSentence(error);
        return false;
    }
    state.reset(new (std::nothrow) State);
    const int fd = dup(opened.m_hFile);
    if (!state || fd < 0) {
        if (fd >= 0)
            close(fd);
        state.reset();
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = FileSentence(error);
        return false;
    }
    state->tif = tiff_memory::OpenDescriptor(fd, path.GetString(), state->stream, "rm", kMaxSingleAlloc);
    return Start(length, error, metadata, reason);
}

// The rest of Open once libtiff has the file (or has refused it).
bool CTiffRows::Start(uint64_t fileBytes, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    State& s = *state;
    auto refuse = [&](CImageError::IOError code, std::string const& sentence) {
        error = code;
        if (reason)
            *reason = sentence;
        state.reset();
        return false;
    };
    Refuse("");
    if (!s.tif) {
        Refuse("not-tiff");
        return refuse(CImageError::IOERR_BAD_FORMAT, RefusalSentence("not-tiff", s.stream.message));
    }
    try {
        PageReading& P = s.page;
        if (!DescribePage(s.tif.get(), fileBytes, true, P))
            return refuse(CImageError::IOERR_BAD_FORMAT, RefusalSentence(TiffLoadRefusal(), s.stream.message));
        if (P.kind == PageReading::Rendered) {
            readWhole = true;
            return refuse(CImageError::IOERR_UNSUPPORTED_MODE, kRenderedSentence);
        }
        s.pixelBytes = P.kind == PageReading::Expanded ? 3 : static_cast<size_t>(P.L.channels * P.L.bytes);
        s.storeRowBytes = s.pixelBytes * P.width;
        s.banded = P.B.tiled || (P.kind == PageReading::Samples && P.L.separate);
        s.direct = !s.banded && P.kind == PageReading::Samples && P.B.rowBytes == s.storeRowBytes &&
                   P.L.fileSamples == P.L.channels;
        const uint64_t scratchBytes = P.B.tiled ? P.B.blockBytes : P.B.rowBytes;
        const uint64_t bandBytes = s.banded ? uint64_t{P.B.height} * s.storeRowBytes : 0;
        if (scratchBytes > BandLimit() || bandBytes > BandLimit()) {
            readWhole = true;
            return refuse(CImageError::IOERR_UNSUPPORTED_MODE, kTallBandSentence);
        }
        if (metadata) {
            CImageMetadata found;
            ReadMetadata(s.tif.get(), found);
            // The EXIF IFD, when read, left the handle there: back to the page.
            if (!TIFFSetDirectory(s.tif.get(), 0) || s.stream.failed) {
                Refuse("decode-failed");
                return refuse(CImageError::IOERR_BAD_FORMAT, RefusalSentence("decode-failed", s.stream.message));
            }
            *metadata = std::move(found);
        }
        // Zeroed: a codec that stops early with only a warning leaves part of a row as
        // it was (as in CTiffIO::Decode).
        if (!s.direct)
            s.scratch.assign(static_cast<size_t>(scratchBytes), 0);
        s.band.assign(static_cast<size_t>(bandBytes), 0);
    } catch (std::bad_alloc const&) {
        return refuse(CImageError::IOERR_NO_MEMORY, "TIFF: out of memory");
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

int CTiffRows::Width() const
{
    return state ? static_cast<int>(state->page.width) : 0;
}

int CTiffRows::Height() const
{
    return state ? static_cast<int>(state->page.height) : 0;
}

IMAGE_MODE CTiffRows::Mode() const
{
    return state ? state->page.mode : IM_GRAY;
}

double CTiffRows::Dpi() const
{
    return state ? state->page.dpi : 0.0;
}

CLut CTiffRows::Lut() const
{
    return state ? state->page.lut : CLut();
}

bool CTiffRows::ReadWhole() const
{
    return readWhole;
}

int CTiffRows::RowsRead() const
{
    return state ? state->rowsRead : 0;
}

bool CTiffRows::Read(unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason)
{
    if (!state || count < 0 || count > Height() - state->rowsRead) {
        error = CImageError::IOERR_BAD_FORMAT;
        if (reason)
            *reason = "TIFF: rows asked for beyond the image";
        return false;
    }
    State& s = *state;
    for (int r = 0; r < count; ++r) {
        if (!s.ReadRow(static_cast<uint32_t>(s.rowsRead), rows[r])) {
            error = CImageError::IOERR_BAD_FORMAT;
            if (reason)
                *reason = RefusalSentence("decode-failed", s.stream.message);
            state.reset();
            return false;
        }
        ++s.rowsRead;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
