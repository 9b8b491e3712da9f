// The TIFF entry: "II*\0" or "MM\0*" (classic), "II+\0" or "MM\0+" (BigTIFF) starts
// the file; CTiffIO reads the first page and writes one. The writer takes grey,
// palette and RGB at 8 or 16 bits, with or without alpha, and stores EXIF, ICC, XMP
// and the comment.
#include "tiff/TiffEntry.h"

#include "tiff/TiffIO.h"

#include <cstring>
#include <string>
#include <tiffio.h>

namespace tessera {

namespace {

const char* const kExtensions[] = {".tif", ".tiff", nullptr};

// As TiffWriteOptions has them.
const OptionDecl kSaveOptions[] = {
    {"compression", OptionType::Choice, 0, 0, "deflate", "compression of the strips", "none|lzw|deflate"},
    {"predictor", OptionType::Bool, 0, 0, "yes",
     "LZW and Deflate store each sample's difference from its left neighbour (not on palette images)", nullptr},
};

bool Sniff(const unsigned char* b, size_t n)
{
    return n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                      std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0);
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    return CTiffIO::ReadHeader(data, size, header, result.code, &result.reason);
}

CImage* Decode(const unsigned char* data, size_t size, DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CTiffIO::Decode(data, size, result.code, metadata, &result.reason);
}

CImage* Load(CString const& path, DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CTiffIO::Load(path, result.code, metadata, &result.reason);
}

bool Encode(CImage const& image, SettingValues const& settings, CImageMetadata const* metadata,
            std::vector<unsigned char>& out, CodecResult& result)
{
    return CTiffIO::Encode(image, TiffOptionsOf(settings), metadata, out, result.code, &result.reason);
}

bool Takes(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return (mode == model || mode == (model | IM_ALPHA)) &&
           (model == IM_GRAY || model == IM_GRAY16 || model == IM_INDEXED || model == IM_RGB || model == IM_RGB16);
}

// libtiff says "LIBTIFF, Version 4.5.0\nCopyright ...": the number after "Version ".
const char* LibraryVersion()
{
    static const std::string text = [] {
        const std::string said = TIFFGetVersion();
        const size_t at = said.find("Version ");
        if (at == std::string::npos)
            return "libtiff " + said.substr(0, said.find('\n'));
        const size_t start = at + 8;
        return "libtiff " + said.substr(start, said.find_first_of(" \n", start) - start);
    }();
    return text.c_str();
}

CodecEntry MakeEntry()
{
    CodecEntry e{};
    e.name = "TIFF";
    e.extensions = kExtensions;
    e.format = ImageFormat::Tiff;
    e.sniff = Sniff;
    e.caps.alpha = e.caps.bits16 = true;
    e.caps.frames = true; // pages; the first is decoded
    e.caps.exif = e.caps.icc = e.caps.xmp = e.caps.comment = true;
    e.caps.rowDecode = true; // CTiffRows (not the kinds read through libtiff's RGBA renderer)
    e.caps.rowEncode = true; // CTiffRowWriter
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

TiffWriteOptions TiffOptionsOf(SettingValues const& settings)
{
    TiffWriteOptions options;
    const std::string compression = settings.Text("compression");
    options.compression = compression == "none"  ? TiffWriteOptions::COMPRESS_NONE
                          : compression == "lzw" ? TiffWriteOptions::COMPRESS_LZW
                                                 : TiffWriteOptions::COMPRESS_DEFLATE;
    options.predictor = settings.Bool("predictor");
    return options;
}

CodecEntry const& TiffCodec()
{
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
