// `tessera --version`: the tool's version and those of the libraries it was built
// with. Each format's library says its own through its codec entry (libraryVersion:
// the loaded one where the library can say it, else its header's); libexif's comes
// from its pkg-config file (TESSERA_LIBEXIF_VERSION), zlib's from zlibVersion().
#include "tools/Versions.h"

#include "io/Codecs.h"

#include <cstdio>
#include <string>
#include <zlib.h>

namespace tool {

namespace {

// "  libspng       0.7.3": the name in a column of 14.
std::string Line(std::string const& name, std::string const& version)
{
    std::string line = "  " + name;
    line.append(name.size() < 14 ? 14 - name.size() : 1, ' ');
    return line + version + "\n";
}

} // namespace

std::string VersionText()
{
    std::string text = "tessera " TESSERA_VERSION "\n";
    std::string listed;
    for (tessera::CodecEntry const* codec : tessera::Codecs()) {
        if (!codec->libraryVersion)
            continue;
        // "libspng 0.7.3": the name, then the version.
        const std::string said = codec->libraryVersion();
        const size_t space = said.find(' ');
        const std::string name = said.substr(0, space);
        if (listed.find("|" + name + "|") != std::string::npos)
            continue; // two formats of one library
        listed += "|" + name + "|";
        text += Line(name, space == std::string::npos ? std::string() : said.substr(space + 1));
    }
    text += Line("libexif", TESSERA_LIBEXIF_VERSION);
    text += Line("zlib", zlibVersion());
    return text;
}

} // namespace tool
