// Netpbm reading and writing (PnmIO.h has the formats and the modes they map to).
//
// The header is parsed in one pass over at most kMaxHeaderBytes bytes; every number is
// checked against its bound while its digits are read, so no value overflows. The
// image is allocated only after the pixel limit allows its size and the file holds at
// least one whole row:
//   raw     rows arrived = bytes after the header / bytes of a file row
//   plain   a sample takes at least two bytes (a digit and a separator; PBM digits
//           may touch, one byte), which bounds the rows the file can hold
// The store of a cut file starts zeroed (a large one is mapped, so rows never reached
// cost no memory); that of a whole raw file is written row by row and starts as it is.
#include "pnm/PnmIO.h"

#include "image/ImageHeader.h"
#include "image/PixelLimit.h"
#include "image/codec_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A header (magic number to the first pixel byte) longer than this is refused: room
// for many comment lines, yet a file of comments is never read to its end.
constexpr size_t kMaxHeaderBytes = 16384;

// Load reads the whole file; a raw RGBA file of 16-bit samples at the default pixel
// limit (2^28 pixels x 8 bytes) is 2 GiB, a plain one several times that.
constexpr unsigned long long kMaxFileBytes = 8ull << 30;

constexpr unsigned kMaxMaxval = 65535;

// Lines of plain samples are wrapped before this many characters, as Netpbm advises.
constexpr size_t kPlainLineChars = 70;

struct Failure {
    CImageError::IOError& error;
    std::string* reason;

    bool Set(CImageError::IOError code, std::string const& text) const
    {
        error = code;
        if (reason)
            *reason = "Netpbm: " + text;
        return false;
    }
    bool Bad(std::string const& text) const { return Set(CImageError::IOERR_BAD_FORMAT, text); }
};

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// What a sample of the file means.
enum class Tuple {
    Pbm,        // P1 / P4: 1 = black
    BlackWhite, // PAM BLACKANDWHITE: 0 = black, maxval 1
    Grey,
    Rgb,
};

struct Header {
    int magic = 0; // 1 to 7, from "P1" to "P7"
    bool plain = false;
    Tuple tuple = Tuple::Grey;
    bool alpha = false; // the last sample of a tuple is alpha
    int width = 0;
    int height = 0;
    unsigned maxval = 1;
    int depth = 1;          // samples per pixel in the file, alpha included
    size_t rasterStart = 0; // offset of the first pixel byte (plain: of the first sample)

    bool Wide() const { return maxval > 255; }
    IMAGE_MODE Mode() const
    {
        IMAGE_MODE mode = tuple == Tuple::Rgb ? (Wide() ? IM_RGB16 : IM_RGB) : (Wide() ? IM_GRAY16 : IM_GRAY);
        return alpha ? mode | IM_ALPHA : mode;
    }
    // Bytes of one raw sample.
    size_t SampleBytes() const { return Wide() ? 2 : 1; }
};

// Reads bytes [0, end) of a header; `end` stops before kMaxHeaderBytes so a header that
// runs past it is told apart from a file that ends inside its header.
class HeaderReader {
public:
    HeaderReader(const unsigned char* data, size_t size, Failure const& fail)
        : data(data), size(size), end(std::min(size, kMaxHeaderBytes)), fail(fail)
    {
    }

    size_t Position() const { return at; }
    void Skip(size_t n) { at += n; }
    bool AtEnd() const { return at >= end; }
    unsigned char Peek() const { return data[at]; }

    bool Ended() const
    {
        if (size > kMaxHeaderBytes)
            return fail.Bad("the header is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
        return fail.Bad("the file ends inside the header");
    }

    // Passes whitespace and comments ('#' to the end of the line).
    void SkipSpace()
    {
        while (at < end) {
            if (IsSpace(data[at])) {
                ++at;
            } else if (data[at] == '#') {
                while (at < end && data[at] != '\n' && data[at] != '\r')
                    ++at;
            } else {
                break;
            }
        }
    }

    // Passes spaces and tabs only (inside a PAM header line).
    void SkipBlanks()
    {
        while (at < end && (data[at] == ' ' || data[at] == '\t'))
            ++at;
    }

    // A decimal number from min to max (what names it in a reason), after whitespace
    // and comments when skipSpace; the byte after it must be whitespace.
    bool Number(const char* what, unsigned long min, unsigned long max, unsigned long& value, bool skipSpace = true)
    {
        if (skipSpace)
            SkipSpace();
        if (AtEnd())
            return Ended();
        if (!IsDigit(data[at]))
            return fail.Bad(std::string(what) + " is not a number");
        const size_t first = at;
        bool tooLarge = false;
        value = 0;
        while (at < end && IsDigit(data[at])) {
            // value * 10 + digit <= max, without wrapping max - digit when the digit
            // alone passes a small bound (DEPTH 8, bound 4; fixture
            // pnm_load-pam-depth-8-without-tupltype.pam).
            const unsigned digit = data[at] - '0';
            if (digit > max || value > (max - digit) / 10)
                tooLarge = true;
            else
                value = value * 10 + digit;
            ++at;
        }
        if (AtEnd())
            return Ended();
        if (!IsSpace(data[at]) && data[at] != '#')
            return fail.Bad(std::string(what) + " is not a number");
        if (tooLarge || value < min) {
            std::string digits(reinterpret_cast<const char*>(data + first), std::min<size_t>(at - first, 20));
            if (at - first > 20)
                digits += "...";
            return fail.Bad(std::string(what) + " " + digits + " is outside " + std::to_string(min) + " to " +
                            std::to_string(max));
        }
        return true;
    }

    // A word of letters, digits and '_' (a PAM keyword or tuple type).
    std::string Word()
    {
        const size_t first = at;
        while (at < end && !IsSpace(data[at]) && at - first < 64)
            ++at;
        return std::string(reinterpret_cast<const char*>(data + first), at - first);
    }

    // Passes blanks to the end of a PAM header line; false when something else stands there.
    bool LineEnd(std::string const& keyword)
    {
        SkipBlanks();
        if (AtEnd())
            return Ended();
        if (data[at] == '\r' && at + 1 < end)
            ++at;
        if (data[at] != '\n')
            return fail.Bad("the PAM header line " + keyword + " has more than one value");
        ++at;
        return true;
    }

private:
    const unsigned char* data;
    size_t size;
    size_t end;
    size_t at = 0;
    Failure const& fail;
};

bool ReadPamHeader(HeaderReader& in, Header& h, Failure const& fail)
{
    unsigned long width = 0, height = 0, depth = 0, maxval = 0;
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false, haveTuple = false;
    std::string tupleType;
    for (;;) {
        in.SkipSpace();
        if (in.AtEnd())
            return in.Ended();
        const std::string keyword = in.Word();
        if (keyword == "ENDHDR") {
            if (!in.LineEnd(keyword))
                return false;
            break;
        }
        struct Field {
            const char* name;
            unsigned long min, max;
            unsigned long* value;
            bool* given;
        };
        const Field fields[] = {
            {"WIDTH", 1, INT32_MAX, &width, &haveWidth},
            {"HEIGHT", 1, INT32_MAX, &height, &haveHeight},
            {"DEPTH", 1, 4, &depth, &haveDepth},
            {"MAXVAL", 1, kMaxMaxval, &maxval, &haveMaxval},
        };
        const Field* field = nullptr;
        for (Field const& f : fields)
            if (keyword == f.name)
                field = &f;
        if (field) {
            if (*field->given)
                return fail.Bad("the PAM header gives " + keyword + " twice");
            in.SkipBlanks();
            std::string what = keyword;
            for (char& c : what)
                c = static_cast<char>(c - 'A' + 'a');
            if (!in.Number(what.c_str(), field->min, field->max, *field->value, false) || !in.LineEnd(keyword))
                return false;
            *field->given = true;
        } else if (keyword == "TUPLTYPE") {
            if (haveTuple)
                return fail.Bad("the PAM header gives TUPLTYPE twice");
            in.SkipBlanks();
            tupleType = in.Word();
            if (!in.LineEnd(keyword))
                return false;
            haveTuple = true;
        } else {
            return fail.Bad("the PAM header line '" + keyword + "' is none Netpbm knows");
        }
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
        return fail.Bad(std::string("the PAM header has no ") + (!haveWidth    ? "WIDTH"
                                                                 : !haveHeight ? "HEIGHT"
                                                                 : !haveDepth  ? "DEPTH"
                                                                               : "MAXVAL"));
    // Without TUPLTYPE the depth tells: grey, grey and alpha, RGB, RGB and alpha.
    if (!haveTuple) {
        static const char* const byDepth[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        tupleType = byDepth[depth - 1];
    }
    struct TupleKind {
        const char* name;
        Tuple tuple;
        bool alpha;
        unsigned long depth;
    };
    static const TupleKind kinds[] = {
        {"BLACKANDWHITE", Tuple::BlackWhite, false, 1},
        {"BLACKANDWHITE_ALPHA", Tuple::BlackWhite, true, 2},
        {"GRAYSCALE", Tuple::Grey, false, 1},
        {"GRAYSCALE_ALPHA", Tuple::Grey, true, 2},
        {"RGB", Tuple::Rgb, false, 3},
        {"RGB_ALPHA", Tuple::Rgb, true, 4},
    };
    const TupleKind* kind = nullptr;
    for (TupleKind const& k : kinds)
        if (tupleType == k.name)
            kind = &k;
    if (!kind)
        return fail.Bad("TUPLTYPE '" + tupleType + "' is none this reader takes");
    if (kind->depth != depth)
        return fail.Bad("DEPTH " + std::to_string(depth) + " does not match TUPLTYPE " + tupleType + ", which has " +
                        std::to_string(kind->depth));
    if (kind->tuple == Tuple::BlackWhite && maxval != 1)
        return fail.Bad("TUPLTYPE " + tupleType + " needs MAXVAL 1, not " + std::to_string(maxval));
    h.tuple = kind->tuple;
    h.alpha = kind->alpha;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.depth = static_cast<int>(depth);
    h.maxval = static_cast<unsigned>(maxval);
    return true;
}

bool ReadHeaderOf(const unsigned char* data, size_t size, Header& h, Failure const& fail)
{
    if (!data)
        size = 0;
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '7' || !IsSpace(data[2]))
        return fail.Bad(size < 3 && size > 0 && data[0] == 'P' ? "the file ends inside the header"
                                                               : "the file does not start with P1 to P7");
    h.magic = data[1] - '0';
    h.plain = h.magic <= 3;
    HeaderReader in(data, size, fail);
    in.Skip(2);
    if (h.magic == 7) {
        if (!ReadPamHeader(in, h, fail))
            return false;
        h.rasterStart = in.Position();
        return true;
    }
    unsigned long width = 0, height = 0, maxval = 1;
    if (!in.Number("width", 1, INT32_MAX, width) || !in.Number("height", 1, INT32_MAX, height))
        return false;
    const bool bitmap = h.magic == 1 || h.magic == 4;
    if (!bitmap && !in.Number("maxval", 1, kMaxMaxval, maxval))
        return false;
    // One whitespace byte ends the header of a raw file; plain samples are read past
    // any whitespace and comments.
    if (!h.plain) {
        if (!IsSpace(in.Peek()))
            return fail.Bad("the header does not end with whitespace");
        in.Skip(1);
    }
    h.rasterStart = in.Position();
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.maxval = static_cast<unsigned>(maxval);
    h.tuple = bitmap ? Tuple::Pbm : (h.magic == 3 || h.magic == 6) ? Tuple::Rgb : Tuple::Grey;
    h.depth = h.tuple == Tuple::Rgb ? 3 : 1;
    return true;
}

// Bits a sample of maxval needs (maxval 1000: 10).
int BitsOf(unsigned maxval)
{
    int bits = 0;
    while (maxval >> bits)
        ++bits;
    return bits;
}

// Sample v of 0 to maxval in the full range of the output sample (255 or 65535),
// rounded to nearest.
std::vector<uint16_t> ScaleTable(unsigned maxval)
{
    const uint64_t full = maxval > 255 ? 65535 : 255;
    std::vector<uint16_t> table(maxval + 1);
    for (uint64_t v = 0; v <= maxval; ++v)
        table[v] = static_cast<uint16_t>((v * full + maxval / 2) / maxval);
    return table;
}

// Writes the samples of one pixel of the file (colour first, alpha last, each 0 to
// maxval) into the store's layout (alpha first; 16-bit low byte first).
class PixelSink {
public:
    explicit PixelSink(Header const& h) : h(h), wide(h.Wide())
    {
        if (h.maxval != 255 && h.maxval != 65535)
            scale = ScaleTable(h.maxval);
    }

    // Stores sample `c` of a pixel (v already checked against maxval) at `pixel`.
    void Put(unsigned char* pixel, int c, unsigned v) const
    {
        const int plane = h.alpha ? (c == h.depth - 1 ? 0 : c + 1) : c;
        if (!scale.empty())
            v = scale[v];
        if (wide) {
            pixel[2 * plane] = static_cast<unsigned char>(v);
            pixel[2 * plane + 1] = static_cast<unsigned char>(v >> 8);
        } else {
            pixel[plane] = static_cast<unsigned char>(v);
        }
    }
    size_t PixelBytes() const { return static_cast<size_t>(h.depth) * (wide ? 2 : 1); }

private:
    Header const& h;
    bool wide;
    std::vector<uint16_t> scale;
};

bool SampleAboveMaxval(Failure const& fail, unsigned v, unsigned maxval, int y)
{
    return fail.Bad("a sample of row " + std::to_string(y) + " is " + std::to_string(v) + ", above maxval " +
                    std::to_string(maxval));
}

// Converts one raw file row into a store row.
bool RawRow(Header const& h, PixelSink const& sink, const unsigned char* in, unsigned char* out, int y,
            Failure const& fail)
{
    const int width = h.width;
    if (h.tuple == Tuple::Pbm) {
        for (int x = 0; x < width; ++x)
            out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        return true;
    }
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(h.depth);
    if (!h.alpha && (h.maxval == 255 || h.maxval == 65535)) {
        if (h.maxval == 255) {
            std::memcpy(out, in, samples);
        } else {
            for (size_t i = 0; i < samples; ++i) {
                out[2 * i] = in[2 * i + 1];
                out[2 * i + 1] = in[2 * i];
            }
        }
        return true;
    }
    const size_t pixelBytes = sink.PixelBytes();
    for (int x = 0; x < width; ++x) {
        unsigned char* pixel = out + static_cast<size_t>(x) * pixelBytes;
        for (int c = 0; c < h.depth; ++c) {
            unsigned v;
            if (h.Wide()) {
                v = unsigned(in[0]) << 8 | in[1];
                in += 2;
            } else {
                v = *in++;
            }
            if (v > h.maxval)
                return SampleAboveMaxval(fail, v, h.maxval, y);
            sink.Put(pixel, c, v);
        }
    }
    return true;
}

// Reads the plain samples after the header, passing whitespace and comments. A number
// the end of the file cuts counts as a sample: a file need not end with a newline.
class PlainReader {
public:
    PlainReader(const unsigned char* data, size_t size, size_t at) : data(data), size(size), at(at) {}

    enum class Got { Sample, End, Bad };

    // Next sample; a PBM digit stands alone ("0110" is four pixels).
    Got Next(bool bitmap, unsigned& v)
    {
        while (at < size) {
            if (IsSpace(data[at])) {
                ++at;
            } else if (data[at] == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r')
                    ++at;
            } else {
                break;
            }
        }
        if (at >= size)
            return Got::End;
        if (!IsDigit(data[at]))
            return Got::Bad;
        if (bitmap) {
            v = data[at++] - '0';
            return v <= 1 ? Got::Sample : Got::Bad;
        }
        // Digits beyond maxval only grow the value: stop counting past it.
        uint32_t value = 0;
        while (at < size && IsDigit(data[at])) {
            if (value <= kMaxMaxval)
                value = value * 10 + (data[at] - '0');
            ++at;
        }
        v = value;
        return Got::Sample;
    }

private:
    const unsigned char* data;
    size_t size;
    size_t at;
};

bool MultiplySize(size_t a, size_t b, size_t& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

CImage* DecodeImage(const unsigned char* data, size_t size, CImageMetadata* metadata, Failure const& fail)
{
    Header h;
    if (!ReadHeaderOf(data, size, h, fail))
        return nullptr;
    if (!CPixelLimit::Allows(h.width, h.height)) {
        fail.Bad("the image has more pixels than the pixel limit allows");
        return nullptr;
    }
    const size_t width = static_cast<size_t>(h.width), height = static_cast<size_t>(h.height);
    const size_t after = size - std::min(size, h.rasterStart);
    // Bytes of a row in the file (plain: the fewest it can take).
    size_t fileRowBytes = 0;
    if (h.tuple == Tuple::Pbm && !h.plain)
        fileRowBytes = (width + 7) / 8;
    else if (!MultiplySize(width * static_cast<size_t>(h.depth), h.plain ? (h.magic == 1 ? 1 : 2) : h.SampleBytes(),
                           fileRowBytes)) {
        fail.Bad("a row is larger than memory can hold");
        return nullptr;
    }
    // A plain file's last sample needs no separator after it.
    const size_t rowsHeld = std::min(height, (h.plain && h.magic != 1 ? after + 1 : after) / fileRowBytes);
    if (rowsHeld == 0) {
        fail.Bad("the file ends before the first row of pixels");
        return nullptr;
    }
    const bool whole = !h.plain && rowsHeld == height;
    try {
        std::unique_ptr<CImage> image(new CImage(h.Mode(), h.width, h.height, 0.0,
                                                 whole ? CImage::StoreStart::Unspecified : CImage::StoreStart::Zeroed));
        const PixelSink sink(h);
        size_t rowsDone = 0;
        if (!h.plain) {
            const unsigned char* in = data + h.rasterStart;
            for (; rowsDone < rowsHeld; ++rowsDone, in += fileRowBytes)
                if (!RawRow(h, sink, in, image->StoreRow(static_cast<int>(rowsDone)), static_cast<int>(rowsDone), fail))
                    return nullptr;
        } else {
            PlainReader in(data, size, h.rasterStart);
            const bool bitmap = h.tuple == Tuple::Pbm;
            const size_t pixelBytes = sink.PixelBytes();
            bool cut = false;
            for (; rowsDone < height && !cut; ++rowsDone) {
                unsigned char* row = image->StoreRow(static_cast<int>(rowsDone));
                for (size_t x = 0; x < width && !cut; ++x) {
                    for (int c = 0; c < h.depth; ++c) {
                        unsigned v = 0;
                        const PlainReader::Got got = in.Next(bitmap, v);
                        if (got == PlainReader::Got::End) {
                            // The row arrived in part: it is no row of the file's yet.
                            std::memset(row, 0, image->StoreRowBytes());
                            cut = true;
                            break;
                        }
                        if (got == PlainReader::Got::Bad) {
                            fail.Bad(std::string("a plain sample of row ") + std::to_string(rowsDone) + " is " +
                                     (bitmap ? "not 0 or 1" : "not a number"));
                            return nullptr;
                        }
                        if (bitmap) {
                            row[x] = v ? 0 : 255;
                        } else {
                            if (v > h.maxval) {
                                SampleAboveMaxval(fail, v, h.maxval, static_cast<int>(rowsDone));
                                return nullptr;
                            }
                            sink.Put(row + x * pixelBytes, c, v);
                        }
                    }
                }
                if (cut)
                    break;
            }
            if (rowsDone == 0) {
                fail.Bad("the file ends before the first row of pixels");
                return nullptr;
            }
        }
        if (metadata) {
            *metadata = CImageMetadata();
            if (rowsDone < height)
                metadata->partial = {static_cast<int>(rowsDone), h.height};
        }
        fail.error = CImageError::IOERR_NONE;
        return image.release();
    } catch (std::bad_alloc const&) {
        fail.Set(CImageError::IOERR_NO_MEMORY, "out of memory for the image");
        return nullptr;
    }
}

// ---- writing ----

const char* WhatTheFlavourHolds(PnmWriteOptions::Flavour flavour)
{
    switch (flavour) {
    case PnmWriteOptions::Pbm: return "a PBM file holds grey thresholded to black and white (IM_GRAY or IM_GRAY16)";
    case PnmWriteOptions::Pgm: return "a PGM file holds grey (IM_GRAY or IM_GRAY16)";
    case PnmWriteOptions::Ppm: return "a PPM file holds RGB (IM_RGB or IM_RGB16)";
    default: return "a Netpbm file holds grey or RGB, 8 or 16 bits, with or without alpha";
    }
}

// The flavour an image is written as: Auto resolved by its mode.
PnmWriteOptions::Flavour Resolve(PnmWriteOptions::Flavour flavour, IMAGE_MODE mode)
{
    if (flavour != PnmWriteOptions::Auto)
        return flavour;
    if (ModeHasAlpha(mode))
        return PnmWriteOptions::Pam;
    return ModeColorModel(mode) == IM_RGB || ModeColorModel(mode) == IM_RGB16 ? PnmWriteOptions::Ppm
                                                                              : PnmWriteOptions::Pgm;
}

// Appends plain samples: a row starts a line, and a line is broken before it would
// pass kPlainLineChars characters.
class PlainWriter {
public:
    explicit PlainWriter(std::vector<unsigned char>& out) : out(out) {}

    // A PBM digit; digits of a row touch.
    void Digit(char c)
    {
        if (line == kPlainLineChars)
            Break();
        out.push_back(static_cast<unsigned char>(c));
        ++line;
    }
    // A decimal number, a space before it unless it starts the line.
    void Number(unsigned v)
    {
        char digits[8];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        if (line > 0 && line + 1 + n > kPlainLineChars) {
            Break();
        } else if (line > 0) {
            out.push_back(' ');
            ++line;
        }
        line += n;
        while (n)
            out.push_back(static_cast<unsigned char>(digits[--n]));
    }
    void EndRow() { Break(); }

private:
    void Break()
    {
        out.push_back('\n');
        line = 0;
    }

    std::vector<unsigned char>& out;
    size_t line = 0; // characters on the current line
};

bool EncodeImage(CImage const& image, PnmWriteOptions const& options, std::vector<unsigned char>& out,
                 Failure const& fail)
{
    const IMAGE_MODE mode = image.GetMode();
    if (!CPnmIO::Takes(options.flavour, mode))
        return fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, std::string(WhatTheFlavourHolds(options.flavour)) +
                                                                 ", not this image's mode; convert it first");
    if (image.Width() < 1 || image.Height() < 1 || !image.StoreRow(0))
        return fail.Set(CImageError::IOERR_UNSUPPORTED_MODE, "the image has no pixels");
    const PnmWriteOptions::Flavour flavour = Resolve(options.flavour, mode);
    if (flavour == PnmWriteOptions::Pam && options.plain)
        return fail.Set(CImageError::IOERR_UNSUPPORTED_MODE,
                        "PAM, the only Netpbm format with alpha, has no plain (ASCII) form");
    const bool wide = image.GetBitsPerPlane() == 16;
    const bool alpha = image.HasAlpha();
    const int planes = image.GetPlanes();
    const int width = image.Width(), height = image.Height();
    const unsigned maxval = wide ? 65535 : 255;

    std::string header;
    const std::string sides = std::to_string(width) + " " + std::to_string(height) + "\n";
    const char magic = flavour == PnmWriteOptions::Pbm   ? (options.plain ? '1' : '4')
                       : flavour == PnmWriteOptions::Pgm ? (options.plain ? '2' : '5')
                       : flavour == PnmWriteOptions::Ppm ? (options.plain ? '3' : '6')
                                                         : '7';
    if (flavour == PnmWriteOptions::Pam) {
        const bool rgb = planes - (alpha ? 1 : 0) == 3;
        header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                 std::to_string(planes) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                 (rgb ? "RGB" : "GRAYSCALE") + (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
    } else {
        header = std::string("P") + magic + "\n" + sides;
        if (flavour != PnmWriteOptions::Pbm)
            header += std::to_string(maxval) + "\n";
    }

    try {
        out.clear();
        const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
        size_t rasterBytes = 0;
        if (!options.plain)
            rasterBytes = flavour == PnmWriteOptions::Pbm ? (w + 7) / 8 * h : image.StoreRowBytes() * h;
        out.reserve(header.size() + rasterBytes);
        out.insert(out.end(), header.begin(), header.end());
        const size_t bytes = wide ? 2 : 1;
        const auto sampleAt = [&](const unsigned char* row, size_t x, int plane) -> unsigned {
            const unsigned char* p = row + (x * planes + plane) * bytes;
            return wide ? unsigned(p[0] | p[1] << 8) : p[0];
        };
        // A sample below half of full range is black.
        const unsigned half = wide ? 32768 : 128;
        PlainWriter plain(out);
        std::vector<unsigned char> packed;
        if (flavour == PnmWriteOptions::Pbm && !options.plain)
            packed.resize((w + 7) / 8);
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = image.StoreRow(y);
            if (flavour == PnmWriteOptions::Pbm) {
                if (options.plain) {
                    for (size_t x = 0; x < w; ++x)
                        plain.Digit(sampleAt(row, x, 0) < half ? '1' : '0');
                    plain.EndRow();
                } else {
                    std::fill(packed.begin(), packed.end(), 0);
                    for (size_t x = 0; x < w; ++x)
                        if (sampleAt(row, x, 0) < half)
                            packed[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
                    out.insert(out.end(), packed.begin(), packed.end());
                }
                continue;
            }
            // File order: colour samples, then alpha (store plane 0).
            for (size_t x = 0; x < w; ++x) {
                for (int c = 0; c < planes; ++c) {
                    const int plane = alpha ? (c == planes - 1 ? 0 : c + 1) : c;
                    const unsigned v = sampleAt(row, x, plane);
                    if (options.plain) {
                        plain.Number(v);
                    } else if (wide) {
                        out.push_back(static_cast<unsigned char>(v >> 8));
                        out.push_back(static_cast<unsigned char>(v));
                    } else {
                        out.push_back(static_cast<unsigned char>(v));
                    }
                }
            }
            if (options.plain)
                plain.EndRow();
        }
    } catch (std::bad_alloc const&) {
        out.clear();
        return fail.Set(CImageError::IOERR_NO_MEMORY, "out of memory for the file");
    }
    fail.error = CImageError::IOERR_NONE;
    return true;
}

} // namespace

bool CPnmIO::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                        std::string* reason)
{
    const Failure fail{error, reason};
    Header h;
    if (!ReadHeaderOf(data, size, h, fail))
        return false;
    header = ImageHeader();
    header.width = h.width;
    header.height = h.height;
    header.mode = h.Mode();
    header.bitsPerSample = h.tuple == Tuple::Pbm ? 1 : BitsOf(h.maxval);
    header.samplesPerPixel = h.depth;
    const bool rgb = h.tuple == Tuple::Rgb;
    header.colorModel = rgb ? (h.alpha ? "RGBA" : "RGB") : (h.alpha ? "grey+alpha" : "grey");
    header.compression = h.plain ? "ASCII" : "none";
    error = CImageError::IOERR_NONE;
    return true;
}

CImage* CPnmIO::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                       std::string* reason)
{
    return DecodeImage(data, size, metadata, Failure{error, reason});
}

CImage* CPnmIO::Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    std::vector<unsigned char> bytes;
    std::string cause;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error, &cause)) {
        if (reason)
            *reason = "Netpbm: " + cause;
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), error, metadata, reason);
}

bool CPnmIO::Takes(PnmWriteOptions::Flavour flavour, IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    const bool grey = model == IM_GRAY || model == IM_GRAY16;
    const bool rgb = model == IM_RGB || model == IM_RGB16;
    switch (flavour) {
    case PnmWriteOptions::Pbm:
    case PnmWriteOptions::Pgm: return grey && !ModeHasAlpha(mode);
    case PnmWriteOptions::Ppm: return rgb && !ModeHasAlpha(mode);
    case PnmWriteOptions::Pam:
    case PnmWriteOptions::Auto: return grey || rgb;
    }
    return false;
}

bool CPnmIO::Encode(CImage const& image, PnmWriteOptions const& options, std::vector<unsigned char>& out,
                    CImageError::IOError& error, std::string* reason)
{
    return EncodeImage(image, options, out, Failure{error, reason});
}

bool CPnmIO::Save(CString const& path, CImage const& image, PnmWriteOptions const& options, CImageError::IOError& error,
                  std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!Encode(image, options, bytes, error, reason))
        return false;
    std::string cause;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error, &cause)) {
        if (reason)
            *reason = "Netpbm: " + cause;
        return false;
    }
    return true;
}
