// CPngIO::ReadHeader: a PNG file's IHDR and metadata chunks, read through libspng's
// chunk getters, which stop at the first IDAT: no image data is inflated.
//
// Metadata may also follow the image data (tEXt, zTXt, iTXt, eXIf between the last
// IDAT and IEND, where many writers put their text). libspng reaches those only by
// decoding the image, so a walk over the chunk headers passes the IDATs by their
// lengths, and the metadata chunks found after them are handed to a second libspng
// context as if they came before an empty image:
//     signature | IHDR of a 1 x 1 grey image | the trailing chunks, verbatim (their
//     CRCs still checked) | empty IDAT | IEND
// The same chunk limits as the decoder's bound what either context keeps.
#include "png/PngIO.h"

#include "png/raw_profile.h"

#include "image/ImageHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <spng.h>

namespace {

// The decoder's limits: one ancillary chunk (or its inflated content) 8 MiB, every kept
// chunk together 24 MiB.
const size_t kMaxChunkBytes = size_t{8} << 20;
const size_t kMaxChunkCache = size_t{24} << 20;
// Pixels per metre to dots per inch, as the decoder converts.
constexpr double kPpmToDpi = 0x1.a027525460aa7p-6; // 0.025400000000000002

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const char kXmpKeyword[] = "XML:com.adobe.xmp";

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

uint32_t Be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void PutBe32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// The chunk CRC (CRC-32 of ISO 3309, as PNG defines it), bit by bit: it runs over the
// few bytes of the synthetic chunks only.
uint32_t Crc32(const unsigned char* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void PutChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, uint32_t length)
{
    PutBe32(out, length);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0)
        out.insert(out.end(), data, data + length);
    PutBe32(out, Crc32(out.data() + start, 4 + length));
}

Context NewContext(const unsigned char* data, size_t size, int& ret)
{
    Context ctx(spng_ctx_new(0));
    if (!ctx) {
        ret = SPNG_EMEM;
        return ctx;
    }
    ret = spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (ret == 0)
        ret = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCache);
    if (ret == 0)
        ret = spng_set_png_buffer(ctx.get(), data, size);
    return ctx;
}

// The metadata chunks after the image data, verbatim, in a stream libspng reads as
// chunks before an empty image; empty when there are none. A chunk list cut short or
// malformed ends the walk (the decoder would refuse it; a header reader keeps what
// it found).
std::vector<unsigned char> TrailingMetadata(const unsigned char* data, size_t size)
{
    std::vector<unsigned char> stream;
    size_t at = sizeof kSignature;
    bool afterImage = false;
    size_t kept = 0;
    while (size - at >= 12) {
        const uint32_t length = Be32(data + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length)
            break;
        const unsigned char* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            afterImage = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (afterImage && (std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                                  std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "eXIf", 4) == 0)) {
            if (length > kMaxChunkBytes || kept + length > kMaxChunkCache)
                break;
            if (stream.empty()) {
                stream.assign(kSignature, kSignature + sizeof kSignature);
                const unsigned char ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}; // 1 x 1, grey, 8-bit
                PutChunk(stream, "IHDR", ihdr, sizeof ihdr);
            }
            stream.insert(stream.end(), data + at, data + at + 12 + length);
            kept += length;
        }
        at += 12 + size_t{length};
    }
    if (!stream.empty()) {
        PutChunk(stream, "IDAT", nullptr, 0);
        PutChunk(stream, "IEND", nullptr, 0);
    }
    return stream;
}

// ImageMagick's raw profiles found in the texts (png/raw_profile.h): used only where the
// standard chunks of the whole file give none.
struct RawProfiles {
    std::vector<unsigned char> exif;
    size_t iccSize = 0;
    size_t xmpSize = 0;
};

// What the text chunks of one context say: the XMP packet's size and the comment
// ("Comment", else "Description"), each kept only where the header has none yet, and
// the first valid raw profile of each kind.
int ReadTexts(spng_ctx* ctx, ImageHeader& h, bool& haveComment, bool& haveDescription, std::string& description,
              RawProfiles& raw)
{
    uint32_t count = 0;
    int ret = spng_get_text(ctx, nullptr, &count);
    if (ret == SPNG_ECHUNKAVAIL || (ret == 0 && count == 0))
        return 0;
    if (ret != 0)
        return ret;
    std::vector<spng_text> texts(count);
    ret = spng_get_text(ctx, texts.data(), &count);
    if (ret != 0)
        return ret;
    for (uint32_t i = 0; i < count; ++i) {
        spng_text const& t = texts[i];
        if (std::strcmp(t.keyword, kXmpKeyword) == 0 && h.xmpSize == 0) {
            h.xmpSize = t.length;
        } else if (std::strcmp(t.keyword, "Comment") == 0 && !haveComment) {
            haveComment = true;
            h.comment.assign(t.text, std::min<size_t>(t.length, ImageHeader::kMaxComment));
        } else if (std::strcmp(t.keyword, "Description") == 0 && !haveDescription) {
            haveDescription = true;
            description.assign(t.text, std::min<size_t>(t.length, ImageHeader::kMaxComment));
        } else {
            using png_raw_profile::Kind;
            const Kind kind = png_raw_profile::KindOf(t.keyword);
            if (kind == Kind::Exif && raw.exif.empty())
                raw.exif = png_raw_profile::Decode(kind, t.text, t.length);
            else if (kind == Kind::Icc && raw.iccSize == 0)
                raw.iccSize = png_raw_profile::Decode(kind, t.text, t.length).size();
            else if (kind == Kind::Xmp && raw.xmpSize == 0)
                raw.xmpSize = png_raw_profile::Decode(kind, t.text, t.length).size();
        }
    }
    return 0;
}

int ReadExif(spng_ctx* ctx, ImageHeader& h)
{
    spng_exif exif;
    const int ret = spng_get_exif(ctx, &exif);
    if (ret == SPNG_ECHUNKAVAIL)
        return 0;
    if (ret == 0 && h.exif.empty()) {
        h.exif.assign(exif.data, exif.data + exif.length);
        h.exifSize = exif.length;
    }
    return ret;
}

// The mode the decoder gives (see PngIO.h), bits per sample, samples per pixel and the
// colour model's name.
void DescribeSamples(spng_ihdr const& ihdr, bool transparency, ImageHeader& h)
{
    const bool deep = ihdr.bit_depth == 16;
    h.bitsPerSample = ihdr.bit_depth;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        h.mode = deep ? IM_GRAY16 : IM_GRAY;
        h.samplesPerPixel = 1;
        h.colorModel = "grey";
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        h.mode = deep ? IM_RGB16 : IM_RGB;
        h.samplesPerPixel = 3;
        h.colorModel = "RGB";
        break;
    case SPNG_COLOR_TYPE_INDEXED:
        h.mode = IM_INDEXED;
        h.samplesPerPixel = 1;
        h.colorModel = "palette";
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        h.mode = (deep ? IM_GRAY16 : IM_GRAY) | IM_ALPHA;
        h.samplesPerPixel = 2;
        h.colorModel = "grey+alpha";
        break;
    default:
        h.mode = (deep ? IM_RGB16 : IM_RGB) | IM_ALPHA;
        h.samplesPerPixel = 4;
        h.colorModel = "RGBA";
        break;
    }
    if (transparency)
        h.mode = h.mode | IM_ALPHA;
}

int ReadChunks(const unsigned char* data, size_t size, ImageHeader& h)
{
    int ret = 0;
    Context ctx = NewContext(data, size, ret);
    if (ret != 0)
        return ret;
    spng_ctx* c = ctx.get();
    spng_ihdr ihdr{};
    ret = spng_get_ihdr(c, &ihdr);
    if (ret != 0)
        return ret;
    h.width = static_cast<int>(std::min<uint32_t>(ihdr.width, INT32_MAX));
    h.height = static_cast<int>(std::min<uint32_t>(ihdr.height, INT32_MAX));
    h.interlaced = ihdr.interlace_method != 0;
    h.compression = "deflate";

    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte;
        ret = spng_get_plte(c, &plte);
        if (ret != 0)
            return ret == SPNG_ECHUNKAVAIL ? SPNG_ENOPLTE : ret;
        h.paletteSize = static_cast<int>(std::min<uint32_t>(plte.n_entries, 256));
    }
    spng_trns trns{};
    ret = spng_get_trns(c, &trns);
    if (ret != 0 && ret != SPNG_ECHUNKAVAIL)
        return ret;
    DescribeSamples(ihdr, ret == 0, h);

    spng_phys phys;
    ret = spng_get_phys(c, &phys);
    if (ret == 0 && phys.unit_specifier == 1) {
        h.dpiX = phys.ppu_x * kPpmToDpi;
        h.dpiY = phys.ppu_y * kPpmToDpi;
    } else if (ret != SPNG_ECHUNKAVAIL && ret != 0) {
        return ret;
    }
    spng_iccp iccp;
    ret = spng_get_iccp(c, &iccp);
    if (ret == 0)
        h.iccSize = iccp.profile_len;
    else if (ret != SPNG_ECHUNKAVAIL)
        return ret;

    bool haveComment = false, haveDescription = false;
    std::string description;
    RawProfiles raw;
    ret = ReadExif(c, h);
    if (ret == 0)
        ret = ReadTexts(c, h, haveComment, haveDescription, description, raw);
    if (ret != 0)
        return ret;

    const std::vector<unsigned char> trailing = TrailingMetadata(data, size);
    if (!trailing.empty()) {
        Context tail = NewContext(trailing.data(), trailing.size(), ret);
        if (ret == 0)
            ret = ReadExif(tail.get(), h);
        if (ret == 0)
            ret = ReadTexts(tail.get(), h, haveComment, haveDescription, description, raw);
        if (ret != 0)
            return ret;
    }
    if (!haveComment && haveDescription)
        h.comment = description;
    if (h.exif.empty() && !raw.exif.empty()) {
        h.exifSize = raw.exif.size();
        h.exif = std::move(raw.exif);
    }
    if (h.iccSize == 0)
        h.iccSize = raw.iccSize;
    if (h.xmpSize == 0)
        h.xmpSize = raw.xmpSize;
    return 0;
}

} // namespace

bool CPngIO::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                        std::string* reason)
{
    header = ImageHeader();
    int ret;
    try {
        ret = ReadChunks(data, size, header);
    } catch (std::bad_alloc const&) {
        ret = SPNG_EMEM;
    }
    if (ret == 0) {
        error = CImageError::IOERR_NONE;
        if (reason)
            reason->clear();
        return true;
    }
    header = ImageHeader();
    error = ret == SPNG_EMEM ? CImageError::IOERR_NO_MEMORY : CImageError::IOERR_BAD_FORMAT;
    if (reason) {
        if (ret == SPNG_EMEM)
            *reason = "PNG: out of memory";
        else if (ret == SPNG_EOF || ret == SPNG_IO_EOF)
            *reason = "PNG: the file ends early";
        else if (ret == SPNG_ECHUNK_CRC)
            *reason = "PNG: CRC mismatch in a chunk (the file is damaged)";
        else if (ret == SPNG_ECHUNK_LIMITS)
            *reason = "PNG: the chunks exceed the chunk limits (size, count or memory)";
        else
            *reason = std::string("PNG: ") + spng_strerror(ret);
    }
    return false;
}
