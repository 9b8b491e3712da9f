// The PNG entry: the eight-byte signature 89 "PNG" 0D 0A 1A 0A starts the file; CPngIO
// reads and writes it. The writer takes grey, palette and RGB at 8 or 16 bits, with or
// without alpha, a palette with alpha only when each index has one alpha (tRNS holds
// one per palette entry), and stores EXIF, ICC, XMP and the comment.
#include "png/PngEntry.h"

#include "png/PngIO.h"

#include <cstring>
#include <spng.h>
#include <string>

namespace tessera {

namespace {

const char* const kExtensions[] = {".png", nullptr};

// As PngWriteOptions documents them.
const OptionDecl kSaveOptions[] = {
    {"compression", OptionType::Int, -1, 9, "-1",
     "zlib level 0 (stored) to 9 (smallest), each with every filter tried; -1: the fast default, at libpng's size "
     "or below",
     nullptr},
    {"exif_raw_profile", OptionType::Bool, 0, 0, "yes",
     "EXIF also as the text chunk \"Raw profile type exif\" that older readers look for", nullptr},
};

bool Sniff(const unsigned char* bytes, size_t size)
{
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1A\n", 8) == 0;
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    return CPngIO::ReadHeader(data, size, header, result.code, &result.reason);
}

CImage* Decode(const unsigned char* data, size_t size, DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CPngIO::Decode(data, size, result.code, metadata, &result.reason);
}

CImage* Load(CString const& path, DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CPngIO::Load(path, result.code, metadata, &result.reason);
}

bool Encode(CImage const& image, SettingValues const& settings, CImageMetadata const* metadata,
            std::vector<unsigned char>& out, CodecResult& result)
{
    return CPngIO::Encode(image, PngOptionsOf(settings), metadata, out, result.code, &result.reason);
}

bool Takes(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return (mode == model || mode == (model | IM_ALPHA)) &&
           (model == IM_GRAY || model == IM_GRAY16 || model == IM_INDEXED || model == IM_RGB || model == IM_RGB16);
}

// Every index of an IM_INDEXED | IM_ALPHA image drawn with one alpha value only.
bool OneAlphaPerIndex(CImage const& image)
{
    int alphaOf[256];
    for (int& a : alphaOf)
        a = -1;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, p += 2) {
            int& a = alphaOf[p[1]];
            if (a < 0)
                a = p[0];
            else if (a != p[0])
                return false;
        }
    }
    return true;
}

bool TakesImage(CImage const& image)
{
    const IMAGE_MODE mode = image.GetMode();
    return Takes(mode) && (mode != (IM_INDEXED | IM_ALPHA) || OneAlphaPerIndex(image));
}

const char* LibraryVersion()
{
    static const std::string text = std::string("libspng ") + spng_version_string();
    return text.c_str();
}

CodecEntry MakeEntry()
{
    CodecEntry e{};
    e.name = "PNG";
    e.extensions = kExtensions;
    e.format = ImageFormat::Png;
    e.sniff = Sniff;
    e.caps.alpha = e.caps.bits16 = true;
    e.caps.frames = true; // an APNG's frame count; its default image is decoded
    e.caps.exif = e.caps.icc = e.caps.xmp = e.caps.comment = true;
    e.caps.rowDecode = true; // CPngRows (not interlaced files)
    e.caps.rowEncode = true; // CPngRowWriter
    e.readHeader = ReadHeader;
    e.decode = Decode;
    e.load = Load;
    e.encode = Encode;
    e.takes = Takes;
    e.takesImage = TakesImage;
    e.saveOptions = kSaveOptions;
    e.saveOptionCount = sizeof kSaveOptions / sizeof kSaveOptions[0];
    e.libraryVersion = LibraryVersion;
    return e;
}

} // namespace

PngWriteOptions PngOptionsOf(SettingValues const& settings)
{
    PngWriteOptions options;
    options.compressionLevel = static_cast<int>(settings.Int("compression"));
    options.exifRawProfile = settings.Bool("exif_raw_profile");
    return options;
}

CodecEntry const& PngCodec()
{
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
