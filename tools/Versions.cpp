// `tessera --version`: the tool's version and those of the codec libraries it was
// built with. Where a library can say which version is loaded (libtiff, libspng,
// libwebp, zlib) the loaded one is shown; libjpeg-turbo and giflib give theirs in
// their headers only, libexif in its pkg-config file (TESSERA_LIBEXIF_VERSION).
#include "tools/Versions.h"

#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>
#include <string>
#include <tiffio.h>
#include <webp/decode.h>
#include <zlib.h>

namespace tool {

namespace {

// "4.5.0" from a number holding major, minor and patch in `base`-sized digits
// (libjpeg-turbo: 2001005 with base 1000; libwebp: 0x010204 with base 256).
std::string Dotted(long number, long base)
{
    return std::to_string(number / (base * base)) + "." + std::to_string(number / base % base) + "." +
           std::to_string(number % base);
}

// libtiff says "LIBTIFF, Version 4.5.0\nCopyright ...": the number after "Version ".
std::string TiffVersion()
{
    const std::string text = TIFFGetVersion();
    const size_t at = text.find("Version ");
    if (at == std::string::npos)
        return text.substr(0, text.find('\n'));
    const size_t start = at + 8;
    return text.substr(start, text.find_first_of(" \n", start) - start);
}

} // namespace

std::string VersionText()
{
    std::string text = "tessera " TESSERA_VERSION "\n";
    text += "  libjpeg-turbo " + Dotted(LIBJPEG_TURBO_VERSION_NUMBER, 1000) + "\n";
    text += "  libtiff       " + TiffVersion() + "\n";
    text += "  libspng       " + std::string(spng_version_string()) + "\n";
    text += "  libwebp       " + Dotted(WebPGetDecoderVersion(), 256) + "\n";
    text += "  giflib        " + std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
            std::to_string(GIFLIB_RELEASE) + "\n";
    text += "  libexif       " TESSERA_LIBEXIF_VERSION "\n";
    text += "  zlib          " + std::string(zlibVersion()) + "\n";
    return text;
}

} // namespace tool
