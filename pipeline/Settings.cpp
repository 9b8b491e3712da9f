// Encoder settings by format: each format's declarations, and the settings given by
// name turned into the options its writer takes.
#include "image/Codec.h"
#include "pipeline/pipeline_internal.h"

#include <iterator>

namespace tessera {
namespace pipeline {

namespace {

// clang-format off
const OptionDecl kBmp[] = {
    {"rle", OptionType::Bool, 0, 1, "no", "run-length encode 8-bit images (RLE8)", nullptr},
};
const OptionDecl kGif[] = {
    {"dither", OptionType::Bool, 0, 1, "yes", "dithering when colours are reduced", nullptr},
    {"max_colors", OptionType::Int, 2, 256, "256", "colours of a quantized image, transparent one included", nullptr},
};
const OptionDecl kJpeg[] = {
    {"quality", OptionType::Int, 1, 100, "75", "quality 1 (smallest) to 100 (best)", nullptr},
    {"progressive", OptionType::Bool, 0, 1, "no", "progressive scans", nullptr},
};
const OptionDecl kPng[] = {
    {"compression", OptionType::Int, -1, 9, "-1",
     "zlib level 0 (none) to 9 (smallest); -1 fast, libpng's size", nullptr},
};
const OptionDecl kTiff[] = {
    {"compression", OptionType::Choice, 0, 0, "deflate", "none, lzw or deflate", "none|lzw|deflate"},
};
const OptionDecl kWebp[] = {
    {"quality", OptionType::Int, 1, 100, "90", "quality 1 to 100 of lossy compression", nullptr},
    {"lossless", OptionType::Bool, 0, 1, "no", "lossless", nullptr},
};
// clang-format on

template <size_t N>
std::vector<OptionDecl> List(const OptionDecl (&decls)[N])
{
    return std::vector<OptionDecl>(std::begin(decls), std::end(decls));
}

} // namespace

std::vector<OptionDecl> FormatSettings(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Bmp: return List(kBmp);
    case ImageFormat::Gif: return List(kGif);
    case ImageFormat::Jpeg: return List(kJpeg);
    case ImageFormat::Png: return List(kPng);
    case ImageFormat::Tiff: return List(kTiff);
    case ImageFormat::Webp: return List(kWebp);
    default: return {};
    }
}

bool SaveOptionsFor(ImageFormat format, SaveSettings const& settings, ImageSaveOptions& options, std::string& reason)
{
    const std::vector<OptionDecl> decls = FormatSettings(format);
    if (!CheckSettings(CImageFile::FormatName(format), decls.data(), decls.size(), settings, reason))
        return false;
    const SettingValues values(decls.data(), decls.size(), settings);
    switch (format) {
    case ImageFormat::Bmp: options.bmpRle = values.Bool("rle"); break;
    case ImageFormat::Gif:
        options.gif.dither = values.Bool("dither");
        options.gif.maxColors = static_cast<int>(values.Int("max_colors"));
        break;
    case ImageFormat::Jpeg:
        options.jpeg.quality = static_cast<int>(values.Int("quality"));
        options.jpeg.progressive = values.Bool("progressive");
        break;
    case ImageFormat::Png: options.png.compressionLevel = static_cast<int>(values.Int("compression")); break;
    case ImageFormat::Tiff: {
        const std::string c = values.Text("compression");
        options.tiff.compression = c == "none"  ? TiffWriteOptions::COMPRESS_NONE
                                   : c == "lzw" ? TiffWriteOptions::COMPRESS_LZW
                                                : TiffWriteOptions::COMPRESS_DEFLATE;
        break;
    }
    case ImageFormat::Webp:
        options.webp.quality = static_cast<int>(values.Int("quality"));
        options.webp.lossless = values.Bool("lossless");
        break;
    default: break;
    }
    return true;
}

bool JpegSettings(SaveSettings const& settings, JpegWriteOptions& options, std::string& reason)
{
    ImageSaveOptions all;
    if (!SaveOptionsFor(ImageFormat::Jpeg, settings, all, reason))
        return false;
    options = all.jpeg;
    return true;
}

} // namespace pipeline
} // namespace tessera
