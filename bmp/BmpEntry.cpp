// The BMP entry: "BM" starts the file; the reader takes what CBmpIO takes (1 to 32 bits,
// RLE4, RLE8, bit fields), the writer IM_GRAY, IM_INDEXED and IM_RGB, RLE8 on request,
// without metadata.
#include "bmp/BmpEntry.h"

#include "bmp/BmpCodec.h"
#include "bmp/BmpIO.h"

namespace tessera {

namespace {

const char* const kExtensions[] = {".bmp", nullptr};

const OptionDecl kSaveOptions[] = {
    {"rle", OptionType::Bool, 0, 0, "no", "run-length encode 8-bit palette images (RLE8)", nullptr},
};

bool Sniff(const unsigned char* bytes, size_t size)
{
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    return CBmpIO::ReadHeader(data, size, header, result.code, &result.reason);
}

CImage* Decode(const unsigned char* data, size_t size, DecodeHint const&, CImageMetadata*, CodecResult& result)
{
    return CBmpCodec::Decode(data, size, result.code, &result.reason);
}

CImage* Load(CString const& path, DecodeHint const&, CImageMetadata*, CodecResult& result)
{
    return CBmpCodec::Load(path, result.code, &result.reason);
}

bool Encode(CImage const& image, SettingValues const& settings, CImageMetadata const*, std::vector<unsigned char>& out,
            CodecResult& result)
{
    return CBmpCodec::Encode(image, settings.Bool("rle"), out, result.code, &result.reason);
}

// Rows stream into the file: a large bitmap is never held twice.
bool Save(CString const& path, CImage const& image, SettingValues const& settings, CImageMetadata const*,
          CodecResult& result)
{
    return CBmpCodec::Save(path, image, settings.Bool("rle"), result.code, &result.reason);
}

bool Takes(IMAGE_MODE mode)
{
    return mode == IM_GRAY || mode == IM_INDEXED || mode == IM_RGB;
}

CodecEntry MakeEntry()
{
    CodecEntry e{};
    e.name = "BMP";
    e.extensions = kExtensions;
    e.format = ImageFormat::Bmp;
    e.sniff = Sniff;
    e.readHeader = ReadHeader;
    e.decode = Decode;
    e.load = Load;
    e.encode = Encode;
    e.save = Save;
    e.takes = Takes;
    e.saveOptions = kSaveOptions;
    e.saveOptionCount = sizeof kSaveOptions / sizeof kSaveOptions[0];
    return e;
}

} // namespace

CodecEntry const& BmpCodec()
{
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
