// CWebpIO: WebP reading and writing over libwebp (decoder, encoder, demuxer, muxer).
//
// A WebP file is a RIFF container:
//
//   "RIFF" size32 "WEBP"   then chunks of  fourcc size32 payload [pad to even]
//   simple lossy:     VP8                       (one still image)
//   simple lossless:  VP8L
//   extended:         VP8X (flags, canvas width-1 and height-1 in 24 bits each)
//                     [ICCP] [ANIM ANMF...] | [ALPH] VP8/VP8L  [EXIF] [XMP ]
//
// Reading: libwebp's feature probe gives the canvas size, which is checked against
// the pixel limit before anything image-sized exists; the demuxer then walks the
// whole container (a truncated or damaged one is refused here) and hands over the
// first frame, which libwebp decodes straight into the image store at the frame's
// place on the canvas (MODE_ARGB is our alpha-first layout byte for byte, MODE_RGB
// our IM_RGB). The canvas outside the first frame stays transparent, as libwebp's
// own animation decoder leaves it (the ANIM background colour is a hint that players
// are free to ignore, and they do).
//
// Writing: every mode goes through the encoder's 32-bit ARGB picture (grey expanded);
// the muxer adds the metadata chunks and the VP8X header that announces them.
#include "webp/WebpIO.h"

#include "image/PixelLimit.h"
#include "image/codec_file.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// RIFF sizes are 32-bit: no WebP file is longer than 2^32 - 1 + 8 bytes.
const unsigned long long kMaxFileBytes = (1ULL << 32) + 7;

// Images carry no resolution in WebP (an EXIF block may); the toolkit's screen default.
const double kDefaultDpi = 96.0;

// Bytes per pixel of the two store layouts libwebp writes for us.
const int kArgbBytes = 4; // MODE_ARGB: A, R, G, B
const int kRgbBytes = 3;  // MODE_RGB:  R, G, B

bool Refuse(CImageError::IOError& error, std::string* reason, CImageError::IOError code, const char* text)
{
    error = code;
    if (reason)
        *reason = text;
    return false;
}

// The decoder's status as our error code and sentence.
bool RefuseStatus(CImageError::IOError& error, std::string* reason, VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory while decoding");
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return Refuse(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the file is truncated");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return Refuse(error, reason, CImageError::IOERR_BAD_FORMAT,
                      "WebP: the file uses a feature libwebp does not support");
    case VP8_STATUS_INVALID_PARAM:
        return Refuse(error, reason, CImageError::IOERR_BAD_FORMAT,
                      "WebP: the frame does not match its place on the canvas");
    default:
        return Refuse(error, reason, CImageError::IOERR_BAD_FORMAT,
                      "WebP: the bitstream is damaged (not a WebP file, or corrupt)");
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

// Releases an iterator the demuxer filled.
struct FrameHolder {
    WebPIterator iter;
    bool filled = false;
    ~FrameHolder()
    {
        if (filled)
            WebPDemuxReleaseIterator(&iter);
    }
};

// The payload of the first chunk with this fourcc, empty when there is none.
void ReadChunk(WebPDemuxer* demux, const char fourcc[4], std::vector<unsigned char>& bytes)
{
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

bool ReadMetadata(WebPDemuxer* demux, CImageMetadata& metadata)
{
    try {
        metadata = CImageMetadata();
        ReadChunk(demux, "ICCP", metadata.icc);
        ReadChunk(demux, "EXIF", metadata.exif);
        // WebP's EXIF chunk holds the TIFF structure itself, but some writers keep
        // JPEG's APP1 prefix in front of it.
        static const unsigned char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (metadata.exif.size() >= 6 && std::memcmp(metadata.exif.data(), kExifPrefix, 6) == 0)
            metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + 6);
        std::vector<unsigned char> xmp;
        ReadChunk(demux, "XMP ", xmp);
        metadata.xmp.assign(xmp.begin(), xmp.end());
        metadata.frameCount = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
    } catch (std::bad_alloc const&) {
        return false;
    }
    return true;
}

// Encoder failures as our error code and sentence ("WebP: lossy encoding failed (...)").
bool RefuseEncoding(CImageError::IOError& error, std::string* reason, bool lossless, WebPEncodingError code)
{
    CImageError::IOError ours = CImageError::IOERR_CREATE_FAILED;
    const char* cause = "internal error";
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        ours = CImageError::IOERR_NO_MEMORY;
        cause = "out of memory";
        break;
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        ours = CImageError::IOERR_UNSUPPORTED_MODE;
        cause = "a partition is over its size limit; try a lower quality";
        break;
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        ours = CImageError::IOERR_UNSUPPORTED_MODE;
        cause = "the file would exceed 4 GiB";
        break;
    case VP8_ENC_ERROR_BAD_DIMENSION:
        ours = CImageError::IOERR_UNSUPPORTED_MODE;
        cause = "bad dimensions";
        break;
    default: break;
    }
    error = ours;
    if (reason)
        *reason = std::string("WebP: ") + (lossless ? "lossless" : "lossy") + " encoding failed (" + cause + ")";
    return false;
}

struct PictureHolder {
    WebPPicture picture;
    bool allocated = false;
    ~PictureHolder()
    {
        if (allocated)
            WebPPictureFree(&picture);
    }
};

struct WriterHolder {
    WebPMemoryWriter writer;
    WriterHolder() { WebPMemoryWriterInit(&writer); }
    ~WriterHolder() { WebPMemoryWriterClear(&writer); }
};

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Fills the encoder's ARGB picture (one uint32_t 0xAARRGGBB per pixel) from the store.
void FillArgb(CImage const& image, WebPPicture& picture)
{
    const IMAGE_MODE mode = image.GetMode();
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* src = image.StoreRow(y);
        uint32_t* dst = picture.argb + static_cast<size_t>(y) * static_cast<size_t>(picture.argb_stride);
        for (int x = 0; x < image.Width(); ++x) {
            uint32_t a = 0xFF, r, g, b;
            if (mode == IM_RGB) {
                r = src[0], g = src[1], b = src[2];
                src += 3;
            } else if (mode == (IM_RGB | IM_ALPHA)) {
                a = src[0], r = src[1], g = src[2], b = src[3];
                src += 4;
            } else if (mode == IM_GRAY) {
                r = g = b = src[0];
                src += 1;
            } else {
                a = src[0], r = g = b = src[1];
                src += 2;
            }
            dst[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
}

bool SetChunk(WebPMux* mux, const char fourcc[4], const unsigned char* bytes, size_t size, WebPMuxError& result)
{
    if (size == 0)
        return true;
    const WebPData data = {bytes, size};
    result = WebPMuxSetChunk(mux, fourcc, &data, 0);
    return result == WEBP_MUX_OK;
}

} // namespace

CImage* CWebpIO::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason)
{
    if (!data || size == 0) {
        Refuse(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the file is empty");
        return nullptr;
    }

    // 1. The header alone: canvas size against the pixel limit, before anything else.
    WebPBitstreamFeatures features;
    const VP8StatusCode probe = WebPGetFeatures(data, size, &features);
    if (probe != VP8_STATUS_OK) {
        RefuseStatus(error, reason, probe);
        return nullptr;
    }
    if (!CPixelLimit::Allows(features.width, features.height)) {
        Refuse(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the image is larger than the pixel limit allows");
        return nullptr;
    }

    // 2. The whole container, and its first frame.
    const WebPData whole = {data, size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    DemuxPtr demux(WebPDemuxPartial(&whole, &state));
    if (!demux || state != WEBP_DEMUX_DONE) {
        Refuse(error, reason, CImageError::IOERR_BAD_FORMAT,
               demux && state != WEBP_DEMUX_PARSE_ERROR ? "WebP: the file is truncated"
                                                        : "WebP: the container is damaged");
        return nullptr;
    }
    const int canvasWidth = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int canvasHeight = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    if (!CPixelLimit::Allows(canvasWidth, canvasHeight)) {
        Refuse(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the image is larger than the pixel limit allows");
        return nullptr;
    }
    FrameHolder frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame.iter)) {
        Refuse(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the file holds no frame");
        return nullptr;
    }
    frame.filled = true;
    const WebPIterator& it = frame.iter;
    // The demuxer keeps frames on the canvas; the bitstream must have the frame's size,
    // since libwebp writes as many pixels as the bitstream declares.
    WebPBitstreamFeatures frameFeatures;
    const VP8StatusCode frameProbe = WebPGetFeatures(it.fragment.bytes, it.fragment.size, &frameFeatures);
    if (frameProbe != VP8_STATUS_OK) {
        RefuseStatus(error, reason, frameProbe);
        return nullptr;
    }
    if (it.x_offset < 0 || it.y_offset < 0 || it.width < 1 || it.height < 1 || it.x_offset + it.width > canvasWidth ||
        it.y_offset + it.height > canvasHeight || frameFeatures.width != it.width ||
        frameFeatures.height != it.height) {
        Refuse(error, reason, CImageError::IOERR_BAD_FORMAT, "WebP: the first frame does not fit the canvas");
        return nullptr;
    }
    const bool covers = it.x_offset == 0 && it.y_offset == 0 && it.width == canvasWidth && it.height == canvasHeight;
    const bool animated = (flags & ANIMATION_FLAG) != 0;
    const bool alpha = it.has_alpha || !covers || (animated && (flags & ALPHA_FLAG));

    // 3. The image, decoded in place.
    std::unique_ptr<CImage> image;
    try {
        // A frame covering the canvas writes every byte; else the rest stays transparent.
        image.reset(new CImage(alpha ? IM_RGB | IM_ALPHA : IM_RGB, canvasWidth, canvasHeight, kDefaultDpi,
                               covers ? CImage::StoreStart::Unspecified : CImage::StoreStart::Zeroed));
    } catch (std::bad_alloc const&) {
        Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory for the image");
        return nullptr;
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: the decoder cannot be set up");
        return nullptr;
    }
    const int pixelBytes = alpha ? kArgbBytes : kRgbBytes;
    const size_t rowBytes = image->StoreRowBytes();
    const size_t origin = static_cast<size_t>(it.y_offset) * rowBytes + static_cast<size_t>(it.x_offset) * pixelBytes;
    config.output.colorspace = alpha ? MODE_ARGB : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image->StoreRow(0) + origin;
    config.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config.output.u.RGBA.size = rowBytes * static_cast<size_t>(canvasHeight) - origin;
    const VP8StatusCode status = WebPDecode(it.fragment.bytes, it.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        RefuseStatus(error, reason, status);
        return nullptr;
    }

    if (metadata && !ReadMetadata(demux.get(), *metadata)) {
        Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory for the metadata");
        return nullptr;
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return image.release();
}

CImage* CWebpIO::Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    std::vector<unsigned char> bytes;
    try {
        if (!ReadWholeFile(path, bytes, kMaxFileBytes, error)) {
            if (reason)
                *reason = error == CImageError::IOERR_BAD_FORMAT  ? "WebP: the file is larger than any WebP file can be"
                          : error == CImageError::IOERR_NO_MEMORY ? "WebP: the file cannot be read"
                                                                  : "WebP: the file cannot be opened";
            return nullptr;
        }
    } catch (std::bad_alloc const&) {
        Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory reading the file");
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), error, metadata, reason);
}

bool CWebpIO::Encode(CImage const& image, WebpWriteOptions const& options, CImageMetadata const* metadata,
                     std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    const IMAGE_MODE mode = image.GetMode();
    if (mode != IM_RGB && mode != (IM_RGB | IM_ALPHA) && mode != IM_GRAY && mode != (IM_GRAY | IM_ALPHA))
        return Refuse(error, reason, CImageError::IOERR_UNSUPPORTED_MODE,
                      "WebP: only RGB and grey images, with or without alpha, can be written");
    if (image.Width() < 1 || image.Height() < 1 || image.Width() > WEBP_MAX_DIMENSION ||
        image.Height() > WEBP_MAX_DIMENSION || !image.StoreRow(0))
        return Refuse(error, reason, CImageError::IOERR_UNSUPPORTED_MODE,
                      "WebP: an image side must be 1 to 16383 pixels");

    WebPConfig config;
    if (!WebPConfigInit(&config))
        return RefuseEncoding(error, reason, options.lossless, VP8_ENC_ERROR_INVALID_CONFIGURATION);
    config.lossless = options.lossless ? 1 : 0;
    config.quality = static_cast<float>(std::clamp(options.quality, 0, 100));
    config.method = std::clamp(options.method, 0, 6);
    config.near_lossless = std::clamp(options.nearLossless, 0, 100);
    config.alpha_quality = std::clamp(options.alphaQuality, 0, 100);
    // Lossless keeps the colour under fully transparent pixels too, so that a round
    // trip gives back every sample; lossy may change it (invisible, and it compresses
    // better), as libwebp does by default. Near-lossless gives exactness up: libwebp
    // skips its preprocessing when asked to keep every sample.
    config.exact = options.lossless && config.near_lossless == 100 ? 1 : 0;
    if (!WebPValidateConfig(&config))
        return RefuseEncoding(error, reason, options.lossless, VP8_ENC_ERROR_INVALID_CONFIGURATION);

    PictureHolder holder;
    if (!WebPPictureInit(&holder.picture))
        return RefuseEncoding(error, reason, options.lossless, VP8_ENC_ERROR_INVALID_CONFIGURATION);
    WebPPicture& picture = holder.picture;
    picture.use_argb = 1;
    picture.width = image.Width();
    picture.height = image.Height();
    if (!WebPPictureAlloc(&picture))
        return RefuseEncoding(error, reason, options.lossless, VP8_ENC_ERROR_OUT_OF_MEMORY);
    holder.allocated = true;
    FillArgb(image, picture);

    WriterHolder writer;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer.writer;
    if (!WebPEncode(&config, &picture))
        return RefuseEncoding(error, reason, options.lossless, picture.error_code);

    try {
        const bool hasChunks =
            metadata && (!metadata->icc.empty() || !metadata->exif.empty() || !metadata->xmp.empty());
        if (!hasChunks) {
            out.assign(writer.writer.mem, writer.writer.mem + writer.writer.size);
        } else {
            const WebPData bitstream = {writer.writer.mem, writer.writer.size};
            std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&bitstream, 0));
            if (!mux)
                return Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory adding the metadata");
            WebPMuxError result = WEBP_MUX_OK;
            WebPData assembled = {nullptr, 0};
            if (!SetChunk(mux.get(), "ICCP", metadata->icc.data(), metadata->icc.size(), result) ||
                !SetChunk(mux.get(), "EXIF", metadata->exif.data(), metadata->exif.size(), result) ||
                !SetChunk(mux.get(), "XMP ", reinterpret_cast<const unsigned char*>(metadata->xmp.data()),
                          metadata->xmp.size(), result) ||
                (result = WebPMuxAssemble(mux.get(), &assembled)) != WEBP_MUX_OK) {
                WebPDataClear(&assembled);
                return Refuse(error, reason,
                              result == WEBP_MUX_MEMORY_ERROR ? CImageError::IOERR_NO_MEMORY
                                                              : CImageError::IOERR_UNSUPPORTED_MODE,
                              result == WEBP_MUX_MEMORY_ERROR ? "WebP: out of memory adding the metadata"
                                                              : "WebP: the metadata cannot be stored in the file");
            }
            out.assign(assembled.bytes, assembled.bytes + assembled.size);
            WebPDataClear(&assembled);
        }
    } catch (std::bad_alloc const&) {
        return Refuse(error, reason, CImageError::IOERR_NO_MEMORY, "WebP: out of memory for the encoded file");
    }
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

bool CWebpIO::Save(CString const& path, CImage const& image, WebpWriteOptions const& options,
                   CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!Encode(image, options, metadata, bytes, error, reason))
        return false;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error)) {
        if (reason)
            *reason = error == CImageError::IOERR_NO_MEMORY ? "WebP: no room left to write the file"
                                                            : "WebP: the file cannot be created";
        return false;
    }
    return true;
}
