// CGifCodec: the GIF reader with metadata, and the GIF writer over giflib's encoder.
//
// Decoding runs the structural walk (gif::ScanMemory) first, so that a refusal can say
// which check failed, then the pixel decoder of CGifIO (gif::LoadFromMemory). The
// metadata walk below reads what the pixel decoder passes over:
//   0x21 0xF9 graphic control extension, one sub-block of 4 bytes: packed (bit 0:
//             transparent colour given), delay 2, transparent index 1; it applies to
//             the image that follows it
//   0x21 0xFE comment extension: text in data sub-blocks
//
// Encoding reduces the image to indices and a table (see GifCodec.h for the modes),
// then hands them to giflib: screen descriptor with the global table, graphic control
// extension, comment extension, one image descriptor, the rows, the trailer. giflib
// writes through a callback into a vector, which never throws back into the C code:
// an allocation failure there is recorded and reported as a failed write.
#include "gif/GifCodec.h"

#include "gif/GifInput.h"
#include "gif/GifInternal.h"
#include "gif/Quantize.h"
#include "image/PixelLimit.h"
#include "image/codec_file.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A GIF file is never larger than its LZW codes of 12 bits per pixel at the pixel
// limit, far below this; reading more would only hold memory for nothing.
constexpr unsigned long long kMaxFileBytes = 1ull << 30;

// GIF sides are 16-bit.
constexpr int kMaxSide = 65535;

// Pixels whose alpha is below this are written as the transparent index.
constexpr int kOpaqueAlpha = CQuantizer::kOpaqueAlpha;

bool Fail(CImageError::IOError& error, CImageError::IOError code, std::string* reason, std::string const& text)
{
    error = code;
    if (reason)
        *reason = text;
    return false;
}

// ---------------------------------------------------------------------------
// Metadata walk

struct Extras {
    int transparentIndex = -1;
    std::string comment;
};

// Walks the blocks of a file whose header and global table ScanMemory accepted. A
// block cut short ends the walk with what was found before it.
void ReadExtras(const uint8_t* data, size_t size, Extras& extras)
{
    size_t p = 13;
    if (data[10] & 0x80)
        p += 3 * (size_t{2} << (data[10] & 7));
    // Passes a sequence of data sub-blocks, appending their bytes to text when given;
    // false when the file ends inside it.
    auto subBlocks = [&](std::string* text) {
        while (p < size) {
            const size_t n = data[p++];
            if (n == 0)
                return true;
            if (size - p < n) {
                p = size;
                return false;
            }
            if (text)
                text->append(reinterpret_cast<const char*>(data + p), n);
            p += n;
        }
        return false;
    };
    bool imageSeen = false;
    while (p < size) {
        const uint8_t introducer = data[p++];
        if (introducer == 0x3B)
            return;
        if (introducer == 0x21) {
            if (p >= size)
                return;
            const uint8_t label = data[p++];
            if (label == 0xF9 && !imageSeen && p < size && data[p] >= 4 && size - p >= 5)
                extras.transparentIndex = (data[p + 1] & 1) ? data[p + 4] : -1;
            if (label == 0xFE) {
                std::string text;
                const bool whole = subBlocks(&text);
                if (!text.empty()) {
                    if (!extras.comment.empty())
                        extras.comment += '\n';
                    extras.comment += text;
                }
                if (!whole)
                    return;
            } else if (!subBlocks(nullptr)) {
                return;
            }
            continue;
        }
        if (introducer != 0x2C)
            continue; // a stray byte, passed over as the pixel decoder does
        imageSeen = true;
        if (size - p < 9)
            return;
        const uint8_t packed = data[p + 8];
        p += 9;
        if (packed & 0x80) {
            const size_t table = 3 * (size_t{2} << (packed & 7));
            if (size - p < table)
                return;
            p += table;
        }
        if (p >= size || data[p++] > 11) // code data of a larger size cannot be passed over
            return;
        if (!subBlocks(nullptr))
            return;
    }
}

// The sentence for a file the pixel decoder refuses, from the structural walk.
std::string RefusalReason(const uint8_t* data, size_t size, bool headerOk, gif::Summary const& summary)
{
    if (!headerOk) {
        const bool magic = size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
        return magic ? "GIF: the file ends inside its screen descriptor or colour table"
                     : "GIF: not a GIF87a or GIF89a file";
    }
    if (summary.frames.empty())
        return summary.incomplete ? "GIF: the file ends before its first image" : "GIF: the file holds no image";
    gif::FrameInfo const& f = summary.frames.front();
    if (f.width == 0 || f.height == 0)
        return "GIF: the first image has no pixels (width or height 0)";
    if (!CPixelLimit::Allows(f.width, f.height))
        return "GIF: the image is larger than the pixel limit allows";
    if (f.minCodeSize < 0)
        return "GIF: the file ends before the first image's data";
    if (f.minCodeSize > 11)
        return "GIF: the first image's LZW minimum code size is above 11";
    return "GIF: the image data ends before its first pixel";
}

// ---------------------------------------------------------------------------
// Encoding

// What goes into the file: rows of indices and their table.
struct IndexedFrame {
    CImage const* rows = nullptr; // IM_INDEXED or IM_GRAY: one byte per pixel
    std::unique_ptr<CImage> owned;
    GifColorType table[256] = {};
    int colors = 0; // entries used, at least the highest index plus one
    int transparent = -1;
};

inline uint8_t Narrow16(const uint8_t* p)
{
    return static_cast<uint8_t>(((p[0] | p[1] << 8) + 128) / 257);
}

void GreyTable(IndexedFrame& frame)
{
    for (int i = 0; i < 256; ++i)
        frame.table[i] =
            GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
    frame.colors = 256;
}

void LutTable(CLut const& lut, int colors, IndexedFrame& frame)
{
    for (int i = 0; i < 256; ++i) {
        LutColor const& c = lut[static_cast<unsigned>(i)];
        frame.table[i] = GifColorType{c.red, c.green, c.blue};
    }
    frame.colors = colors;
}

int HighestIndex(CImage const& image)
{
    int highest = 0;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.StoreRow(y);
        highest = std::max<int>(highest, *std::max_element(row, row + image.Width()));
    }
    return highest;
}

// IM_GRAY16 to IM_GRAY, rounded.
std::unique_ptr<CImage> NarrowGrey(CImage const& image)
{
    std::unique_ptr<CImage> grey(new CImage(IM_GRAY, image.Width(), image.Height(), image.GetDpi()));
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* in = image.StoreRow(y);
        uint8_t* out = grey->StoreRow(y);
        for (int x = 0; x < image.Width(); ++x)
            out[x] = Narrow16(in + 2 * x);
    }
    return grey;
}

// Palette or grey pixels with alpha (8 or 16-bit grey): one index per pixel, the
// transparent ones on an index no opaque pixel uses.
void ReserveTransparent(CImage const& image, int wantedIndex, IndexedFrame& frame)
{
    const bool wide = image.GetMode() == (IM_GRAY16 | IM_ALPHA);
    const int bytes = wide ? 2 : 1;
    auto pixel = [&](const uint8_t* p, bool& opaque) {
        opaque = (wide ? Narrow16(p) : p[0]) >= kOpaqueAlpha;
        return wide ? Narrow16(p + 2) : p[1];
    };
    // Uses of each index by opaque pixels.
    uint64_t uses[256] = {};
    bool anyTransparent = false;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, p += 2 * bytes) {
            bool opaque;
            const uint8_t v = pixel(p, opaque);
            if (opaque)
                ++uses[v];
            else
                anyTransparent = true;
        }
    }
    // Where the index of a pixel goes: itself, but for a colour merged away.
    uint8_t target[256];
    for (int i = 0; i < 256; ++i)
        target[i] = static_cast<uint8_t>(i);
    if (anyTransparent) {
        int chosen = -1;
        if (wantedIndex >= 0 && wantedIndex < 256 && uses[wantedIndex] == 0)
            chosen = wantedIndex;
        for (int i = 0; i < 256 && chosen < 0; ++i)
            if (uses[i] == 0)
                chosen = i;
        if (chosen < 0) {
            // All 256 indices are used: the least used one (the lowest of equals) joins
            // the colour nearest to it.
            chosen = static_cast<int>(std::min_element(uses, uses + 256) - uses);
            GifColorType const& c = frame.table[chosen];
            int best = -1, bestDistance = 0;
            for (int i = 0; i < 256; ++i) {
                if (i == chosen)
                    continue;
                const int dr = c.Red - frame.table[i].Red, dg = c.Green - frame.table[i].Green,
                          db = c.Blue - frame.table[i].Blue;
                const int d = dr * dr + dg * dg + db * db;
                if (best < 0 || d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            target[chosen] = static_cast<uint8_t>(best);
        }
        frame.transparent = chosen;
        frame.colors = std::max(frame.colors, chosen + 1);
    }
    frame.owned.reset(new CImage(IM_INDEXED, image.Width(), image.Height(), image.GetDpi()));
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.StoreRow(y);
        uint8_t* out = frame.owned->StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, p += 2 * bytes) {
            bool opaque;
            const uint8_t v = pixel(p, opaque);
            out[x] = opaque ? target[v] : static_cast<uint8_t>(frame.transparent);
        }
    }
    frame.rows = frame.owned.get();
}

// Fills frame from the image; false with the error when the mode cannot be written.
bool Prepare(CImage const& image, GifWriteOptions const& options, CImageMetadata const* metadata, IndexedFrame& frame,
             CImageError::IOError& error, std::string* reason)
{
    const int wanted = metadata && metadata->transparentIndex >= 0 && metadata->transparentIndex < 256
                           ? metadata->transparentIndex
                           : -1;
    switch (static_cast<int>(image.GetMode())) {
    case IM_INDEXED:
    case IM_GRAY:
    case IM_GRAY16:
        if (image.GetMode() == IM_GRAY16) {
            frame.owned = NarrowGrey(image);
            frame.rows = frame.owned.get();
        } else {
            frame.rows = &image;
        }
        if (image.GetMode() == IM_INDEXED)
            LutTable(image.GetLut(), std::max(image.GetLut().GetColors(), HighestIndex(image) + 1), frame);
        else
            GreyTable(frame);
        frame.transparent = wanted;
        frame.colors = std::max(frame.colors, wanted + 1);
        return true;
    case IM_INDEXED | IM_ALPHA: {
        const int highest = [&] {
            int h = 0;
            for (int y = 0; y < image.Height(); ++y)
                for (int x = 0; x < image.Width(); ++x)
                    h = std::max<int>(h, image.StoreRow(y)[2 * x + 1]);
            return h;
        }();
        LutTable(image.GetLut(), std::max(image.GetLut().GetColors(), highest + 1), frame);
        ReserveTransparent(image, wanted, frame);
        return true;
    }
    case IM_GRAY | IM_ALPHA:
    case IM_GRAY16 | IM_ALPHA:
        GreyTable(frame);
        ReserveTransparent(image, wanted, frame);
        return true;
    case IM_RGB:
    case IM_RGB | IM_ALPHA:
    case IM_RGB16:
    case IM_RGB16 | IM_ALPHA: {
        int transparent = -1;
        frame.owned.reset(CQuantizer::Quantize(image, options.maxColors, options.dither, &transparent));
        if (!frame.owned)
            return Fail(error, CImageError::IOERR_NO_MEMORY, reason,
                        "GIF: out of memory while reducing the image to a palette");
        frame.rows = frame.owned.get();
        const CLut lut = frame.owned->GetLut();
        LutTable(lut, lut.GetColors(), frame);
        frame.transparent = transparent;
        return true;
    }
    default:
        return Fail(error, CImageError::IOERR_UNSUPPORTED_MODE, reason,
                    "GIF: the pixel mode cannot be written (palette, grey and RGB images only)");
    }
}

struct Sink {
    std::vector<unsigned char>* out;
    bool outOfMemory = false;
};

int WriteToSink(GifFileType* gif, const GifByteType* bytes, int count)
{
    Sink* sink = static_cast<Sink*>(gif->UserData);
    try {
        sink->out->insert(sink->out->end(), bytes, bytes + count);
    } catch (std::bad_alloc const&) {
        sink->outOfMemory = true;
        return 0;
    }
    return count;
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Runs giflib over a prepared frame; false with giflib's error code in *giflibError.
bool WriteFrame(IndexedFrame const& frame, CImageMetadata const* metadata, Sink& sink, int* giflibError)
{
    int bits = 1; // table of 2^bits entries
    while ((1 << bits) < frame.colors)
        ++bits;
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(1 << bits, frame.table));
    if (!map) {
        *giflibError = E_GIF_ERR_NOT_ENOUGH_MEM;
        return false;
    }
    GifFileType* gif = EGifOpen(&sink, WriteToSink, giflibError);
    if (!gif)
        return false;
    const std::string comment = metadata ? metadata->comment : std::string();
    EGifSetGifVersion(gif, frame.transparent >= 0 || !comment.empty());
    const int width = frame.rows->Width(), height = frame.rows->Height();
    bool ok = EGifPutScreenDesc(gif, width, height, bits, 0, map.get()) == GIF_OK;
    if (ok && frame.transparent >= 0) {
        // No disposal, no user input, no delay; transparent colour given.
        const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(frame.transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
    }
    if (ok && !comment.empty()) {
        ok = EGifPutExtensionLeader(gif, COMMENT_EXT_FUNC_CODE) == GIF_OK;
        for (size_t at = 0; ok && at < comment.size(); at += 255) {
            const int n = static_cast<int>(std::min<size_t>(255, comment.size() - at));
            ok = EGifPutExtensionBlock(gif, n, comment.data() + at) == GIF_OK;
        }
        ok = ok && EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(ok ? static_cast<size_t>(width) : 0);
    for (int y = 0; ok && y < height; ++y) {
        std::memcpy(line.data(), frame.rows->StoreRow(y), line.size());
        ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
    }
    if (!ok)
        *giflibError = gif->Error;
    int closeError = 0;
    // Writes the trailer and frees the handle, whatever happened before.
    if (EGifCloseFile(gif, &closeError) != GIF_OK && ok) {
        *giflibError = closeError;
        ok = false;
    }
    return ok;
}

} // namespace

CImage* CGifCodec::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                          std::string* reason)
{
    error = CImageError::IOERR_BAD_FORMAT;
    try {
        gif::Summary summary;
        const bool headerOk = data && gif::ScanMemory(data, size, summary);
        int rowsComplete = 0;
        std::unique_ptr<CImage> image(
            headerOk ? gif::LoadFromMemory(data, size, error, 0, gif::GifInput::kDefaultCapacity, &rowsComplete)
                     : nullptr);
        if (!image) {
            if (reason)
                *reason = RefusalReason(data, data ? size : 0, headerOk, summary);
            return nullptr;
        }
        if (metadata) {
            Extras extras;
            ReadExtras(data, size, extras);
            *metadata = CImageMetadata();
            metadata->transparentIndex = extras.transparentIndex;
            metadata->comment = std::move(extras.comment);
            metadata->frameCount = static_cast<int>(summary.frames.size());
            // The code data ended early: the rows it never reached stay index 0.
            if (rowsComplete < image->Height())
                metadata->partial = {rowsComplete, image->Height()};
        }
        error = CImageError::IOERR_NONE;
        return image.release();
    } catch (std::bad_alloc const&) {
        Fail(error, CImageError::IOERR_NO_MEMORY, reason, "GIF: out of memory");
        return nullptr;
    }
}

CImage* CGifCodec::Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error)) {
        if (reason)
            *reason =
                error == CImageError::IOERR_BAD_FORMAT  ? "GIF: the file is larger than 1 GiB or cannot be read whole"
                : error == CImageError::IOERR_NO_MEMORY ? "GIF: the file cannot be read (out of memory or a read error)"
                                                        : "GIF: the file cannot be opened";
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), error, metadata, reason);
}

bool CGifCodec::Encode(CImage const& image, GifWriteOptions const& options, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    out.clear();
    if (image.Width() < 1 || image.Height() < 1)
        return Fail(error, CImageError::IOERR_UNSUPPORTED_MODE, reason, "GIF: the image has no pixels");
    if (image.Width() > kMaxSide || image.Height() > kMaxSide)
        return Fail(error, CImageError::IOERR_UNSUPPORTED_MODE, reason,
                    "GIF: the image is wider or higher than 65535 pixels");
    try {
        std::unique_ptr<IndexedFrame> frame(new IndexedFrame);
        if (!Prepare(image, options, metadata, *frame, error, reason))
            return false;
        Sink sink{&out};
        int giflibError = 0;
        if (!WriteFrame(*frame, metadata, sink, &giflibError)) {
            out.clear();
            if (sink.outOfMemory || giflibError == E_GIF_ERR_NOT_ENOUGH_MEM)
                return Fail(error, CImageError::IOERR_NO_MEMORY, reason, "GIF: out of memory while encoding");
            const char* text = GifErrorString(giflibError);
            return Fail(error, CImageError::IOERR_CREATE_FAILED, reason,
                        std::string("GIF: the encoder failed (") + (text ? text : "unknown error") + ")");
        }
    } catch (std::bad_alloc const&) {
        out.clear();
        return Fail(error, CImageError::IOERR_NO_MEMORY, reason, "GIF: out of memory while encoding");
    }
    error = CImageError::IOERR_NONE;
    return true;
}

bool CGifCodec::Save(CString const& path, CImage const& image, GifWriteOptions const& options,
                     CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!Encode(image, options, metadata, bytes, error, reason))
        return false;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error))
        return Fail(error, error, reason, "GIF: the file cannot be written");
    return true;
}
