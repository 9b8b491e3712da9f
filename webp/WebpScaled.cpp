// CWebpIO::DecodeScaled: a still WebP image decoded straight to 1/2, 1/4 or 1/8 of its
// size through libwebp's scaling, for callers about to reduce it further.
//
// libwebp reduces while it decodes, row by row, so the full-size image never exists.
// The factors and the rounding are JPEG's (image/LoadReduction.h): ceil(W/n) x
// ceil(H/n). Whatever this path does not take (animations, frames that leave part of
// the canvas uncovered, files over the pixel limit, damaged files, no reduction
// possible) goes to CWebpIO::Decode, which decodes in full or gives the refusal and its
// sentence: the scaled path never has a refusal of its own.
#include "webp/WebpIO.h"

#include "exif/Exif.h"
#include "image/LoadReduction.h"
#include "image/PixelLimit.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// WebP carries no resolution (an EXIF block may); the toolkit's screen default, as
// CWebpIO::Decode gives it.
const double kDefaultDpi = 96.0;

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

// The payload of the first chunk with this fourcc, empty when there is none. May
// throw std::bad_alloc.
template <typename Bytes>
void ReadChunk(WebPDemuxer* demux, const char fourcc[4], Bytes& bytes)
{
    bytes.clear();
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

// The EXIF chunk as CImageMetadata holds it: the TIFF structure, without the JPEG
// APP1 prefix that some writers keep in front of it.
void ReadExif(WebPDemuxer* demux, std::vector<unsigned char>& exif)
{
    ReadChunk(demux, "EXIF", exif);
    static const unsigned char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= 6 && std::memcmp(exif.data(), kExifPrefix, 6) == 0)
        exif.erase(exif.begin(), exif.begin() + 6);
}

// The reduced image, or null when this path does not take the file. May throw
// std::bad_alloc.
CImage* DecodeReduced(const unsigned char* data, size_t size, int minWidth, int minHeight, CImageMetadata* metadata)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.has_animation ||
        !CPixelLimit::Allows(features.width, features.height))
        return nullptr;
    const WebPData whole = {data, size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    DemuxPtr demux(WebPDemuxPartial(&whole, &state));
    if (!demux || state != WEBP_DEMUX_DONE)
        return nullptr;
    const int width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    FrameHolder frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame.iter))
        return nullptr;
    frame.filled = true;
    const WebPIterator& it = frame.iter;
    WebPBitstreamFeatures frameFeatures;
    if (it.x_offset != 0 || it.y_offset != 0 || it.width != width || it.height != height ||
        WebPGetFeatures(it.fragment.bytes, it.fragment.size, &frameFeatures) != VP8_STATUS_OK ||
        frameFeatures.width != width || frameFeatures.height != height)
        return nullptr;

    std::vector<unsigned char> exif;
    ReadExif(demux.get(), exif);
    if (load_reduction::OrientationTransposes(CExif::Orientation(exif)))
        std::swap(minWidth, minHeight);
    const int n = load_reduction::Choose(width, height, minWidth, minHeight);
    if (n == 1)
        return nullptr;
    const int scaledWidth = (width + n - 1) / n, scaledHeight = (height + n - 1) / n;

    const bool alpha = it.has_alpha != 0;
    std::unique_ptr<CImage> image(
        new CImage(alpha ? IM_RGB | IM_ALPHA : IM_RGB, scaledWidth, scaledHeight, kDefaultDpi / n));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return nullptr;
    const size_t rowBytes = image->StoreRowBytes();
    config.options.use_scaling = 1;
    config.options.scaled_width = scaledWidth;
    config.options.scaled_height = scaledHeight;
    config.output.colorspace = alpha ? MODE_ARGB : MODE_RGB; // our store layouts, byte for byte
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image->StoreRow(0);
    config.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config.output.u.RGBA.size = rowBytes * static_cast<size_t>(scaledHeight);
    const VP8StatusCode status = WebPDecode(it.fragment.bytes, it.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return nullptr;

    if (metadata) {
        *metadata = CImageMetadata();
        ReadChunk(demux.get(), "ICCP", metadata->icc);
        metadata->exif.swap(exif);
        ReadChunk(demux.get(), "XMP ", metadata->xmp);
        metadata->frameCount = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    }
    return image.release();
}

} // namespace

CImage* CWebpIO::DecodeScaled(const unsigned char* data, size_t size, int minWidth, int minHeight,
                              CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    if (data && size > 0 && (minWidth > 0 || minHeight > 0)) {
        try {
            if (CImage* image = DecodeReduced(data, size, minWidth, minHeight, metadata)) {
                error = CImageError::IOERR_NONE;
                if (reason)
                    reason->clear();
                return image;
            }
        } catch (std::bad_alloc const&) {
            // The full decode below needs more memory still, and says so.
        }
    }
    return Decode(data, size, error, metadata, reason);
}
