// The WebP entry: "RIFF", a 32-bit size, then "WEBP" starts the file; CWebpIO reads and
// writes it. The writer takes grey and RGB with or without alpha and stores EXIF, ICC
// and XMP.
#include "webp/WebpEntry.h"

#include "image/codec_file.h"
#include "webp/WebpIO.h"

#include <cstring>
#include <string>
#include <webp/decode.h>

namespace tessera {

namespace {

const char* const kExtensions[] = {".webp", nullptr};

// As WebpWriteOptions has them; effort is libwebp's method.
const OptionDecl kSaveOptions[] = {
    {"quality", OptionType::Int, 0, 100, "90",
     "lossy: quality 0 (smallest) to 100 (best); lossless: effort 0 (fastest) to 100 (smallest)", nullptr},
    {"lossless", OptionType::Bool, 0, 0, "no", "lossless (VP8L) instead of lossy (VP8)", nullptr},
    {"effort", OptionType::Int, 0, 6, "4", "speed against size, 0 (fastest) to 6 (smallest)", nullptr},
    {"near_lossless", OptionType::Int, 0, 100, "100",
     "lossless only: pixels adjusted for a smaller file, 0 (most) to 100 (off)", nullptr},
    {"alpha_quality", OptionType::Int, 0, 100, "100", "lossy only: quality of the alpha plane, 0 to 100 (lossless)",
     nullptr},
};

// RIFF sizes are 32-bit: no WebP file is longer than 2^32 - 1 + 8 bytes (as CWebpIO).
const unsigned long long kMaxWebpFileBytes = (1ULL << 32) + 7;

bool Sniff(const unsigned char* bytes, size_t size)
{
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    return CWebpIO::ReadHeader(data, size, header, result.code, &result.reason);
}

CImage* Decode(const unsigned char* data, size_t size, DecodeHint const& hint, CImageMetadata* metadata,
               CodecResult& result)
{
    return CWebpIO::DecodeScaled(data, size, hint.minWidth, hint.minHeight, result.code, metadata, &result.reason);
}

CImage* Load(CString const& path, DecodeHint const& hint, CImageMetadata* metadata, CodecResult& result)
{
    if (hint.minWidth <= 0 && hint.minHeight <= 0)
        return CWebpIO::Load(path, result.code, metadata, &result.reason);
    // Read whole here, as CWebpIO::Load does, for the scaled decode.
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxWebpFileBytes, result.code)) {
        result.reason =
            result.code == CImageError::IOERR_BAD_FORMAT ? "WebP: the file is larger than any WebP file can be" : "";
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), hint, metadata, result);
}

bool Encode(CImage const& image, SettingValues const& settings, CImageMetadata const* metadata,
            std::vector<unsigned char>& out, CodecResult& result)
{
    WebpWriteOptions options;
    options.quality = static_cast<int>(settings.Int("quality"));
    options.lossless = settings.Bool("lossless");
    options.method = static_cast<int>(settings.Int("effort"));
    options.nearLossless = static_cast<int>(settings.Int("near_lossless"));
    options.alphaQuality = static_cast<int>(settings.Int("alpha_quality"));
    return CWebpIO::Encode(image, options, metadata, out, result.code, &result.reason);
}

bool Takes(IMAGE_MODE mode)
{
    return mode == IM_GRAY || mode == IM_RGB || mode == (IM_GRAY | IM_ALPHA) || mode == (IM_RGB | IM_ALPHA);
}

// 0x010204 for 1.2.4: a byte a part.
const char* LibraryVersion()
{
    static const std::string text = [] {
        const int n = WebPGetDecoderVersion();
        return "libwebp " + std::to_string(n >> 16) + "." + std::to_string(n >> 8 & 0xFF) + "." +
               std::to_string(n & 0xFF);
    }();
    return text.c_str();
}

CodecEntry MakeEntry()
{
    CodecEntry e{};
    e.name = "WebP";
    e.extensions = kExtensions;
    e.format = ImageFormat::Webp;
    e.sniff = Sniff;
    e.caps.alpha = true;
    e.caps.frames = true;        // animations; the first frame is decoded
    e.caps.reducedDecode = true; // libwebp's scaling, still images
    e.caps.exif = e.caps.icc = e.caps.xmp = true;
    e.readHeader = ReadHeader;
    e.decode = Decode;
    e.load = Load;
    e.encode = Encode;
    e.takes = Takes;
    e.saveOptions = kSaveOptions;
    e.saveOptionCount = sizeof kSaveOptions / sizeof kSaveOptions[0];
    e.libraryVersion = LibraryVersion;
    return e;
}

} // namespace

CodecEntry const& WebpCodec()
{
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
