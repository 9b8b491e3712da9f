// The JPEG entry: FF D8 FF starts the file; CJpegIO reads and writes it. The writer
// takes IM_GRAY and IM_RGB and stores EXIF, ICC, XMP and the comment.
#include "jpeg/JpegEntry.h"

#include "jpeg/JpegIO.h"

#include <cstdio>
#include <jpeglib.h>
#include <string>

namespace tessera {

namespace {

const char* const kExtensions[] = {".jpg", ".jpeg", nullptr};
const char* const kAliases[] = {".jpe", nullptr};

// The quality default is the tool's, 75 (libjpeg's own default too); JpegWriteOptions
// keeps 90 for the callers that fill it themselves.
const OptionDecl kSaveOptions[] = {
    {"quality", OptionType::Int, 1, 100, "75", "JPEG quality, 1 (smallest) to 100 (best)", nullptr},
    {"progressive", OptionType::Bool, 0, 0, "no", "progressive scans instead of one baseline scan", nullptr},
    {"optimize", OptionType::Bool, 0, 0, "no", "Huffman tables computed for the image: a smaller file, a slower save",
     nullptr},
    {"subsampling", OptionType::Choice, 0, 0, "4:2:0",
     "chroma resolution of colour images: 4:2:0 halved both ways, 4:2:2 across only, 4:4:4 full", "4:2:0|4:2:2|4:4:4"},
};

// Needs at least three bytes: FF D8 is the start-of-image marker and the third FF starts the
// marker after it, so shorter or differently opening data is not taken for JPEG.
bool Sniff(const unsigned char* bytes, size_t size)
{
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    return CJpegIO::ReadHeader(data, size, header, result.code, &result.reason);
}

// Only the minimum upright size is carried over from the hint; every other JpegReadOptions field
// keeps its default. Decode and Load both build their options here, so the two read a file the
// same way.
JpegReadOptions ReadOptions(DecodeHint const& hint)
{
    JpegReadOptions options;
    options.minWidth = hint.minWidth;
    options.minHeight = hint.minHeight;
    return options;
}

CImage* Decode(const unsigned char* data, size_t size, DecodeHint const& hint, CImageMetadata* metadata,
               CodecResult& result)
{
    return CJpegIO::Decode(data, size, ReadOptions(hint), result.code, metadata, &result.reason);
}

CImage* Load(CString const& path, DecodeHint const& hint, CImageMetadata* metadata, CodecResult& result)
{
    return CJpegIO::Load(path, ReadOptions(hint), result.code, metadata, &result.reason);
}

bool Encode(CImage const& image, SettingValues const& settings, CImageMetadata const* metadata,
            std::vector<unsigned char>& out, CodecResult& result)
{
    // Metadata may be null. Quality is passed through unclamped here; CJpegIO::Encode clamps it to
    // 1..100.
    return CJpegIO::Encode(image, JpegOptionsOf(settings), metadata, out, result.code, &result.reason);
}

// The same two modes that CJpegIO's encoder accepts; any other mode is refused there as
// unsupported.
bool Takes(IMAGE_MODE mode)
{
    return mode == IM_GRAY || mode == IM_RGB;
}

const char* LibraryVersion()
{
    // 2001005 for 2.1.5: three digits a part; libjpeg-turbo says it in its header only.
    static const std::string text = [] {
        // Three decimal digits per part: for 2001005, 2001005 / 1000000 = 2, 2001005 / 1000 % 1000
        // = 1 and 2001005 % 1000 = 5, giving "2.1.5".
        const long n = LIBJPEG_TURBO_VERSION_NUMBER;
        return "libjpeg-turbo " + std::to_string(n / 1000000) + "." + std::to_string(n / 1000 % 1000) + "." +
               std::to_string(n % 1000);
    }();
    // The string is static, so the returned pointer stays valid after the call.
    return text.c_str();
}

CodecEntry MakeEntry()
{
    // Value-initialised, so any field not set below stays zero or null.
    CodecEntry e{};
    e.name = "JPEG";
    e.extensions = kExtensions;
    e.aliases = kAliases;
    e.format = ImageFormat::Jpeg;
    e.sniff = Sniff;
    e.caps.reducedDecode = true; // DCT scaling by 1/2, 1/4, 1/8
    e.caps.rowDecode = true;     // CJpegRows
    e.caps.rowEncode = true;     // CJpegRowWriter
    e.caps.exif = e.caps.icc = e.caps.xmp = e.caps.comment = true;
    e.readHeader = ReadHeader;
    e.decode = Decode;
    e.load = Load;
    e.encode = Encode;
    e.takes = Takes;
    e.saveOptions = kSaveOptions;
    // Counted from the array itself, four entries here, so adding an option to kSaveOptions needs
    // no change in this line.
    e.saveOptionCount = sizeof kSaveOptions / sizeof kSaveOptions[0];
    e.libraryVersion = LibraryVersion;
    return e;
}

} // namespace

JpegWriteOptions JpegOptionsOf(SettingValues const& settings)
{
    JpegWriteOptions options;
    options.quality = static_cast<int>(settings.Int("quality"));
    options.progressive = settings.Bool("progressive");
    options.optimize = settings.Bool("optimize");
    const std::string subsampling = settings.Text("subsampling");
    // Any text other than "4:4:4" or "4:2:2" falls back to 4:2:0, the declared default.
    options.subsampling = subsampling == "4:4:4"   ? JpegWriteOptions::SUBSAMPLE_444
                          : subsampling == "4:2:2" ? JpegWriteOptions::SUBSAMPLE_422
                                                   : JpegWriteOptions::SUBSAMPLE_420;
    return options;
}

CodecEntry const& JpegCodec()
{
    // Built on the first call only; every later call returns the same entry.
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
