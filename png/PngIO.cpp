// CPngIO: PNG files through libspng.
//
// A PNG file is the 8-byte signature and a list of chunks, each
//     length (4, big-endian) | type (4) | data (length) | CRC-32 of type and data (4)
// IHDR first (width, height, bit depth, colour type, interlace), PLTE and tRNS before
// the image data, the zlib stream of filtered scanlines split over IDAT chunks, IEND
// last. libspng parses and inflates; this file chooses the image mode, moves rows into
// the store (alpha first, 16-bit samples low byte first) and back, and maps metadata.
//
// Limits, each checked before the memory it bounds is taken:
//   - the pixel limit (CPixelLimit), on IHDR, before any image-sized allocation; the
//     same bound per side goes to libspng (spng_set_image_limits);
//   - one ancillary chunk, and the inflated text or profile it carries, at most
//     kMaxChunkBytes; all stored ancillary chunks together at most kMaxChunkCache
//     (spng_set_chunk_limits), so a small file cannot inflate into a large allocation;
//   - a CRC mismatch in any chunk, critical or ancillary, refuses the file.
#include "png/PngIO.h"

#include "png/filter_choice.h"
#include "png/png_codec.h"
#include "png/raw_profile.h"

#include "image/PixelLimit.h"
#include "image/codec_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include <spng.h>
#include <zlib.h>

using namespace png_codec;

namespace {

// Files above 1 GiB are refused unread.
const unsigned long long kMaxFileBytes = 1ULL << 30;
// One ancillary chunk (or its inflated content: an ICC profile, a zTXt text): 8 MiB.
const size_t kMaxChunkBytes = size_t{8} << 20;
// Every ancillary chunk libspng keeps, together: 24 MiB.
const size_t kMaxChunkCache = size_t{24} << 20;

// Pixels per metre <-> dots per inch, the same constants as the BMP codec: every whole
// pixels-per-metre value up to 40000 comes back unchanged through kDpiToPpm.
constexpr double kPpmToDpi = 0x1.a027525460aa7p-6; // 0.025400000000000002
constexpr double kDpiToPpm = 0x1.3af5ebd7af5ecp+5; // 39.37007874015748

const char kXmpKeyword[] = "XML:com.adobe.xmp";
// ImageMagick's text form of a profile: "\n<name>\n<length, %8d>\n" and the bytes in
// hex, 72 digits a line. Its EXIF payload starts with JPEG's "Exif\0\0".
const char kExifRawKeyword[] = "Raw profile type exif";
const char kExifPrefix[] = "Exif\0\0";
const size_t kExifPrefixBytes = 6;

bool HostIsLittleEndian()
{
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// ---- decoding ----

// A 16-bit sample of libspng's SPNG_FMT_PNG output (host order).
inline uint16_t HostSample(const unsigned char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void PutLow16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Sample x of a packed row of depth-bit samples (depth 1, 2 or 4; first sample in
// the high bits of a byte).
inline unsigned PackedSample(const unsigned char* row, uint32_t x, int depth)
{
    const uint32_t bit = x * static_cast<uint32_t>(depth);
    const int shift = 8 - depth - static_cast<int>(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

// How one decoded row (libspng's SPNG_FMT_PNG: the file's sample layout, packed low

uint32_t BigEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// One store row as a PNG row (SPNG_FMT_RAW: 16-bit big-endian, alpha last, indices
// packed at the header's depth).
void EncodeRow(EncodeTarget const& t, const unsigned char* in, unsigned char* out, size_t outBytes)
{
    const uint32_t width = t.ihdr.width;
    if (t.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        const int step = t.channels; // 1, or 2 with alpha first
        const int depth = t.ihdr.bit_depth;
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x)
                out[x] = in[x * step + step - 1];
            return;
        }
        std::memset(out, 0, outBytes);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t bit = x * static_cast<uint32_t>(depth);
            out[bit >> 3] |= static_cast<unsigned char>(in[x * step + step - 1] << (8 - depth - (bit & 7)));
        }
        return;
    }
    const int channels = t.channels;
    const bool alpha =
        t.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || t.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (t.ihdr.bit_depth == 8) {
        // Only the alpha modes come here (plain 8-bit rows are written as stored).
        for (uint32_t x = 0; x < width; ++x, in += channels, out += channels) {
            for (int k = 1; k < channels; ++k)
                out[k - 1] = in[k];
            out[channels - 1] = in[0];
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x, in += 2 * channels, out += 2 * channels) {
        for (int k = 0; k < channels; ++k) {
            // Store sample k goes to PNG sample k - 1 (alpha, sample 0, goes last).
            const int to = alpha ? (k == 0 ? channels - 1 : k - 1) : k;
            out[2 * to] = in[2 * k + 1];
            out[2 * to + 1] = in[2 * k];
        }
    }
}

bool IsPlainAscii(std::string const& text)
{
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const unsigned char u = static_cast<unsigned char>(ch);
        return u >= 0x20 ? u < 0x7F : (u == '\n' || u == '\t' || u == '\r');
    });
}

// ImageMagick's text form of an EXIF block (see kExifRawKeyword).
std::string ExifRawProfile(std::vector<unsigned char> const& exif)
{
    static const char digits[] = "0123456789abcdef";
    const size_t total = kExifPrefixBytes + exif.size();
    char head[32];
    std::snprintf(head, sizeof head, "\nexif\n%8zu", total);
    std::string text = head;
    text.reserve(text.size() + total * 2 + total / 36 + 2);
    for (size_t i = 0; i < total; ++i) {
        if (i % 36 == 0)
            text += '\n';
        const unsigned char b =
            i < kExifPrefixBytes ? static_cast<unsigned char>(kExifPrefix[i]) : exif[i - kExifPrefixBytes];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    text += '\n';
    return text;
}

// Texts the writer keeps alive until the file is encoded.

// Sets the metadata chunks; returns a libspng error code.
int SetMetadata(spng_ctx* c, CImageMetadata const& m, bool exifRawProfile, TextStore& store)
{
    std::vector<spng_text>& texts = store.chunks;
    std::string& xmp = store.xmp;
    std::string& comment = store.comment;
    int ret = 0;
    if (!m.icc.empty()) {
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = m.icc.size();
        iccp.profile = reinterpret_cast<char*>(const_cast<unsigned char*>(m.icc.data()));
        ret = spng_set_iccp(c, &iccp);
        if (ret != 0)
            return ret;
    }
    if (!m.exif.empty()) {
        spng_exif exif{};
        exif.length = m.exif.size();
        exif.data = reinterpret_cast<char*>(const_cast<unsigned char*>(m.exif.data()));
        ret = spng_set_exif(c, &exif);
        if (ret != 0)
            return ret;
    }
    // libspng reads the texts up to their first NUL.
    xmp = m.xmp.substr(0, m.xmp.find('\0'));
    comment = m.comment.substr(0, m.comment.find('\0'));
    static char empty[] = "";
    if (!xmp.empty()) {
        spng_text t{};
        std::strcpy(t.keyword, kXmpKeyword);
        t.type = SPNG_ITXT;
        t.length = xmp.size();
        t.text = &xmp[0];
        t.language_tag = empty;
        t.translated_keyword = empty;
        texts.push_back(t);
    }
    if (!comment.empty()) {
        spng_text t{};
        std::strcpy(t.keyword, "Comment");
        t.type = IsPlainAscii(comment) ? SPNG_TEXT : SPNG_ITXT;
        t.length = comment.size();
        t.text = &comment[0];
        t.language_tag = empty;
        t.translated_keyword = empty;
        texts.push_back(t);
    }
    if (exifRawProfile && !m.exif.empty()) {
        store.exifRaw = ExifRawProfile(m.exif);
        spng_text t{};
        std::strcpy(t.keyword, kExifRawKeyword);
        t.type = SPNG_ZTXT;
        t.length = store.exifRaw.size();
        t.text = &store.exifRaw[0];
        texts.push_back(t);
    }
    if (!texts.empty())
        ret = spng_set_text(c, texts.data(), static_cast<uint32_t>(texts.size()));
    return ret;
}

} // namespace

namespace png_codec {

void Failure::Set(CImageError::IOError code, std::string const& text) const
{
    error = code;
    if (reason)
        *reason = text;
}

void Failure::Library(int code) const
{
    if (code == SPNG_EMEM)
        Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
    else if (code == SPNG_EOF)
        Set(CImageError::IOERR_BAD_FORMAT, "PNG: the file ends early");
    else if (code == SPNG_ECHUNK_CRC)
        Set(CImageError::IOERR_BAD_FORMAT, "PNG: CRC mismatch in a chunk (the file is damaged)");
    else if (code == SPNG_ECHUNK_LIMITS)
        Set(CImageError::IOERR_BAD_FORMAT, "PNG: the chunks exceed the chunk limits (size, count or memory)");
    else
        Set(CImageError::IOERR_BAD_FORMAT, std::string("PNG: ") + spng_strerror(code));
}

void ConvertRow(RowLayout const& L, const unsigned char* in, unsigned char* out)
{
    const uint32_t width = L.ihdr.width;
    const int depth = L.ihdr.bit_depth;
    switch (L.ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        if (depth < 8) {
            // 1 -> x255, 2 -> x85, 4 -> x17: the sample's bits repeated.
            const unsigned scale = 255u / ((1u << depth) - 1);
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned v = PackedSample(in, x, depth);
                if (L.colourKey) {
                    *out++ = v == L.trns.gray ? 0 : 255;
                }
                *out++ = static_cast<unsigned char>(v * scale);
            }
        } else if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x) {
                if (L.colourKey)
                    *out++ = in[x] == L.trns.gray ? 0 : 255;
                *out++ = in[x];
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, in += 2) {
                const unsigned v = HostSample(in);
                if (L.colourKey) {
                    PutLow16(out, v == L.trns.gray ? 0 : 0xFFFF);
                    out += 2;
                }
                PutLow16(out, v);
                out += 2;
            }
        }
        break;
    case SPNG_COLOR_TYPE_INDEXED:
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned index = depth == 8 ? in[x] : PackedSample(in, x, depth);
            if (L.paletteAlphaCount >= 0)
                *out++ = static_cast<int>(index) < L.paletteAlphaCount ? L.trns.type3_alpha[index] : 255;
            *out++ = static_cast<unsigned char>(index);
        }
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                if (L.colourKey) {
                    *out++ = in[0] == L.trns.red && in[1] == L.trns.green && in[2] == L.trns.blue ? 0 : 255;
                }
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, in += 6, out += 6) {
                const unsigned r = HostSample(in), g = HostSample(in + 2), b = HostSample(in + 4);
                if (L.colourKey) {
                    PutLow16(out, r == L.trns.red && g == L.trns.green && b == L.trns.blue ? 0 : 0xFFFF);
                    out += 2;
                }
                PutLow16(out, r);
                PutLow16(out + 2, g);
                PutLow16(out + 4, b);
            }
        }
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x, in += 2, out += 2) {
                out[0] = in[1];
                out[1] = in[0];
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                PutLow16(out, HostSample(in + 2));
                PutLow16(out + 2, HostSample(in));
            }
        }
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = in[3];
                out[1] = in[0];
                out[2] = in[1];
                out[3] = in[2];
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, in += 8, out += 8) {
                PutLow16(out, HostSample(in + 6));
                PutLow16(out + 2, HostSample(in));
                PutLow16(out + 4, HostSample(in + 2));
                PutLow16(out + 6, HostSample(in + 4));
            }
        }
        break;
    }
}

IMAGE_MODE ModeOf(RowLayout const& L)
{
    const bool sixteen = L.ihdr.bit_depth == 16;
    switch (L.ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: {
        const IMAGE_MODE m = sixteen ? IM_GRAY16 : IM_GRAY;
        return L.colourKey ? m | IM_ALPHA : m;
    }
    case SPNG_COLOR_TYPE_INDEXED: return L.paletteAlphaCount >= 0 ? IM_INDEXED | IM_ALPHA : IM_INDEXED;
    case SPNG_COLOR_TYPE_TRUECOLOR: {
        const IMAGE_MODE m = sixteen ? IM_RGB16 : IM_RGB;
        return L.colourKey ? m | IM_ALPHA : m;
    }
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return (sixteen ? IM_GRAY16 : IM_GRAY) | IM_ALPHA;
    default: return (sixteen ? IM_RGB16 : IM_RGB) | IM_ALPHA;
    }
}

// Whether libspng's SPNG_FMT_PNG rows are already our store rows: 8-bit grey and RGB,
// and their 16-bit forms on a little-endian host, without a colour key.
bool StoreTakesRowsAsDecoded(RowLayout const& L)
{
    if (L.colourKey)
        return false;
    if (L.ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE && L.ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR)
        return false;
    return L.ihdr.bit_depth == 8 || (L.ihdr.bit_depth == 16 && HostIsLittleEndian());
}

double DpiOf(spng_ctx* ctx)
{
    spng_phys phys;
    if (spng_get_phys(ctx, &phys) != 0 || phys.unit_specifier != 1 || phys.ppu_x != phys.ppu_y)
        return 0.0;
    return static_cast<double>(phys.ppu_x) * kPpmToDpi;
}

// Chunks after the image data are read by then, so this runs once the rows are done.
// Returns a libspng error code (0 when every chunk read is well formed).
int TakeMetadata(spng_ctx* ctx, CImageMetadata& metadata)
{
    spng_iccp iccp;
    int ret = spng_get_iccp(ctx, &iccp);
    if (ret == 0)
        metadata.icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
    else if (ret != SPNG_ECHUNKAVAIL)
        return ret;

    spng_exif exif;
    ret = spng_get_exif(ctx, &exif);
    if (ret == 0)
        metadata.exif.assign(exif.data, exif.data + exif.length);
    else if (ret != SPNG_ECHUNKAVAIL)
        return ret;

    uint32_t count = 0;
    ret = spng_get_text(ctx, nullptr, &count);
    if (ret == SPNG_ECHUNKAVAIL || count == 0)
        return 0;
    if (ret != 0)
        return ret;
    std::vector<spng_text> texts(count);
    ret = spng_get_text(ctx, texts.data(), &count);
    if (ret != 0)
        return ret;
    // The standard chunks win over ImageMagick's raw profiles (png/raw_profile.h),
    // whatever their order: eXIf and iCCP were read above, and an iTXt XMP packet
    // anywhere among the texts replaces a raw one.
    using png_raw_profile::Kind;
    const spng_text* comment = nullptr;
    const spng_text* description = nullptr;
    std::vector<unsigned char> rawXmp;
    for (uint32_t i = 0; i < count; ++i) {
        spng_text const& t = texts[i];
        const Kind kind = png_raw_profile::KindOf(t.keyword);
        if (std::strcmp(t.keyword, kXmpKeyword) == 0 && metadata.xmp.empty())
            metadata.xmp.assign(t.text, t.length);
        else if (std::strcmp(t.keyword, "Comment") == 0 && !comment)
            comment = &t;
        else if (std::strcmp(t.keyword, "Description") == 0 && !description)
            description = &t;
        else if (kind == Kind::Exif && metadata.exif.empty())
            metadata.exif = png_raw_profile::Decode(kind, t.text, t.length);
        else if (kind == Kind::Icc && metadata.icc.empty())
            metadata.icc = png_raw_profile::Decode(kind, t.text, t.length);
        else if (kind == Kind::Xmp && rawXmp.empty())
            rawXmp = png_raw_profile::Decode(kind, t.text, t.length);
    }
    if (metadata.xmp.empty())
        metadata.xmp.assign(rawXmp.begin(), rawXmp.end());
    if (!comment)
        comment = description;
    if (comment)
        metadata.comment.assign(comment->text, comment->length);
    return 0;
}

// The frame count of an animated PNG (APNG), which libspng does not read: the acTL
// chunk's num_frames, found by walking the chunk headers (length, type) before the
// image data, without reading other chunks' data. acTL holds num_frames and
// num_plays (4 bytes each, big-endian); a chunk of another length, a CRC mismatch or
// a count of 0 counts as a still image, 1. read(at, count, out) copies count bytes
// from offset at of a file of size bytes.
template <typename Read>
int FrameCountOf(uint64_t size, Read const& read)
{
    const uint64_t kSignature = 8, kChunkFrame = 12; // length, type | CRC
    uint64_t at = kSignature;
    while (size >= kChunkFrame && at <= size - kChunkFrame) {
        unsigned char head[8]; // length, type
        if (!read(at, sizeof head, head))
            break;
        const uint32_t length = BigEndian32(head);
        const unsigned char* type = head + 4;
        if (length > size - at - kChunkFrame || std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            break;
        if (std::memcmp(type, "acTL", 4) == 0) {
            unsigned char chunk[16]; // type, num_frames, num_plays, CRC
            if (length != 8 || !read(at + 4, sizeof chunk, chunk) || crc32(0, chunk, 12) != BigEndian32(chunk + 12))
                break;
            const uint32_t frames = BigEndian32(chunk + 4);
            return frames >= 1 && frames <= INT32_MAX ? static_cast<int>(frames) : 1;
        }
        at += kChunkFrame + length;
    }
    return 1;
}

int AnimationFrameCount(const unsigned char* data, size_t size)
{
    return FrameCountOf(size, [data](uint64_t at, size_t count, unsigned char* out) {
        std::memcpy(out, data + at, count); // FrameCountOf stays inside the file
        return true;
    });
}

int AnimationFrameCount(std::FILE* file)
{
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 1;
    const long end = std::ftell(file);
    const int frames =
        end < 0 ? 1 : FrameCountOf(static_cast<uint64_t>(end), [file](uint64_t at, size_t count, unsigned char* out) {
            return at <= static_cast<uint64_t>(LONG_MAX) && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
                   std::fread(out, 1, count, file) == count;
        });
    std::fseek(file, start, SEEK_SET);
    return frames;
}

int ConfigureDecoder(spng_ctx* c)
{
    const uint64_t side = std::min<uint64_t>(CPixelLimit::Get(), INT32_MAX);
    int ret = spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (ret == 0)
        ret = spng_set_chunk_limits(c, kMaxChunkBytes, kMaxChunkCache);
    if (ret == 0)
        ret = spng_set_image_limits(c, static_cast<uint32_t>(side), static_cast<uint32_t>(side));
    return ret;
}

bool ReadHeaders(spng_ctx* c, RowLayout& L, CLut& lut, Failure const& fail)
{
    int ret = spng_get_ihdr(c, &L.ihdr);
    if (ret != 0) {
        fail.Library(ret);
        return false;
    }
    if (!CPixelLimit::Allows(L.ihdr.width, L.ihdr.height)) {
        fail.Set(CImageError::IOERR_BAD_FORMAT, "PNG: the image has more pixels than the pixel limit allows");
        return false;
    }
    if (L.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte;
        ret = spng_get_plte(c, &plte);
        if (ret != 0) {
            fail.Library(ret == SPNG_ECHUNKAVAIL ? SPNG_ENOPLTE : ret);
            return false;
        }
        for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i)
            lut[i] = LutColor{plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
        lut.SetColors(static_cast<int>(plte.n_entries));
    }
    ret = spng_get_trns(c, &L.trns);
    if (ret == 0) {
        if (L.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)
            L.paletteAlphaCount = static_cast<int>(std::min<uint32_t>(L.trns.n_type3_entries, 256));
        else
            L.colourKey = true;
    } else if (ret != SPNG_ECHUNKAVAIL) {
        fail.Library(ret);
        return false;
    }
    return true;
}

bool ChooseTarget(IMAGE_MODE mode, int width, int height, EncodeTarget& t)
{
    t.ihdr.width = static_cast<uint32_t>(width);
    t.ihdr.height = static_cast<uint32_t>(height);
    t.channels = ModePlaneCount(mode);
    switch (static_cast<int64_t>(mode)) {
    case IM_GRAY: t.ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE; break;
    case IM_GRAY16: t.ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE; break;
    case IM_RGB: t.ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
    case IM_RGB16: t.ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
    case IM_GRAY | IM_ALPHA:
    case IM_GRAY16 | IM_ALPHA: t.ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA; break;
    case IM_RGB | IM_ALPHA:
    case IM_RGB16 | IM_ALPHA: t.ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; break;
    case IM_INDEXED:
    case IM_INDEXED | IM_ALPHA: t.ihdr.color_type = SPNG_COLOR_TYPE_INDEXED; break;
    default: return false;
    }
    t.ihdr.bit_depth = static_cast<uint8_t>(ModeBitsPerSample(mode));
    t.direct = mode == IM_GRAY || mode == IM_RGB;
    return true;
}

uint8_t IndexDepth(uint32_t entries)
{
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

int RowEncoder::WriteToFile(spng_ctx*, void* user, void* data, size_t length)
{
    RowEncoder* self = static_cast<RowEncoder*>(user);
    const unsigned char* from = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = write(self->fd, from, length);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            self->writeErrno = n < 0 ? errno : ENOSPC;
            return SPNG_IO_ERROR;
        }
        from += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

bool RowEncoder::Begin(EncodeTarget const& target, double dpi, PngWriteOptions const& options,
                       CImageMetadata const* metadata, Failure const& fail, int file)
{
    t = target;
    fd = file;
    writeErrno = 0;
    // Rows of 8 or 16 bits a sample: filtered as png/filter_choice.h chooses, unless a
    // level asks for libpng's settings. Palette rows keep libspng's choice (unfiltered).
    ourFilterChoice = !(options.compressionLevel >= 0 && options.compressionLevel <= 9) &&
                      t.ihdr.color_type != SPNG_COLOR_TYPE_INDEXED;
    ctx.reset(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    spng_ctx* c = ctx.get();
    int ret = fd >= 0 ? spng_set_png_stream(c, WriteToFile, this) : spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1);
    if (ret == 0 && options.compressionLevel >= 0 && options.compressionLevel <= 9) {
        // libpng's own settings at that level: every filter tried per row, Z_FILTERED.
        ret = spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, options.compressionLevel);
    } else if (ret == 0 && ourFilterChoice) {
        // The default: each row's filter chosen here in one pass over all five
        // (png/filter_choice.h, libpng's heuristic), then handed to libspng as that
        // row's only choice, and zlib's run-length strategy. libspng's own trial
        // filters every row once per candidate in plain byte loops, which cost more
        // than deflate itself. Measured against libpng's default (all five filters,
        // Z_FILTERED, level 6) by bench/png_bench.cpp: a noisy 4000 x 3000 photo and
        // an anti-aliased RGBA graphic, both no larger and faster. Level 6 spends
        // its time on matches that filtered photographs rarely have; smooth or flat
        // pictures with long repeats can come out a few per cent larger, and an
        // explicit level gives libpng's settings.
        ret = spng_set_option(c, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    }
    if (ret == 0)
        ret = spng_set_ihdr(c, &t.ihdr);
    if (ret == 0 && t.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)
        ret = spng_set_plte(c, &t.plte);
    if (ret == 0 && t.hasTrns)
        ret = spng_set_trns(c, &t.trns);
    if (ret == 0 && dpi > 0 && std::isfinite(dpi)) {
        const double ppm = std::round(dpi * kDpiToPpm);
        if (ppm >= 1 && ppm <= INT32_MAX) {
            spng_phys phys{static_cast<uint32_t>(ppm), static_cast<uint32_t>(ppm), 1};
            ret = spng_set_phys(c, &phys);
        }
    }
    if (ret == 0 && metadata) {
        // libspng keeps pointers to the profile, EXIF and texts until the file is done.
        kept = *metadata;
        ret = SetMetadata(c, kept, options.exifRawProfile, texts);
    }
    if (ret == 0)
        ret = spng_encode_image(c, nullptr, 0, SPNG_FMT_RAW, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (ret != 0) {
        fail.Library(ret);
        return false;
    }
    const size_t rowBits = static_cast<size_t>(t.ihdr.width) * t.ihdr.bit_depth *
                           (t.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? 1 : t.channels);
    rowBytes = (rowBits + 7) / 8;
    // Converted rows, and with our filter choice also rows taken as stored, go to two
    // buffers in turn, so the row above stays readable whoever owns the rows.
    rows.assign(t.direct && !ourFilterChoice ? 0 : 2 * rowBytes, 0);
    zeroRow.assign(ourFilterChoice ? rowBytes : 0, 0);
    bytesPerPixel = std::max(1u, static_cast<unsigned>(t.ihdr.bit_depth * t.channels / 8));
    previous = zeroRow.data();
    y = 0;
    return true;
}

int RowEncoder::Row(const unsigned char* stored)
{
    spng_ctx* c = ctx.get();
    unsigned char* slot = rows.empty() ? nullptr : rows.data() + (y & 1) * rowBytes;
    const unsigned char* pngRow = stored;
    if (slot && !t.direct)
        EncodeRow(t, stored, slot, rowBytes);
    else if (slot)
        std::memcpy(slot, stored, rowBytes);
    if (slot)
        pngRow = slot;
    ++y;
    int ret = 0;
    if (ourFilterChoice) {
        const int filter = png_filter::ChooseFilter(pngRow, previous, rowBytes, bytesPerPixel);
        // SPNG_FILTER_CHOICE_NONE is 8, and each next filter type the next bit.
        ret = spng_set_option(c, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE << filter);
        previous = pngRow;
    }
    if (ret == 0)
        ret = spng_encode_row(c, pngRow, rowBytes);
    return ret;
}

bool RowEncoder::End(std::vector<unsigned char>& out, Failure const& fail)
{
    out.clear();
    if (fd >= 0)
        return true; // written as it was made
    size_t length = 0;
    int bufferError = 0;
    void* png = spng_get_png_buffer(ctx.get(), &length, &bufferError);
    if (!png) {
        fail.Library(bufferError ? bufferError : SPNG_EMEM);
        return false;
    }
    std::unique_ptr<void, decltype(&std::free)> owned(png, &std::free);
    const unsigned char* bytes = static_cast<const unsigned char*>(png);
    out.assign(bytes, bytes + length);
    return true;
}

} // namespace png_codec

namespace {

CImage* DecodeImage(const unsigned char* data, size_t size, Failure const& fail, CImageMetadata* metadata)
{
    Context ctx(spng_ctx_new(0));
    if (!ctx) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return nullptr;
    }
    spng_ctx* c = ctx.get();
    int ret = ConfigureDecoder(c);
    if (ret == 0)
        ret = spng_set_png_buffer(c, data, size);
    if (ret != 0) {
        fail.Library(ret);
        return nullptr;
    }
    RowLayout L;
    CLut lut;
    if (!ReadHeaders(c, L, lut, fail))
        return nullptr;

    size_t imageBytes = 0;
    ret = spng_decoded_image_size(c, SPNG_FMT_PNG, &imageBytes);
    if (ret == 0)
        ret = spng_decode_image(c, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (ret != 0) {
        fail.Library(ret);
        return nullptr;
    }
    const size_t rowBytes = imageBytes / L.ihdr.height;
    const bool interlaced = L.ihdr.interlace_method != SPNG_INTERLACE_NONE;
    const bool direct = StoreTakesRowsAsDecoded(L);
    try {
        // Rows in file order write every byte of the store (a file ending early is
        // refused, so no unwritten byte is ever seen): the store need not be cleared.
        // Adam7 passes fill pixels piecemeal, so their store starts zeroed.
        std::unique_ptr<CImage> image(
            new CImage(ModeOf(L), static_cast<int>(L.ihdr.width), static_cast<int>(L.ihdr.height), DpiOf(c),
                       interlaced ? CImage::StoreStart::Zeroed : CImage::StoreStart::Unspecified));
        if (L.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)
            image->SetLut(lut);
        // Adam7 passes write each row several times: the whole image is decoded first
        // (into the store when its rows are the decoded rows), then converted.
        // Zeroed, because libspng ORs the packed samples of low depths into place
        // (tests: PngPeers, the 1/2/4-bit Adam7 files); from calloc, because a large
        // zeroed block stays untouched address space until rows arrive, so a small file
        // declaring a large image and ending early costs little.
        std::unique_ptr<unsigned char, decltype(&std::free)> buffer(nullptr, &std::free);
        if (!direct) {
            buffer.reset(static_cast<unsigned char*>(std::calloc(interlaced ? imageBytes : rowBytes, 1)));
            if (!buffer)
                throw std::bad_alloc();
        }
        do {
            spng_row_info info;
            ret = spng_get_row_info(c, &info);
            if (ret != 0)
                break;
            const uint32_t y = info.row_num;
            unsigned char* target = direct       ? image->StoreRow(static_cast<int>(y))
                                    : interlaced ? buffer.get() + y * rowBytes
                                                 : buffer.get();
            ret = spng_decode_row(c, target, rowBytes);
            if ((ret == 0 || ret == SPNG_EOI) && !direct && !interlaced)
                ConvertRow(L, target, image->StoreRow(static_cast<int>(y)));
        } while (ret == 0);
        if (ret != SPNG_EOI) {
            fail.Library(ret);
            return nullptr;
        }
        if (!direct && interlaced) {
            for (uint32_t y = 0; y < L.ihdr.height; ++y)
                ConvertRow(L, buffer.get() + y * rowBytes, image->StoreRow(static_cast<int>(y)));
        }
        ret = spng_decode_chunks(c);
        if (ret == 0 && metadata) {
            ret = TakeMetadata(c, *metadata);
            metadata->frameCount = AnimationFrameCount(data, size);
        }
        if (ret != 0) {
            fail.Library(ret);
            return nullptr;
        }
        return image.release();
    } catch (std::bad_alloc const&) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory for the image");
        return nullptr;
    }
}

// ---- encoding ----

// The palette as written: every colour of the table, and at least up to the highest
// index a pixel uses. With alpha, each entry's alpha (one per index, else false).
bool BuildPalette(CImage const& image, spng_plte& plte, spng_trns& trns, bool& hasTrns, std::string& why)
{
    const bool alpha = image.HasAlpha();
    const int step = alpha ? 2 : 1;
    int alphaOf[256];
    std::fill(alphaOf, alphaOf + 256, -1);
    unsigned highest = 0;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* row = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x, row += step) {
            const unsigned index = row[step - 1];
            highest = std::max(highest, index);
            if (!alpha)
                continue;
            if (alphaOf[index] < 0)
                alphaOf[index] = row[0];
            else if (alphaOf[index] != row[0]) {
                why = "PNG: pixels of palette entry " + std::to_string(index) +
                      " differ in alpha, and tRNS holds one alpha per entry";
                return false;
            }
        }
    }
    CLut const lut = image.GetLut();
    const unsigned entries = std::max<unsigned>(std::max(lut.GetColors(), 1), highest + 1);
    plte.n_entries = entries;
    for (unsigned i = 0; i < entries; ++i) {
        LutColor const& c = lut[i];
        plte.entries[i] = spng_plte_entry{c.red, c.green, c.blue, 255};
    }
    hasTrns = false;
    if (alpha) {
        // tRNS stops after the last entry that is not opaque; the rest are opaque.
        unsigned count = 0;
        for (unsigned i = 0; i < entries; ++i) {
            const int a = alphaOf[i] < 0 ? 255 : alphaOf[i];
            trns.type3_alpha[i] = static_cast<uint8_t>(a);
            if (a != 255)
                count = i + 1;
        }
        trns.n_type3_entries = count;
        hasTrns = count > 0;
    }
    return true;
}

bool EncodeImage(CImage const& image, PngWriteOptions const& options, CImageMetadata const* metadata,
                 std::vector<unsigned char>& out, Failure const& fail)
{
    EncodeTarget t;
    if (!ChooseTarget(image.GetMode(), image.Width(), image.Height(), t)) {
        fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, "PNG: the image's pixel mode cannot be written as PNG");
        return false;
    }
    if (image.Width() < 1 || image.Height() < 1) {
        fail.Set(CImageError::IOERR_BAD_FORMAT, "PNG: an image without pixels cannot be written");
        return false;
    }
    try {
        if (t.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
            std::string why;
            if (!BuildPalette(image, t.plte, t.trns, t.hasTrns, why)) {
                fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, why);
                return false;
            }
            t.ihdr.bit_depth = IndexDepth(t.plte.n_entries);
        }
        RowEncoder encoder;
        if (!encoder.Begin(t, image.GetDpi(), options, metadata, fail))
            return false;
        int ret = 0;
        for (int y = 0; y < image.Height() && ret == 0; ++y)
            ret = encoder.Row(image.StoreRow(y));
        if (ret != SPNG_EOI) {
            fail.Library(ret);
            return false;
        }
        if (!encoder.End(out, fail))
            return false;
    } catch (std::bad_alloc const&) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "PNG: out of memory");
        return false;
    }
    fail.error = CImageError::IOERR_NONE;
    return true;
}

} // namespace

CImage* CPngIO::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                       std::string* reason)
{
    CImageMetadata found;
    CImage* image = DecodeImage(data, size, Failure{error, reason}, metadata ? &found : nullptr);
    if (image) {
        error = CImageError::IOERR_NONE;
        if (metadata)
            *metadata = std::move(found);
    }
    return image;
}

CImage* CPngIO::Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error)) {
        if (reason)
            *reason = error == CImageError::IOERR_BAD_FORMAT ? "PNG: the file is larger than 1 GiB"
                                                             : "PNG: the file cannot be read";
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), error, metadata, reason);
}

bool CPngIO::Encode(CImage const& image, PngWriteOptions const& options, CImageMetadata const* metadata,
                    std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    return EncodeImage(image, options, metadata, out, Failure{error, reason});
}

bool CPngIO::Save(CString const& path, CImage const& image, PngWriteOptions const& options,
                  CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!Encode(image, options, metadata, bytes, error, reason))
        return false;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error)) {
        if (reason)
            *reason = "PNG: the file cannot be written";
        return false;
    }
    return true;
}
