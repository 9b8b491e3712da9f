// CPngRows: libspng's progressive decode (spng_decode_image with
// SPNG_DECODE_PROGRESSIVE, then spng_decode_row once per row), each file row turned
// into a store row as CPngIO::Decode turns it (png/png_codec.h). Memory: libspng's
// context (its inflate window and two file rows) and one file row here when the store
// layout differs from the file's.
#include "png/PngRows.h"

#include "png/png_codec.h"

#include "image/codec_file.h"
#include "platform/File.h"

#include <cstdio>
#include <new>
#include <unistd.h>
#include <vector>

using namespace png_codec;

namespace {

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

const char kInterlacedSentence[] = "PNG: interlaced files are not read by rows";

} // namespace

struct CPngRows::State {
    Context ctx;
    std::unique_ptr<std::FILE, FileClose> file; // the source when read from disk
    const unsigned char* data = nullptr;        // or the file held in memory
    size_t size = 0;
    RowLayout layout;
    CLut lut;
    IMAGE_MODE mode = IM_GRAY;
    double dpi = 0;
    size_t rowBytes = 0;            // one decoded file row (SPNG_FMT_PNG)
    bool direct = false;            // file rows are store rows: decoded into the caller's rows
    std::vector<unsigned char> row; // one file row, when converted
    int rowsRead = 0;
};

CPngRows::CPngRows() = default;
CPngRows::~CPngRows() = default;

bool CPngRows::Open(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                    std::string* reason)
{
    const Failure fail{error, reason};
    interlaced = false;
    state.reset(new (std::nothrow) State);
    if (!state || !(state->ctx = Context(spng_ctx_new(0)))) {
        state.reset();
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    state->data = data;
    state->size = size;
    int ret = ConfigureDecoder(state->ctx.get());
    if (ret == 0)
        ret = spng_set_png_buffer(state->ctx.get(), data, size);
    if (ret != 0) {
        state.reset();
        fail.Library(ret);
        return false;
    }
    return Start(error, metadata, reason);
}

bool CPngRows::OpenFile(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    const Failure fail{error, reason};
    interlaced = false;
    state.reset();
    // Opened as CPngIO::Load opens it, for the same codes; libspng then reads through a
    // stream of its own on the same file.
    CFile opened;
    CFileException cause;
    if (!opened.Open(path, CFile::modeRead | CFile::shareDenyNone, &cause)) {
        fail.Set(OpenErrorFromCause(cause.m_cause), "PNG: the file cannot be read");
        return false;
    }
    const int fd = dup(opened.m_hFile);
    std::unique_ptr<std::FILE, FileClose> file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
    if (!file) {
        if (fd >= 0)
            close(fd);
        fail.Set(CImageError::IOERR_OPEN_FAILED, "PNG: the file cannot be read");
        return false;
    }
    state.reset(new (std::nothrow) State);
    if (!state || !(state->ctx = Context(spng_ctx_new(0)))) {
        state.reset();
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    state->file = std::move(file);
    int ret = ConfigureDecoder(state->ctx.get());
    if (ret == 0)
        ret = spng_set_png_file(state->ctx.get(), state->file.get());
    if (ret != 0) {
        state.reset();
        fail.Library(ret);
        return false;
    }
    return Start(error, metadata, reason);
}

// The rest of Open once the source is set: the chunks up to the image data.
bool CPngRows::Start(CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    const Failure fail{error, reason};
    State& s = *state;
    spng_ctx* c = s.ctx.get();
    try {
        if (!ReadHeaders(c, s.layout, s.lut, fail)) {
            state.reset();
            return false;
        }
        if (s.layout.ihdr.interlace_method != SPNG_INTERLACE_NONE) {
            state.reset();
            interlaced = true;
            fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, kInterlacedSentence);
            return false;
        }
        size_t imageBytes = 0;
        int ret = spng_decoded_image_size(c, SPNG_FMT_PNG, &imageBytes);
        if (ret == 0)
            ret = spng_decode_image(c, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
        CImageMetadata found;
        if (ret == 0 && metadata)
            ret = TakeMetadata(c, found);
        if (ret != 0) {
            state.reset();
            fail.Library(ret);
            return false;
        }
        if (metadata) {
            found.frameCount = s.file ? AnimationFrameCount(s.file.get()) : AnimationFrameCount(s.data, s.size);
            *metadata = std::move(found);
        }
        s.rowBytes = imageBytes / s.layout.ihdr.height;
        s.mode = ModeOf(s.layout);
        s.dpi = DpiOf(c);
        s.direct = StoreTakesRowsAsDecoded(s.layout);
        if (!s.direct)
            s.row.assign(s.rowBytes, 0);
    } catch (std::bad_alloc const&) {
        state.reset();
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

int CPngRows::Width() const
{
    return state ? static_cast<int>(state->layout.ihdr.width) : 0;
}

int CPngRows::Height() const
{
    return state ? static_cast<int>(state->layout.ihdr.height) : 0;
}

IMAGE_MODE CPngRows::Mode() const
{
    return state ? state->mode : IM_GRAY;
}

double CPngRows::Dpi() const
{
    return state ? state->dpi : 0.0;
}

CLut CPngRows::Lut() const
{
    return state ? state->lut : CLut();
}

bool CPngRows::Interlaced() const
{
    return interlaced;
}

int CPngRows::RowsRead() const
{
    return state ? state->rowsRead : 0;
}

bool CPngRows::Read(unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason)
{
    const Failure fail{error, reason};
    if (!state || count < 0 || count > Height() - state->rowsRead) {
        fail.Set(CImageError::IOERR_BAD_FORMAT, "PNG: rows asked for beyond the image");
        return false;
    }
    State& s = *state;
    spng_ctx* c = s.ctx.get();
    for (int r = 0; r < count; ++r) {
        unsigned char* target = s.direct ? rows[r] : s.row.data();
        const int ret = spng_decode_row(c, target, s.rowBytes);
        if (ret != 0 && ret != SPNG_EOI) {
            state.reset();
            fail.Library(ret);
            return false;
        }
        if (!s.direct)
            ConvertRow(s.layout, target, rows[r]);
        ++s.rowsRead;
    }
    // After the last row, the chunks that follow the image data, as Decode reads them.
    if (count > 0 && s.rowsRead == Height()) {
        const int ret = spng_decode_chunks(c);
        if (ret != 0) {
            state.reset();
            fail.Library(ret);
            return false;
        }
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
