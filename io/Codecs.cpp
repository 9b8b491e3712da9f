// The codec table: the one list of formats. A format is a folder with its entry and a
// line here; sniffing, CImageFile, CImageInfo, CWritableMode and --version iterate it.
#include "io/Codecs.h"

#include "bmp/BmpEntry.h"
#include "gif/GifEntry.h"
#include "io/path_util.h"
#include "jpeg/JpegEntry.h"
#include "png/PngEntry.h"
#include "pnm/PnmCodec.h"
#include "tiff/TiffEntry.h"
#include "webp/WebpEntry.h"

namespace tessera {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool Listed(const char* const* list, std::string const& extension)
{
    for (; list && *list; ++list)
        if (extension == *list)
            return true;
    return false;
}

// The entry of an extension given with its dot, lower case.
CodecEntry const* ForExtension(std::string const& extension)
{
    for (CodecEntry const* codec : Codecs())
        if (Listed(codec->extensions, extension) || Listed(codec->aliases, extension))
            return codec;
    return nullptr;
}

} // namespace

std::vector<CodecEntry const*> const& Codecs()
{
    // Signatures do not overlap, so the order only sets --version's.
    // clang-format off
    static const std::vector<CodecEntry const*> table = {
        &JpegCodec(),
        &TiffCodec(),
        &PngCodec(),
        &WebpCodec(),
        &GifCodec(),
        &BmpCodec(),
        &PnmCodec(),
    };
    // clang-format on
    return table;
}

CodecEntry const* CodecNamed(std::string const& name)
{
    const std::string lower = Lower(name);
    for (CodecEntry const* codec : Codecs())
        if (Lower(codec->name) == lower)
            return codec;
    if (lower.empty())
        return nullptr;
    return ForExtension(lower[0] == '.' ? lower : "." + lower);
}

CodecEntry const* CodecForPath(std::string const& path)
{
    const std::string extension = Lower(iopath::PathExtension(CString(path.c_str())).str());
    return extension.empty() ? nullptr : ForExtension(extension);
}

CodecEntry const* SniffCodec(const unsigned char* bytes, size_t size)
{
    for (CodecEntry const* codec : Codecs())
        if (codec->sniff && codec->sniff(bytes, size))
            return codec;
    return nullptr;
}

} // namespace tessera
