// The GIF entry: "GIF87a" or "GIF89a" starts the file; CGifCodec reads and writes it.
// The writer takes grey, palette and RGB at 8 or 16 bits, with or without alpha: it
// narrows 16 bits itself (with rounding), quantizes RGB, and turns alpha into its one
// transparent index.
#include "gif/GifEntry.h"

#include "gif/GifCodec.h"

#include <cstring>
#include <gif_lib.h>
#include <string>

namespace tessera {

namespace {

const char* const kExtensions[] = {".gif", nullptr};

// As GifWriteOptions has them.
const OptionDecl kSaveOptions[] = {
    {"dither", OptionType::Bool, 0, 0, "yes", "Floyd-Steinberg error diffusion when RGB is reduced to a palette",
     nullptr},
    {"max_colors", OptionType::Int, 2, 256, "256",
     "colours of a quantized RGB image, transparent entry included (2 to 256)", nullptr},
};

bool Sniff(const unsigned char* bytes, size_t size)
{
    return size >= 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    return CGifCodec::ReadHeader(data, size, header, result.code, &result.reason);
}

CImage* Decode(const unsigned char* data, size_t size, DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CGifCodec::Decode(data, size, result.code, metadata, &result.reason);
}

CImage* Load(CString const& path, DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CGifCodec::Load(path, result.code, metadata, &result.reason);
}

bool Encode(CImage const& image, SettingValues const& settings, CImageMetadata const* metadata,
            std::vector<unsigned char>& out, CodecResult& result)
{
    GifWriteOptions options;
    options.dither = settings.Bool("dither");
    options.maxColors = static_cast<int>(settings.Int("max_colors"));
    return CGifCodec::Encode(image, options, metadata, out, result.code, &result.reason);
}

bool Takes(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return (mode == model || mode == (model | IM_ALPHA)) &&
           (model == IM_GRAY || model == IM_GRAY16 || model == IM_INDEXED || model == IM_RGB || model == IM_RGB16);
}

const char* LibraryVersion()
{
    // giflib gives its version in its header only.
    static const std::string text = "giflib " + std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) +
                                    "." + std::to_string(GIFLIB_RELEASE);
    return text.c_str();
}

CodecEntry MakeEntry()
{
    CodecEntry e{};
    e.name = "GIF";
    e.extensions = kExtensions;
    e.format = ImageFormat::Gif;
    e.sniff = Sniff;
    // Alpha becomes one transparent index, not a plane: caps.alpha stays false.
    e.caps.frames = true;
    e.caps.comment = true;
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

CodecEntry const& GifCodec()
{
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
