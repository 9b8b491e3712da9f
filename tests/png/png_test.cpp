// CPngIO: every colour type x bit depth x interlace that Pillow and ImageMagick write
// loads with ImageMagick's pixels; what we write, both read back with our pixels;
// metadata both ways; the refusals (truncation, CRC, pixel limit, inflation bombs)
// with their reasons. The peers (Debian python3-pil, imagemagick) are required.
#include "png/PngIO.h"

#include "TestFiles.h"
#include "image/ImageHeader.h"
#include "image/PixelLimit.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace {

using Bytes = std::vector<unsigned char>;

// The command's output and errors are discarded; the result is true only when the shell reports
// exit status 0.
bool RunShell(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command and returns what it prints.
std::string Output(std::string const& command)
{
    // Errors are discarded and the exit status is ignored, so a failed popen or a command that
    // prints nothing yields an empty string.
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// Debian's Pillow lives in the system interpreter, which a user's PATH may shadow.
std::string Peers()
{
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // PNG_PEERS_SCRIPT is joined by literal concatenation, so it must be a string literal. The
    // trailing space lets callers append the subcommand directly.
    return std::string(python) + " '" PNG_PEERS_SCRIPT "' ";
}

Bytes ReadBytes(std::string const& path)
{
    const std::string s = ReadWhole(path);
    return Bytes(s.begin(), s.end());
}

// Samples of a peer dump: 16-bit RGBA, big-endian.
std::vector<uint16_t> ReadRgba16(std::string const& path)
{
    const Bytes b = ReadBytes(path);
    // Each pair of bytes forms one sample, high byte first: 0x12 0x34 gives 0x1234. An odd last
    // byte is dropped.
    std::vector<uint16_t> v(b.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    return v;
}

// Our image as 16-bit RGBA (8-bit samples v as v * 257), the peers' dump layout.
std::vector<uint16_t> AsRgba16(CImage const& image)
{
    const IMAGE_MODE model = ModeColorModel(image.GetMode());
    const bool alpha = image.HasAlpha();
    // Stored samples are one or two bytes wide; planes must not exceed four, the size of s below.
    const int bytes = image.GetBitsPerPlane() / 8, planes = image.GetPlanes();
    const CLut lut = image.GetLut();
    std::vector<uint16_t> out;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* row = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x) {
            unsigned s[4];
            for (int k = 0; k < planes; ++k) {
                const unsigned char* p = row + (static_cast<size_t>(x) * planes + k) * bytes;
                // Two-byte samples are read low byte first from the store, unlike the big-endian
                // dumps.
                s[k] = bytes == 2 ? unsigned(p[0] | p[1] << 8) : p[0];
            }
            // With alpha, the first plane holds alpha and the colour planes follow it.
            const unsigned* c = alpha ? s + 1 : s;
            // 8-bit values are multiplied by 257, so 255 becomes 65535 and 200 becomes 51400;
            // 16-bit values pass unchanged.
            const auto wide = [&](unsigned v) { return static_cast<uint16_t>(bytes == 2 ? v : v * 257); };
            uint16_t r, g, b;
            if (model == IM_INDEXED) {
                // An indexed pixel's single colour plane is looked up in the palette, and the
                // palette's 8-bit entries are widened the same way.
                LutColor const& e = lut[c[0]];
                r = wide(e.red), g = wide(e.green), b = wide(e.blue);
            } else if (model == IM_GRAY || model == IM_GRAY16) {
                r = g = b = wide(c[0]);
            } else {
                r = wide(c[0]), g = wide(c[1]), b = wide(c[2]);
            }
            // Images without alpha get full opacity, 65535, as the fourth sample.
            out.insert(out.end(), {r, g, b, alpha ? wide(s[0]) : uint16_t(65535)});
        }
    }
    return out;
}

// Index of the first differing sample, -1 when equal. eightBit: only the high bytes
// (Pillow narrows 16-bit colour to 8 bits).
long FirstDifference(std::vector<uint16_t> const& a, std::vector<uint16_t> const& b, bool eightBit = false)
{
    // A length mismatch reports index 0, so it counts as a difference and never as equal.
    if (a.size() != b.size())
        return 0;
    // With eightBit, 0x12FF and 0x1200 compare equal, because only the high bytes are compared.
    for (size_t i = 0; i < a.size(); ++i)
        if (eightBit ? (a[i] >> 8) != (b[i] >> 8) : a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

// The mode a PNG colour type and depth loads as.
IMAGE_MODE ExpectedMode(int colourType, int depth, bool transparency)
{
    // PNG colour types 0, 2, 3, 4 and 6 are grey, RGB, palette, grey with alpha and RGB with
    // alpha; any other value falls back to IM_GRAY.
    const bool sixteen = depth == 16;
    IMAGE_MODE m = IM_GRAY;
    switch (colourType) {
    case 0: m = sixteen ? IM_GRAY16 : IM_GRAY; break;
    case 2: m = sixteen ? IM_RGB16 : IM_RGB; break;
    case 3: m = IM_INDEXED; break;
    // Types 4 and 6 already carry alpha, so a tRNS chunk does not change their mode.
    case 4: return (sixteen ? IM_GRAY16 : IM_GRAY) | IM_ALPHA;
    case 6: return (sixteen ? IM_RGB16 : IM_RGB) | IM_ALPHA;
    }
    // For the other types, tRNS adds alpha: type 2 at depth 16 with tRNS loads as IM_RGB16 |
    // IM_ALPHA. Palettes load as IM_INDEXED at every depth.
    return transparency ? m | IM_ALPHA : m;
}

ImagePtr Decode(Bytes const& file, CImageError::IOError& error, std::string& reason, CImageMetadata* metadata = nullptr)
{
    return ImagePtr(CPngIO::Decode(file.data(), file.size(), error, metadata, &reason));
}

// ---- images to write ----

struct WriteCase {
    const char* name;
    IMAGE_MODE mode;
    int colours; // palette entries (indexed modes)
};

const WriteCase kWriteCases[] = {
    {"grey", IM_GRAY, 0},
    {"grey16", IM_GRAY16, 0},
    {"grey-alpha", IM_GRAY | IM_ALPHA, 0},
    {"grey16-alpha", IM_GRAY16 | IM_ALPHA, 0},
    {"rgb", IM_RGB, 0},
    {"rgb16", IM_RGB16, 0},
    {"rgba", IM_RGB | IM_ALPHA, 0},
    {"rgba16", IM_RGB16 | IM_ALPHA, 0},
    {"palette2", IM_INDEXED, 2},
    {"palette3", IM_INDEXED, 3},
    {"palette11", IM_INDEXED, 11},
    {"palette256", IM_INDEXED, 256},
    {"palette-alpha7", IM_INDEXED | IM_ALPHA, 7},
    {"palette-alpha200", IM_INDEXED | IM_ALPHA, 200},
};

// Random samples; palette images use their colours' indices, and with alpha one
// alpha per index (some opaque).
ImagePtr MakeImage(WriteCase const& c, int width = 29, int height = 17)
{
    // A fixed seed makes each call with the same case and size return the same image. The Pillow
    // and ImageMagick test relies on that when it rebuilds an image to compare with the files it
    // saved.
    std::mt19937 rnd(11);
    ImagePtr image(new CImage(c.mode, width, height, 0.0));
    if (ModeColorModel(c.mode) != IM_INDEXED) {
        for (int y = 0; y < height; ++y) {
            unsigned char* row = image->StoreRow(y);
            // Non-palette images get a random value in every stored byte, so both bytes of 16-bit
            // samples vary.
            for (size_t i = 0; i < image->StoreRowBytes(); ++i)
                row[i] = static_cast<unsigned char>(rnd());
        }
        return image;
    }
    CLut lut;
    // Only the first colours entries are filled, and only those are read, since indices come from
    // rnd() % c.colours.
    unsigned char alphaOf[256];
    for (int i = 0; i < c.colours; ++i) {
        lut[i] = LutColor{static_cast<unsigned char>(rnd()), static_cast<unsigned char>(rnd()),
                          static_cast<unsigned char>(rnd())};
        // Every third entry is opaque, so files mix opaque and translucent palette entries.
        alphaOf[i] = i % 3 == 0 ? 255 : static_cast<unsigned char>(rnd());
    }
    lut.SetColors(c.colours);
    image->SetLut(lut);
    // Each pixel is written alpha first and index second, the layout AsRgba16 reads back. Since
    // alpha comes from the index, no entry carries two alphas.
    const bool alpha = image->HasAlpha();
    for (int y = 0; y < height; ++y) {
        unsigned char* p = image->StoreRow(y);
        for (int x = 0; x < width; ++x) {
            const unsigned char index = static_cast<unsigned char>(rnd() % c.colours);
            if (alpha)
                *p++ = alphaOf[index];
            *p++ = index;
        }
    }
    return image;
}

bool SamePixels(CImage const& a, CImage const& b)
{
    // Mode and size must match before rows are compared over a's StoreRowBytes.
    if (a.GetMode() != b.GetMode() || a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.StoreRow(y), b.StoreRow(y), a.StoreRowBytes()) != 0)
            return false;
    return true;
}

Bytes Encode(CImage const& image, CImageMetadata const* metadata = nullptr, PngWriteOptions options = {})
{
    Bytes out;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    // A failed Encode is recorded as a test failure, but out is still returned, so the caller goes
    // on with whatever it holds.
    EXPECT_TRUE(CPngIO::Encode(image, options, metadata, out, error, &reason)) << reason;
    return out;
}

// ---- chunk surgery for crafted files ----

uint32_t Crc(std::string const& typeAndData)
{
    // The PNG CRC is zlib's crc32 over the chunk type and data; the length is not included.
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size())));
}

void PutBig32(std::string& s, uint32_t v)
{
    // Big-endian: 13 becomes the bytes 0, 0, 0, 13.
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift);
}

std::string Chunk(std::string const& type, std::string const& data)
{
    std::string s;
    // The length counts the data only; the four type bytes and the CRC lie outside it.
    PutBig32(s, static_cast<uint32_t>(data.size()));
    s += type + data;
    PutBig32(s, Crc(type + data));
    return s;
}

std::string Ihdr(uint32_t width, uint32_t height, int depth, int colourType)
{
    std::string d;
    PutBig32(d, width);
    PutBig32(d, height);
    // Depth and colour type follow width and height, then the compression, filter and interlace
    // methods, all 0: 13 bytes of data.
    d += {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, 0};
    return Chunk("IHDR", d);
}

std::string Deflate(std::string const& raw)
{
    // compressBound is zlib's worst case, so one compress2 call at level 9 fits, and the string is
    // then cut to the size compress2 reports.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// Every crafted file starts with these eight bytes, and FindChunk begins its walk after them.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

Bytes AsBytes(std::string const& s)
{
    return Bytes(s.begin(), s.end());
}

// Offset of the first chunk of the type in a PNG file.
size_t FindChunk(Bytes const& file, const char* type)
{
    // The walk starts after the 8-byte signature and steps over each chunk's 4 length bytes, 4
    // type bytes, data and 4 CRC bytes. An IHDR at 8 with 13 data bytes puts the next chunk at 33.
    // A type that is never found gives npos.
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0)
            return at;
        at += 12 + size_t{length};
    }
    return std::string::npos;
}

// An EXIF block: little-endian TIFF, one IFD holding Orientation = 6.
Bytes ExifOrientation6()
{
    return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
}

// An sRGB profile as littleCMS writes it (libpng, under ImageMagick, checks profiles).
Bytes SrgbProfile()
{
    // The profile is made once per process by the peer script. The script's exit status is not
    // checked here; the tests that need the profile assert its size instead.
    static const Bytes icc = [] {
        TempFolder dir;
        RunShell(Peers() + "icc '" + (dir / "srgb.icc") + "'");
        return ReadBytes(dir / "srgb.icc");
    }();
    return icc;
}

CImageMetadata SampleMetadata()
{
    CImageMetadata m;
    m.exif = ExifOrientation6();
    m.icc = SrgbProfile();
    m.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    m.comment = "made by the PNG tests";
    return m;
}

} // namespace

// ---- loading what the peers write ----

TEST(PngPeers, EveryColourTypeDepthAndInterlaceLoadsWithTheirPixels)
{
    TempFolder dir;
    // The script writes the files and a manifest into the folder, and only its exit status reports
    // success.
    ASSERT_TRUE(RunShell(Peers() + "make '" + dir.path.string() + "'")) << "Pillow and ImageMagick are required";
    std::ifstream manifest(dir / "manifest");
    std::map<std::string, int> covered; // "type/depth/interlace" -> files
    std::string name;
    int colourType, depth, interlace, files = 0;
    while (manifest >> name >> colourType >> depth >> interlace) {
        SCOPED_TRACE(name);
        ++files;
        // Keys such as "3/4/1" count the files of each colour type, depth and interlace.
        covered[std::to_string(colourType) + "/" + std::to_string(depth) + "/" + std::to_string(interlace)]++;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        ImagePtr image(CPngIO::Load(CString((dir / name).c_str()), error, nullptr, &reason));
        ASSERT_NE(image, nullptr) << reason;
        // Whether the file holds tRNS is read from its own chunks, so the expected mode follows
        // the file itself.
        const bool transparency = FindChunk(ReadBytes(dir / name), "tRNS") != std::string::npos;
        EXPECT_EQ(image->GetMode(), ExpectedMode(colourType, depth, transparency));
        // Pixels are compared at 16 bits with the peers' .rgba dump of the same file, and every
        // sample must agree.
        EXPECT_EQ(FirstDifference(AsRgba16(*image), ReadRgba16(dir / (name + ".rgba"))), -1);
    }
    // Every colour type and depth PNG allows, plain and Adam7.
    const std::pair<int, std::vector<int>> allowed[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // A combination that never appeared reads as 0 from the map and fails with its own message.
    for (auto const& [type, depths] : allowed)
        for (int d : depths)
            for (int i : {0, 1})
                EXPECT_GT(covered[std::to_string(type) + "/" + std::to_string(d) + "/" + std::to_string(i)], 0)
                    << "no file of colour type " << type << ", depth " << d << ", interlace " << i;
    EXPECT_GE(files, 30);
}

// ---- writing: our own reader, Pillow and ImageMagick read our pixels ----

TEST(PngWrite, EveryWritableModeRoundTripsExactly)
{
    for (WriteCase const& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        ImagePtr image = MakeImage(c);
        const Bytes file = Encode(*image);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        ImagePtr back = Decode(file, error, reason);
        ASSERT_NE(back, nullptr) << reason;
        // The decoded image must match in mode, size and every stored byte.
        EXPECT_TRUE(SamePixels(*image, *back));
        if (c.colours) {
            // Palettes keep every entry; indices take the fewest bits that address them.
            EXPECT_EQ(back->GetLut().GetColors(), c.colours);
            // Byte 24 is IHDR's bit depth: the 8 signature, 4 length, 4 type, 4 width and 4 height
            // bytes come before it.
            const int depth = file[24];
            // 2 colours take 1 bit, 3 take 2, 11 take 4, and 200 or 256 take 8.
            EXPECT_EQ(depth, c.colours <= 2 ? 1 : c.colours <= 4 ? 2 : c.colours <= 16 ? 4 : 8);
        }
    }
}

TEST(PngWrite, PillowAndImageMagickReadOurPixels)
{
    TempFolder dir;
    std::string pillowArgs;
    for (WriteCase const& c : kWriteCases) {
        ImagePtr image = MakeImage(c);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        const std::string file = dir / (std::string(c.name) + ".png");
        ASSERT_TRUE(CPngIO::Save(CString(file.c_str()), *image, PngWriteOptions{}, nullptr, error, &reason)) << reason;
        // ImageMagick converts each saved file to raw 16-bit big-endian RGBA beside it, the layout
        // ReadRgba16 reads.
        ASSERT_TRUE(RunShell("convert '" + file + "' -depth 16 -endian MSB 'rgba:" + file + ".magick'"));
        // The Pillow dumps are batched, so every source and target pair goes to a single run of
        // the script.
        pillowArgs += " '" + file + "' '" + file + ".pillow'";
    }
    ASSERT_TRUE(RunShell(Peers() + "dump" + pillowArgs)) << "Pillow is required";
    for (WriteCase const& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / (std::string(c.name) + ".png");
        // MakeImage is deterministic, so this rebuilds exactly the image saved above.
        ImagePtr image = MakeImage(c);
        const std::vector<uint16_t> ours = AsRgba16(*image);
        EXPECT_EQ(FirstDifference(ours, ReadRgba16(file + ".magick")), -1) << "ImageMagick";
        // Pillow keeps 16 bits of grey only; 16-bit colour and grey+alpha it narrows to 8.
        const bool narrowed = image->GetBitsPerPlane() == 16 && c.mode != IM_GRAY16;
        EXPECT_EQ(FirstDifference(ours, ReadRgba16(file + ".pillow"), narrowed), -1) << "Pillow";
    }
}

TEST(PngWrite, RefusesModesItCannotHold)
{
    const struct {
        IMAGE_MODE mode;
        const char* why;
    } cases[] = {
        {IM_HLS, "mode"},
        {IM_YCC | IM_ALPHA, "mode"},
        {IM_CHANNELS8, "mode"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        // A 4 x 4 image of each mode, which Encode must refuse with an unsupported-mode error
        // whose reason mentions the mode.
        CImage image(c.mode, 4, 4, 0.0);
        Bytes out;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_FALSE(CPngIO::Encode(image, PngWriteOptions{}, nullptr, out, error, &reason));
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
}

TEST(PngWrite, PaletteEntryWithTwoAlphasIsRefused)
{
    ImagePtr image = MakeImage({"palette-alpha", IM_INDEXED | IM_ALPHA, 4});
    // Pixel (0, 0) keeps its index and takes an alpha no other pixel of it has.
    unsigned char* p = image->StoreRow(0);
    // Alpha is stored first in each pixel, so p[0] is pixel (0, 0)'s alpha; XOR with a non-zero
    // value always changes it.
    p[0] = static_cast<unsigned char>(p[0] ^ 0x55);
    Bytes out;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    EXPECT_FALSE(CPngIO::Encode(*image, PngWriteOptions{}, nullptr, out, error, &reason));
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    EXPECT_NE(reason.find("differ in alpha"), std::string::npos) << reason;
}

TEST(PngWrite, CompressionLevelAndResolution)
{
    ImagePtr image = MakeImage({"rgb", IM_RGB, 0}, 200, 100);
    // Half the rows flat, so that compression has something to find.
    for (int y = 0; y < 50; ++y)
        std::memset(image->StoreRow(y), 9, image->StoreRowBytes());
    image->SetDpi(300.0);
    const Bytes stored = Encode(*image, nullptr, PngWriteOptions{0});
    const Bytes best = Encode(*image, nullptr, PngWriteOptions{9});
    // 200 x 100 x 3 is 60000 bytes of pixels. The first encoding must be larger than that, and the
    // second under three quarters of the first.
    EXPECT_GT(stored.size(), 200u * 100 * 3);
    EXPECT_LT(best.size(), stored.size() * 3 / 4);
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    ImagePtr back = Decode(best, error, reason);
    ASSERT_NE(back, nullptr) << reason;
    EXPECT_TRUE(SamePixels(*image, *back));
    // 300 dpi is stored as 11811 pixels per metre.
    EXPECT_NEAR(back->GetDpi(), 300.0, 0.001);
    // No pHYs: the resolution is unknown.
    image->SetDpi(0.0);
    back = Decode(Encode(*image), error, reason);
    ASSERT_NE(back, nullptr) << reason;
    EXPECT_EQ(back->GetDpi(), 0.0);
}

// ---- metadata ----

TEST(PngMetadata, RoundTripsAndPeersSeeIt)
{
    TempFolder dir;
    const CImageMetadata sent = SampleMetadata();
    ImagePtr image = MakeImage({"rgb", IM_RGB, 0});
    // 72 dpi becomes a whole number of pixels per metre, which Pillow reads back as 72.009 below.
    image->SetDpi(72.0);
    const std::string file = dir / "meta.png";
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    ASSERT_TRUE(CPngIO::Save(CString(file.c_str()), *image, PngWriteOptions{}, &sent, error, &reason)) << reason;

    CImageMetadata got;
    // Loading from the saved path must return each of the four fields as sent.
    ImagePtr back(CPngIO::Load(CString(file.c_str()), error, &got, &reason));
    ASSERT_NE(back, nullptr) << reason;
    EXPECT_EQ(got.exif, sent.exif);
    EXPECT_EQ(got.icc, sent.icc);
    EXPECT_EQ(got.xmp, sent.xmp);
    EXPECT_EQ(got.comment, sent.comment);

    // The script writes one file per field under the given prefix, named as the reads below
    // expect.
    ASSERT_TRUE(RunShell(Peers() + "info '" + file + "' '" + (dir / "pillow") + "'")) << "Pillow is required";
    EXPECT_EQ(ReadBytes(dir / "pillow.exif"), sent.exif);
    EXPECT_EQ(ReadBytes(dir / "pillow.icc"), sent.icc);
    EXPECT_EQ(ReadWhole(dir / "pillow.xmp"), sent.xmp);
    EXPECT_EQ(ReadWhole(dir / "pillow.comment"), sent.comment);
    EXPECT_EQ(ReadWhole(dir / "pillow.dpi"), "72.009 72.009"); // 2835 pixels per metre

    ASSERT_GT(sent.icc.size(), 128u) << "Pillow's ImageCms is required";
    // identify prints the comment, a bar and the EXIF Orientation, which must come back as 6.
    EXPECT_EQ(Output("identify -format '%c|%[EXIF:Orientation]' '" + file + "'"), sent.comment + "|6");
    // Converting to a .icc target extracts the embedded profile.
    ASSERT_TRUE(RunShell("convert '" + file + "' '" + (dir / "magick.icc") + "'"));
    EXPECT_EQ(ReadBytes(dir / "magick.icc"), sent.icc);
    // ImageMagick 6 reads neither eXIf nor iTXt XMP: its EXIF comes from the zTXt
    // "Raw profile type exif" beside eXIf, and XMP is checked through Pillow only.
}

TEST(PngMetadata, ExifFromTheRawProfileTextWhenThereIsNoExifChunk)
{
    const Bytes exif = ExifOrientation6();
    // The header declares 32 bytes, 6 for the "Exif\0\0" prefix and 26 for the TIFF block, written
    // in eight columns.
    std::string hex = "\nexif\n      32\n";
    const std::string payload = std::string("Exif\0\0", 6) + std::string(exif.begin(), exif.end());
    for (unsigned char b : payload) {
        const char digits[] = "0123456789abcdef";
        hex += {digits[b >> 4], digits[b & 15]};
    }
    hex += "\n";
    // A single 1 x 1 grey pixel: filter byte 0, then the sample 0x80.
    const std::string pixels = Chunk("IDAT", Deflate(std::string("\0\x80", 2))) + Chunk("IEND", "");
    // The keyword, its terminating NUL and compression method 0 make the first 23 bytes.
    const std::string raw = Chunk("zTXt", std::string("Raw profile type exif\0\0", 23) + Deflate(hex));
    CImageMetadata m;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    ASSERT_NE(Decode(AsBytes(kSignature + Ihdr(1, 1, 8, 0) + raw + pixels), error, reason, &m), nullptr) << reason;
    EXPECT_EQ(m.exif, exif);

    // A damaged raw profile (length beyond its digits) is ignored, not an error.
    const std::string cut = Chunk("zTXt", std::string("Raw profile type exif\0\0", 23) + Deflate(hex.substr(0, 30)));
    m = CImageMetadata{};
    ASSERT_NE(Decode(AsBytes(kSignature + Ihdr(1, 1, 8, 0) + cut + pixels), error, reason, &m), nullptr) << reason;
    EXPECT_TRUE(m.exif.empty());

    // Our writer: eXIf and the raw profile by default, eXIf alone on request.
    ImagePtr image = MakeImage({"grey", IM_GRAY, 0});
    m.exif = exif;
    PngWriteOptions plain;
    plain.exifRawProfile = false;
    // By default the writer adds the raw profile zTXt beside eXIf.
    EXPECT_NE(FindChunk(Encode(*image, &m), "zTXt"), std::string::npos);
    const Bytes eXIfOnly = Encode(*image, &m, plain);
    EXPECT_EQ(FindChunk(eXIfOnly, "zTXt"), std::string::npos);
    EXPECT_NE(FindChunk(eXIfOnly, "eXIf"), std::string::npos);
}

// ImageMagick's raw profile text: "\n<name>\n<length, 8 columns>\n" and hex, 72 digits a
// line. declared < 0 writes the true length.
std::string RawProfileText(std::string const& name, std::string const& bytes, long declared = -1)
{
    char head[64];
    // %8ld right-aligns the length in eight columns, as the 32 in the hand-built header above.
    std::snprintf(head, sizeof head, "\n%s\n%8ld\n", name.c_str(),
                  declared < 0 ? static_cast<long>(bytes.size()) : declared);
    std::string text = head;
    const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        text += {digits[b >> 4], digits[b & 15]};
        // A line break after every 36 bytes, that is every 72 digits.
        if (i % 36 == 35)
            text += '\n';
    }
    return text + "\n";
}

std::string RawProfileChunk(std::string const& name, std::string const& text)
{
    // "Raw profile type " and the name form the keyword, followed by a NUL and compression method
    // 0 before the deflated text.
    return Chunk("zTXt", "Raw profile type " + name + std::string("\0\0", 2) + Deflate(text));
}

TEST(PngMetadata, RawProfilesAreReadDefensivelyAndTheStandardChunksWin)
{
    const Bytes exif6 = ExifOrientation6();
    Bytes exif3 = exif6;
    exif3[18] = 3; // the Orientation value
    const std::string tiff(exif6.begin(), exif6.end());
    // The TIFF block behind the 6-byte prefix that JPEG's APP1 carries.
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    // 132 bytes of 0x11 with "acsp" at offset 36, where an ICC header holds its signature; the
    // case without acsp shows the reader checks it.
    std::string icc(132, '\x11');
    icc.replace(36, 4, "acsp");
    // otherIcc differs in its first four bytes, so the iCCP case shows which profile was taken.
    const std::string otherIcc = std::string(icc).replace(0, 4, "ABCD");
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    const std::string itxtXmp =
        Chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + "<x:xmpmeta>iTXt</x:xmpmeta>");
    const std::string eXIf3 = Chunk("eXIf", std::string(exif3.begin(), exif3.end()));
    // Profile name "p", its NUL and compression method 0.
    const std::string iccp = Chunk("iCCP", std::string("p\0\0", 3) + Deflate(otherIcc));

    // The before chunks go ahead of IDAT and the after chunks behind it; an empty exif, icc or xmp
    // means that field must stay empty. In the "second raw exif" case the APP1 profile holds XMP
    // text rather than EXIF, so the exif profile after it supplies the block. The tEXt case mixes
    // hex cases, 4A and 4b, and expects "JK".
    const struct {
        const char* what;
        std::string before, after; // chunks before and after the image data
        std::string exif, icc, xmp;
    } kCases[] = {
        {"raw exif with JPEG's prefix", RawProfileChunk("exif", RawProfileText("exif", app1)), "", tiff, "", ""},
        {"raw exif without the prefix", RawProfileChunk("exif", RawProfileText("exif", tiff)), "", tiff, "", ""},
        {"older ImageMagick's APP1", RawProfileChunk("APP1", RawProfileText("APP1", app1)), "", tiff, "", ""},
        {"raw icc", RawProfileChunk("icc", RawProfileText("icc", icc)), "", "", icc, ""},
        {"raw icm", RawProfileChunk("icm", RawProfileText("icm", icc)), "", "", icc, ""},
        {"raw icc without acsp", RawProfileChunk("icc", RawProfileText("icc", std::string(icc).replace(36, 4, "xxxx"))),
         "", "", "", ""},
        {"raw xmp", RawProfileChunk("xmp", RawProfileText("xmp", xmp)), "", "", "", xmp},
        {"raw xmp in tEXt, uppercase hex",
         Chunk("tEXt", "Raw profile type xmp" + std::string(1, '\0') + "\nxmp\n2\n4A4b\n"), "", "", "", "JK"},
        {"iTXt XMP after a raw one wins", RawProfileChunk("xmp", RawProfileText("xmp", xmp)), itxtXmp, "", "",
         "<x:xmpmeta>iTXt</x:xmpmeta>"},
        {"eXIf after the data wins", RawProfileChunk("exif", RawProfileText("exif", app1)), eXIf3,
         std::string(exif3.begin(), exif3.end()), "", ""},
        {"iCCP wins", iccp + RawProfileChunk("icc", RawProfileText("icc", icc)), "", "", otherIcc, ""},
        {"a second raw exif stands in for a damaged first",
         RawProfileChunk("APP1", RawProfileText("APP1", xmp)) + RawProfileChunk("exif", RawProfileText("exif", app1)),
         "", tiff, "", ""},
        {"not a hex digit", RawProfileChunk("xmp", "\nxmp\n       2\n4g4b\n"), "", "", "", ""},
        {"fewer digits than declared", RawProfileChunk("xmp", RawProfileText("xmp", xmp, 200)), "", "", "", ""},
        {"a length beyond any text", RawProfileChunk("xmp", "\nxmp\n99999999999999999999999\n4a\n"), "", "", "", ""},
        {"no length", RawProfileChunk("xmp", "\nxmp\n\n4a4b\n"), "", "", "", ""},
        {"a length of 0", RawProfileChunk("xmp", "\nxmp\n       0\n"), "", "", "", ""},
        {"an empty text", RawProfileChunk("exif", ""), "", "", "", ""},
    };
    // IEND is added per case, after the after chunks.
    const std::string pixels = Chunk("IDAT", Deflate(std::string("\0\x80", 2)));
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes file = AsBytes(kSignature + Ihdr(1, 1, 8, 0) + c.before + pixels + c.after + Chunk("IEND", ""));
        CImageMetadata m;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        ASSERT_NE(Decode(file, error, reason, &m), nullptr) << reason;
        EXPECT_EQ(std::string(m.exif.begin(), m.exif.end()), c.exif);
        EXPECT_EQ(std::string(m.icc.begin(), m.icc.end()), c.icc);
        EXPECT_EQ(m.xmp, c.xmp);

        // The header alone tells the same.
        ImageHeader header;
        // ReadHeader must report the same EXIF bytes and the sizes of all three fields as the full
        // decode.
        ASSERT_TRUE(CPngIO::ReadHeader(file.data(), file.size(), header, error, &reason)) << reason;
        EXPECT_EQ(std::string(header.exif.begin(), header.exif.end()), c.exif);
        EXPECT_EQ(header.exifSize, c.exif.size());
        EXPECT_EQ(header.iccSize, c.icc.size());
        EXPECT_EQ(header.xmpSize, c.xmp.size());
    }
}

TEST(PngMetadata, ImageMagicksPngOfAJpegKeepsItsExifIccAndXmp)
{
    // ImageMagick 6 writes the XMP of a JPEG it converts as the zTXt "Raw profile type
    // xmp", its EXIF as eXIf after the image data and its ICC profile as iCCP.
    TempFolder dir;
    const Bytes icc = SrgbProfile();
    ASSERT_GT(icc.size(), 128u) << "Pillow's ImageCms is required";
    // The profile goes to disk so that convert can attach it with -profile.
    std::ofstream(dir / "s.icc", std::ios::binary).write(reinterpret_cast<const char*>(icc.data()), icc.size());
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    std::ofstream(dir / "x.xmp", std::ios::binary) << xmp;
    const std::string jpeg = dir / "in.jpg", png = dir / "out.png";
    // rose: is ImageMagick's built-in sample image; the ICC and XMP profiles are attached as it is
    // written to JPEG.
    ASSERT_TRUE(
        RunShell("convert rose: -profile '" + (dir / "s.icc") + "' -profile '" + (dir / "x.xmp") + "' '" + jpeg + "'"));
    // #= sets Orientation by its numeric value, 6.
    ASSERT_TRUE(RunShell("exiftool -q -overwrite_original -Orientation#=6 '" + jpeg + "'")) << "exiftool is required";
    ASSERT_TRUE(RunShell("convert '" + jpeg + "' '" + png + "'"));
    const Bytes file = ReadBytes(png);
    ASSERT_NE(FindChunk(file, "zTXt"), std::string::npos) << "ImageMagick no longer writes XMP as a raw profile";

    CImageMetadata m;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    ASSERT_NE(Decode(file, error, reason, &m), nullptr) << reason;
    EXPECT_EQ(m.xmp, xmp);
    EXPECT_EQ(m.icc, icc);
    const std::string exifText = Output("exiftool -b -EXIF '" + jpeg + "'"); // the TIFF structure
    const Bytes exif(exifText.begin(), exifText.end());
    ASSERT_GT(exif.size(), 8u);
    // The EXIF read from the PNG must equal exiftool's block from the JPEG.
    EXPECT_EQ(m.exif, exif);
    ImageHeader header;
    ASSERT_TRUE(CPngIO::ReadHeader(file.data(), file.size(), header, error, &reason)) << reason;
    EXPECT_EQ(header.xmpSize, xmp.size());
    EXPECT_EQ(header.exif, exif);
}

TEST(PngMetadata, CommentTakenFromAnyTextChunkAndDescriptionStandsIn)
{
    const std::string head = kSignature + Ihdr(1, 1, 8, 0);
    const std::string pixels = Chunk("IDAT", Deflate(std::string("\0\x80", 2))) + Chunk("IEND", "");
    // Each chunk's data is built with an explicit length because it holds NULs: the keyword and
    // its NUL, then a method byte for zTXt, or a flag, a method, a language and a translated
    // keyword for iTXt.
    const struct {
        const char* name;
        std::string chunks;
        const char* comment;
    } cases[] = {
        {"tEXt", Chunk("tEXt", std::string("Comment\0plain", 13)), "plain"},
        {"zTXt", Chunk("zTXt", std::string("Comment\0\0", 9) + Deflate("squeezed")), "squeezed"},
        {"iTXt", Chunk("iTXt", std::string("Comment\0\0\0en\0\0", 14) + "caf\xc3\xa9"), "caf\xc3\xa9"},
        {"Description alone", Chunk("tEXt", std::string("Description\0described", 21)), "described"},
        {"Comment before Description",
         Chunk("tEXt", std::string("Description\0described", 21)) + Chunk("tEXt", std::string("Comment\0said", 12)),
         "said"},
        {"XMP in tEXt is not a comment", Chunk("tEXt", std::string("XML:com.adobe.xmp\0<x/>", 22)), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CImageMetadata m;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        ImagePtr image = Decode(AsBytes(head + c.chunks + pixels), error, reason, &m);
        ASSERT_NE(image, nullptr) << reason;
        EXPECT_EQ(m.comment, c.comment);
    }
    // A non-ASCII comment we write goes to iTXt and comes back as it was.
    CImageMetadata m;
    // A comment holding a two-byte UTF-8 character.
    m.comment = "na\xc3\xafve";
    ImagePtr image = MakeImage({"grey", IM_GRAY, 0});
    const Bytes file = Encode(*image, &m);
    EXPECT_NE(FindChunk(file, "iTXt"), std::string::npos);
    CImageMetadata back;
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    ASSERT_NE(Decode(file, error, reason, &back), nullptr) << reason;
    EXPECT_EQ(back.comment, m.comment);
}

// ---- refusals ----

// libspng skips acTL; the frame count comes from walking the chunk headers.
TEST(PngMetadata, AnimatedPngReportsTheFrameCountOfItsAnimationControl)
{
    TempFolder dir;
    // The script writes a three-frame APNG.
    ASSERT_TRUE(RunShell(Peers() + "apng '" + (dir / "anim.png") + "' 3"));
    const Bytes still = Encode(*MakeImage({"rgb", IM_RGB, 0}));
    // The still file with an acTL chunk after IHDR (signature 8 + IHDR 25 bytes).
    auto withActl = [&still](uint32_t frames, bool damaged) {
        std::string data;
        // acTL data: the frame count, then the play count, both big-endian.
        PutBig32(data, frames);
        PutBig32(data, 0); // plays: forever
        std::string chunk = Chunk("acTL", data);
        if (damaged)
            chunk.back() ^= 1;
        Bytes file = still;
        file.insert(file.begin() + 33, chunk.begin(), chunk.end());
        return file;
    };
    const struct {
        const char* name;
        Bytes file;
        int frames;
    } cases[] = {
        {"Pillow's APNG", ReadBytes(dir / "anim.png"), 3},
        {"still", still, 1},
        {"acTL of 5", withActl(5, false), 5},
        {"acTL of 0", withActl(0, false), 1},
    };
    // An acTL count of 0 reports 1, the same as a still file.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        CImageMetadata m;
        ImagePtr image = Decode(c.file, error, reason, &m);
        ASSERT_NE(image, nullptr) << reason;
        EXPECT_EQ(m.frameCount, c.frames);
    }
    // A damaged acTL is refused as every chunk with a CRC mismatch is.
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    CImageMetadata m;
    EXPECT_EQ(Decode(withActl(5, true), error, reason, &m), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
}

TEST(PngRefusal, EveryPrefixOfAFileFailsCleanly)
{
    // Interlaced palette with tRNS and every metadata chunk, made by ImageMagick from ours.
    TempFolder dir;
    const CImageMetadata m = SampleMetadata();
    // 13 x 9 with seven colours and alpha, so the file carries a palette and tRNS.
    ImagePtr image = MakeImage({"palette-alpha", IM_INDEXED | IM_ALPHA, 7}, 13, 9);
    const Bytes plain = Encode(*image, &m);
    // Two files: ours, and ImageMagick's Adam7 copy of it.
    for (const Bytes& file :
         {plain, [&] {
              dir.Write("in.png", plain);
              RunShell("convert '" + (dir / "in.png") + "' -interlace PNG '" + (dir / "i.png") + "'");
              return ReadBytes(dir / "i.png");
          }()}) {
        ASSERT_GT(file.size(), 100u);
        // Every prefix, from empty to all but the last byte.
        for (size_t n = 0; n < file.size(); ++n) {
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::string reason;
            CImageMetadata got;
            // Each prefix is copied into a vector of its own length. Only a prefix missing at most
            // the last four bytes, IEND's CRC, may load, and it must then hold the original
            // pixels.
            ImagePtr cut = Decode(Bytes(file.begin(), file.begin() + static_cast<long>(n)), error, reason, &got);
            // libspng does not read the CRC of the empty IEND chunk: a file cut there is
            // whole, and loads whole.
            if (n + 4 >= file.size() && cut) {
                EXPECT_EQ(FirstDifference(AsRgba16(*cut), AsRgba16(*image)), -1) << "prefix " << n;
                continue;
            }
            ASSERT_EQ(cut, nullptr) << "prefix " << n;
            EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << "prefix " << n;
            EXPECT_EQ(reason.rfind("PNG: ", 0), 0u) << "prefix " << n << ": " << reason;
        }
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        // The whole file loads, so each failure above comes from the cut.
        EXPECT_NE(Decode(file, error, reason), nullptr) << reason;
    }
}

TEST(PngRefusal, CrcMismatchIsRefusedInEveryChunk)
{
    CImageMetadata m;
    m.comment = "text";
    const Bytes file = Encode(*MakeImage({"rgb", IM_RGB, 0}), &m);
    // Four chunk types, the first and the last included, each corrupted on its own.
    for (const char* type : {"IHDR", "tEXt", "IDAT", "IEND"}) {
        SCOPED_TRACE(type);
        Bytes bad = file;
        const size_t at = FindChunk(bad, type);
        ASSERT_NE(at, std::string::npos);
        const uint32_t length = uint32_t(bad[at]) << 24 | bad[at + 1] << 16 | bad[at + 2] << 8 | bad[at + 3];
        // The chunk's 4 length bytes, 4 type bytes and data come before the CRC, whose fourth byte
        // this flips.
        bad[at + 8 + length + 3] ^= 1; // the CRC's last byte
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_EQ(Decode(bad, error, reason), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        // The reason must mention the CRC.
        EXPECT_NE(reason.find("CRC"), std::string::npos) << reason;
    }
}

TEST(PngRefusal, PixelLimitIsCheckedOnTheHeader)
{
    // 30000 x 30000 8-bit RGBA (3.6 GB) declared by a 70-byte file.
    const Bytes huge = AsBytes(kSignature + Ihdr(30000, 30000, 8, 6) + Chunk("IDAT", Deflate(std::string(10, '\0'))) +
                               Chunk("IEND", ""));
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    EXPECT_EQ(Decode(huge, error, reason), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    // The refusal comes from IHDR's declared size, since the image data hold only ten zero bytes.
    EXPECT_NE(reason.find("pixel limit"), std::string::npos) << reason;

    // A limit below an ordinary image refuses it; the default takes it again.
    const Bytes file = Encode(*MakeImage({"grey", IM_GRAY, 0}, 29, 17));
    // 29 x 17 is 493 pixels, so a limit of 492 refuses the image and a limit of exactly 493
    // accepts it.
    CPixelLimit::Set(29 * 17 - 1);
    EXPECT_EQ(Decode(file, error, reason), nullptr);
    EXPECT_NE(reason.find("pixel limit"), std::string::npos) << reason;
    CPixelLimit::Set(29 * 17);
    EXPECT_NE(Decode(file, error, reason), nullptr) << reason;
    // The limit is process-wide. The checks above are EXPECTs that never return early, so this
    // reset always runs.
    CPixelLimit::Set(0);
}

TEST(PngRefusal, ChunkLimitsRefuseInflationBombsAndChunkFloods)
{
    // 64 MiB of zeros inflate from about 64 KB: as a zTXt comment and as an ICC profile.
    const std::string bomb = Deflate(std::string(size_t{64} << 20, '\0'));
    // 64 MiB is 67,108,864 bytes, which must compress to under 100,000.
    ASSERT_LT(bomb.size(), 100000u);
    // 5000 chunks of 21 bytes each, 105,000 bytes in all, every chunk valid on its own.
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += Chunk("tEXt", std::string("Comment\0x", 9));
    const std::string pixels = Chunk("IDAT", Deflate(std::string("\0\x80", 2))) + Chunk("IEND", "");
    // The iCCP data are the profile name "icc", a NUL and method 0, then the bomb.
    const std::pair<const char*, std::string> cases[] = {
        {"zTXt bomb", Chunk("zTXt", std::string("Comment\0\0", 9) + bomb)},
        {"iCCP bomb", Chunk("iCCP", std::string("icc\0\0", 5) + bomb)},
        {"5000 text chunks", flood},
    };
    for (auto const& [name, chunks] : cases) {
        SCOPED_TRACE(name);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        CImageMetadata m;
        EXPECT_EQ(Decode(AsBytes(kSignature + Ihdr(1, 1, 8, 0) + chunks + pixels), error, reason, &m), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        // The same words, "chunk limits", must appear whether the inflated size or the number of
        // chunks is exceeded.
        EXPECT_NE(reason.find("chunk limits"), std::string::npos) << reason;
    }
}

TEST(PngRefusal, MissingFileAndNotAPng)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    EXPECT_EQ(CPngIO::Load(CString("/nonexistent/folder/x.png"), error, nullptr, &reason), nullptr);
    // A filesystem failure must report an error other than a format error.
    EXPECT_NE(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_FALSE(reason.empty());
    // Data that are not a PNG fail as a format error with the "PNG: " prefix.
    EXPECT_EQ(Decode(AsBytes("GIF89a and some more bytes"), error, reason), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(reason.rfind("PNG: ", 0), 0u) << reason;
}
