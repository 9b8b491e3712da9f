// CWebpIO::ReadHeader: a WebP file's features and chunks, without decoding a frame.
//
// WebPGetFeatures reads the bitstream header (size, alpha, lossy or lossless, the
// animation flag); the demuxer walks the RIFF chunks (canvas, frame count, loop count,
// ICCP, EXIF, XMP) and places the first frame on the canvas. The mode is the one the
// decoder chooses: RGB, with alpha when the first frame has it, leaves part of the
// canvas uncovered, or an animation declares alpha.
#include "webp/WebpIO.h"

#include "image/ImageHeader.h"

#include <cstring>
#include <memory>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

struct FrameHolder {
    WebPIterator iter;
    bool filled = false;
    ~FrameHolder()
    {
        if (filled)
            WebPDemuxReleaseIterator(&iter);
    }
};

bool Fail(CImageError::IOError& error, std::string* reason, CImageError::IOError code, const char* text)
{
    error = code;
    if (reason)
        *reason = text;
    return false;
}

bool FailStatus(CImageError::IOError& error, std::string* reason, VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return Fail(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory");
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the file is truncated");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT,
                    "WebP: the file uses a feature libwebp does not support");
    default:
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT,
                    "WebP: the bitstream is damaged (not a WebP file, or corrupt)");
    }
}

// The payload size of the first chunk with this fourcc, 0 when there is none; bytes,
// when given, receives the payload.
size_t ChunkSize(WebPDemuxer* demux, const char fourcc[4], std::vector<unsigned char>* bytes)
{
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &chunk))
        return 0;
    const size_t size = chunk.chunk.size;
    if (bytes)
        bytes->assign(chunk.chunk.bytes, chunk.chunk.bytes + size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return size;
}

} // namespace

bool CWebpIO::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                         std::string* reason)
{
    header = ImageHeader();
    if (!data || size == 0)
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the file is empty");
    WebPBitstreamFeatures features;
    const VP8StatusCode probe = WebPGetFeatures(data, size, &features);
    if (probe != VP8_STATUS_OK)
        return FailStatus(error, reason, probe);

    const WebPData whole = {data, size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    DemuxPtr demux(WebPDemuxPartial(&whole, &state));
    if (!demux || state != WEBP_DEMUX_DONE)
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT,
                    demux && state != WEBP_DEMUX_PARSE_ERROR ? "WebP: the file is truncated"
                                                             : "WebP: the container is damaged");
    WebPDemuxer* d = demux.get();
    const int canvasWidth = static_cast<int>(WebPDemuxGetI(d, WEBP_FF_CANVAS_WIDTH));
    const int canvasHeight = static_cast<int>(WebPDemuxGetI(d, WEBP_FF_CANVAS_HEIGHT));
    const uint32_t flags = WebPDemuxGetI(d, WEBP_FF_FORMAT_FLAGS);
    const bool animated = (flags & ANIMATION_FLAG) != 0;
    FrameHolder frame;
    if (!WebPDemuxGetFrame(d, 1, &frame.iter))
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the file holds no frame");
    frame.filled = true;
    const WebPIterator& it = frame.iter;
    WebPBitstreamFeatures first;
    const VP8StatusCode frameProbe = WebPGetFeatures(it.fragment.bytes, it.fragment.size, &first);
    if (frameProbe != VP8_STATUS_OK)
        return FailStatus(error, reason, frameProbe);
    const bool covers = it.x_offset == 0 && it.y_offset == 0 && it.width == canvasWidth && it.height == canvasHeight;
    const bool alpha = it.has_alpha || !covers || (animated && (flags & ALPHA_FLAG));

    try {
        ImageHeader& h = header;
        h.width = canvasWidth;
        h.height = canvasHeight;
        h.mode = alpha ? IM_RGB | IM_ALPHA : IM_RGB;
        h.bitsPerSample = 8;
        h.samplesPerPixel = alpha ? 4 : 3;
        h.colorModel = alpha ? "RGBA" : "RGB";
        h.compression = first.format == 2 ? "VP8L" : "VP8";
        h.frameCount = static_cast<int>(WebPDemuxGetI(d, WEBP_FF_FRAME_COUNT));
        if (animated)
            h.loopCount = static_cast<int>(WebPDemuxGetI(d, WEBP_FF_LOOP_COUNT));
        h.iccSize = ChunkSize(d, "ICCP", nullptr);
        h.xmpSize = ChunkSize(d, "XMP ", nullptr);
        ChunkSize(d, "EXIF", &h.exif);
        // Some writers keep JPEG's APP1 prefix in front of the TIFF structure.
        static const unsigned char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (h.exif.size() >= 6 && std::memcmp(h.exif.data(), kExifPrefix, 6) == 0)
            h.exif.erase(h.exif.begin(), h.exif.begin() + 6);
        h.exifSize = h.exif.size();
    } catch (std::bad_alloc const&) {
        header = ImageHeader();
        return Fail(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory");
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
