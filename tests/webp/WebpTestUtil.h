// Helpers of the WebP tests: images built in memory, their samples, PSNR, a small EXIF
// block and XMP packet, and the peers (Pillow, ImageMagick) run through the shell.
#pragma once

#include "TestFiles.h"
#include "image/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace webptest {

using Bytes = std::vector<unsigned char>;

// Every sample of the store, rows concatenated.
inline Bytes Samples(CImage const& image)
{
    Bytes out;
    for (int y = 0; y < image.Height(); ++y)
        out.insert(out.end(), image.StoreRow(y), image.StoreRow(y) + image.StoreRowBytes());
    return out;
}

// An image of the given mode holding samples (rows packed, in the store's layout).
inline ImagePtr FromSamples(IMAGE_MODE mode, int width, int height, Bytes const& samples)
{
    ImagePtr image(new CImage(mode, width, height, 96.0));
    const size_t row = image->StoreRowBytes();
    for (int y = 0; y < height; ++y)
        std::copy(samples.begin() + y * row, samples.begin() + (y + 1) * row, image->StoreRow(y));
    return image;
}

// Noise in every sample; with alpha, a third of the pixels fully transparent (their
// colour kept, so that a lossless round trip must keep it too) and a third opaque.
inline ImagePtr Noise(IMAGE_MODE mode, int width, int height, unsigned seed = 7)
{
    ImagePtr image(new CImage(mode, width, height, 96.0));
    const int planes = image->GetPlanes();
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < image->StoreRowBytes(); ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = static_cast<unsigned char>(seed >> 16);
            if (image->HasAlpha() && i % planes == 0)
                row[i] = (seed >> 20) % 3 == 0 ? 0 : (seed >> 20) % 3 == 1 ? 255 : row[i];
        }
    }
    return image;
}

// The samples as 8-bit RGBA (alpha last, 255 without alpha), grey expanded: what a
// peer dumps of an RGBA decode.
inline Bytes AsRgba(CImage const& image)
{
    const IMAGE_MODE model = ModeColorModel(image.GetMode());
    const bool alpha = image.HasAlpha();
    Bytes out;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x) {
            const unsigned char a = alpha ? *p++ : 255;
            if (model == IM_GRAY) {
                out.insert(out.end(), {p[0], p[0], p[0], a});
                p += 1;
            } else {
                out.insert(out.end(), {p[0], p[1], p[2], a});
                p += 3;
            }
        }
    }
    return out;
}

// Peak signal-to-noise ratio in dB of two sample arrays of equal length.
inline double Psnr(Bytes const& a, Bytes const& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 1e9;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// A big-endian TIFF block with one IFD of two ASCII tags: Make (271) "Tessera" and
// Artist (315) "Test Artist".
inline Bytes TinyExif()
{
    const Bytes head = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
    // tag, type 2 (ASCII), count, offset of the text (8 + 2 + 2 * 12 + 4 = 38, then 46)
    // clang-format off
    const Bytes entries = {0x01, 0x0F, 0, 2, 0, 0, 0, 8,  0, 0, 0, 38,
                           0x01, 0x3B, 0, 2, 0, 0, 0, 12, 0, 0, 0, 46};
    // clang-format on
    Bytes out = head;
    out.insert(out.end(), entries.begin(), entries.end());
    out.insert(out.end(), {0, 0, 0, 0});
    for (const char* s : {"Tessera", "Test Artist"})
        out.insert(out.end(), s, s + std::strlen(s) + 1);
    return out;
}

inline std::string XmpPacket()
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/webp</dc:format>"
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

inline Bytes ToBytes(std::string const& s)
{
    return Bytes(s.begin(), s.end());
}

// Runs a shell command, its output discarded; true when it exits with 0.
inline bool Shell(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Debian's Pillow lives in the system interpreter, which a user's PATH may shadow.
inline std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

} // namespace webptest
