// ImageMagick's raw profile texts (layout in raw_profile.h).
#include "png/raw_profile.h"

#include <cstring>

namespace png_raw_profile {
namespace {

const char kExifPrefix[] = "Exif\0\0";
const size_t kExifPrefixBytes = 6;
const size_t kIccHeaderBytes = 128;
const size_t kIccSignatureAt = 36; // "acsp"

int HexDigit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

bool StartsLikeTiff(const unsigned char* p, size_t n)
{
    return n >= 8 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                      (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

} // namespace

// The match is exact and case-sensitive; "APP1" maps to Exif and "icm" to Icc, so Decode checks
// their bytes as those kinds.
Kind KindOf(const char* keyword)
{
    static const struct {
        const char* keyword;
        Kind kind;
    } kKeywords[] = {
        {"Raw profile type exif", Kind::Exif}, {"Raw profile type APP1", Kind::Exif},
        {"Raw profile type icc", Kind::Icc},   {"Raw profile type icm", Kind::Icc},
        {"Raw profile type xmp", Kind::Xmp},
    };
    for (auto const& k : kKeywords)
        if (std::strcmp(keyword, k.keyword) == 0)
            return k.kind;
    return Kind::None;
}

std::vector<unsigned char> Bytes(const char* text, size_t length)
{
    // The digits of the length come after any leading line breaks, the name line and the blanks
    // that right-align the number. For example, "\nexif\n       4\n0a0b0c0d\n" gives declared 4
    // and the bytes 0a 0b 0c 0d.
    size_t at = 0;
    while (at < length && text[at] == '\n')
        ++at;
    while (at < length && text[at] != '\n') // the profile name
        ++at;
    while (at < length && (text[at] == '\n' || text[at] == ' '))
        ++at;
    size_t declared = 0;
    const size_t digitsFrom = at;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        declared = declared * 10 + static_cast<size_t>(text[at] - '0');
        // The check is made on every digit, so declared stops before it can wrap size_t, and
        // reserve never asks for more than length / 2. For example, a 100-byte text refuses any
        // length above 50.
        if (declared > length / 2) // two digits a byte: more than the text can hold
            return {};
    }
    if (at == digitsFrom || declared == 0)
        return {};
    std::vector<unsigned char> bytes;
    bytes.reserve(declared);
    // high holds the first digit of a pair while it waits for the second; spaces and line breaks
    // may fall anywhere, even inside a pair.
    int high = -1;
    // The loop stops once declared bytes are read, so anything after them is ignored, even
    // characters that are not hex digits.
    for (; at < length && bytes.size() < declared; ++at) {
        const int digit = HexDigit(text[at]);
        if (digit < 0) {
            if (text[at] != '\n' && text[at] != ' ')
                return {};
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<unsigned char>(high << 4 | digit));
            high = -1;
        }
    }
    // A text that ends early yields nothing rather than a shortened profile.
    if (bytes.size() != declared)
        return {};
    return bytes;
}

std::vector<unsigned char> Decode(Kind kind, const char* text, size_t length)
{
    std::vector<unsigned char> bytes = Bytes(text, length);
    switch (kind) {
    case Kind::Exif: {
        size_t skip = 0;
        // The JPEG prefix is optional, but the bytes after it must still start like TIFF.
        if (bytes.size() >= kExifPrefixBytes && std::memcmp(bytes.data(), kExifPrefix, kExifPrefixBytes) == 0)
            skip = kExifPrefixBytes;
        if (!StartsLikeTiff(bytes.data() + skip, bytes.size() - skip))
            return {};
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(skip));
        return bytes;
    }
    case Kind::Icc:
        // The size is tested first, so memcmp reads "acsp" only inside the 128-byte header.
        if (bytes.size() < kIccHeaderBytes || std::memcmp(bytes.data() + kIccSignatureAt, "acsp", 4) != 0)
            return {};
        return bytes;
    // XMP is not checked; it is empty only when Bytes failed.
    case Kind::Xmp: return bytes;
    case Kind::None: break;
    }
    return {};
}

} // namespace png_raw_profile
