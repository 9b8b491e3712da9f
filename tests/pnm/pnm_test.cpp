// CPnmIO: every flavour and depth goes round; what Pillow and ImageMagick write loads
// with their pixels, and what we write they read with ours; odd maxvals, plain files
// with comments, alpha order, cut files and damaged headers; the codec table entry.
// The peers (Debian python3-pil, imagemagick) are required.
#include "pnm/PnmCodec.h"
#include "pnm/PnmIO.h"

#include "RegressFixture.h"
#include "TestFiles.h"
#include "image/ImageHeader.h"
#include "image/PixelLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies s byte for byte; an embedded zero byte survives only when s was built with an explicit
// length, as the std::string(..., 9) case below is.
Bytes AsBytes(std::string const& s)
{
    return Bytes(s.begin(), s.end());
}

// Debian's Pillow lives in the system interpreter, which a user's PATH may shadow.
std::string Peers()
{
    // Uses /usr/bin/python3 when it is executable and otherwise whatever python3 the PATH finds;
    // the script path is the PNM_PEERS_SCRIPT literal, single-quoted, and the trailing space
    // leaves room for the subcommand ("make" or "dump") that callers append.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return std::string(python) + " '" PNM_PEERS_SCRIPT "' ";
}

bool RunShell(std::string const& command)
{
    // Both output streams are discarded so peer chatter stays out of the test log; only a zero
    // status from std::system counts as success.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

ImagePtr Decode(Bytes const& file, CImageError::IOError& error, std::string& reason, CImageMetadata* metadata = nullptr)
{
    // Takes ownership of the decoder's result in an ImagePtr; metadata stays optional, but reason
    // is always passed so every failure message can be checked.
    return ImagePtr(CPnmIO::Decode(file.data(), file.size(), error, metadata, &reason));
}

ImagePtr DecodeOrFail(Bytes const& file)
{
    // Preset to a value a successful decode must overwrite, so the IOERR_NONE check below shows
    // Decode really set the error.
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    ImagePtr image = Decode(file, error, reason);
    // Expectations rather than assertions, so a failed decode still returns its null image;
    // callers follow with ASSERT_TRUE before dereferencing it.
    EXPECT_TRUE(image) << reason;
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    return image;
}

// Samples of a peer dump: 16-bit RGBA, big-endian.
std::vector<uint16_t> ReadRgba16(std::string const& path)
{
    const std::string b = ReadWhole(path);
    // An odd trailing byte is dropped by the size / 2 count.
    std::vector<uint16_t> v(b.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] =
            static_cast<uint16_t>(static_cast<unsigned char>(b[2 * i]) << 8 | static_cast<unsigned char>(b[2 * i + 1]));
    return v;
}

// Our image as 16-bit RGBA (8-bit samples v as v * 257), the peers' dump layout.
std::vector<uint16_t> AsRgba16(CImage const& image)
{
    const IMAGE_MODE model = ModeColorModel(image.GetMode());
    const bool alpha = image.HasAlpha(), grey = model == IM_GRAY || model == IM_GRAY16;
    // bytes is 1 or 2 per sample; planes counts the interleaved samples of one pixel in the store,
    // alpha included.
    const int bytes = image.GetBitsPerPlane() / 8, planes = image.GetPlanes();
    std::vector<uint16_t> out;
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* row = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x) {
            uint16_t s[4];
            for (int k = 0; k < planes; ++k) {
                // Byte offset of sample k of pixel x: with 4 planes of 2 bytes, pixel 3 sample 1
                // starts at (3 * 4 + 1) * 2 = 26.
                const unsigned char* p = row + (static_cast<size_t>(x) * planes + k) * bytes;
                // 16-bit store samples are low byte first, so p[0] is the low byte; 8-bit samples
                // are widened by 257, mapping 255 to 65535 and 0 to 0, the peers' 16-bit range.
                s[k] = static_cast<uint16_t>(bytes == 2 ? p[0] | p[1] << 8 : p[0] * 257);
            }
            // The store puts alpha first, so the colour samples start one place later when the
            // image has alpha.
            const uint16_t* c = alpha ? s + 1 : s;
            // Emits R, G, B, A: grey is repeated into all three colour slots and an image without
            // alpha gets opaque 65535, so every pixel adds exactly four samples whatever its mode.
            out.insert(out.end(), {c[0], grey ? c[0] : c[1], grey ? c[0] : c[2], alpha ? s[0] : uint16_t(65535)});
        }
    }
    return out;
}

// Index of the first differing sample, -1 when equal. narrowed: a's samples are 16-bit
// and b's 8-bit (v * 257), as Pillow reads 16-bit colour: a is rounded to 8 bits first.
long FirstDifference(std::vector<uint16_t> const& a, std::vector<uint16_t> const& b, bool narrowed = false)
{
    // A size mismatch reports index 0 rather than -1, so images of different sizes or sample
    // counts still fail the callers' == -1 check.
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (narrowed ? (a[i] * 255u + 32767) / 65535 != b[i] / 257u : a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

bool SamePixels(CImage const& a, CImage const& b)
{
    // Mode, width and height must match before any row is compared.
    if (a.GetMode() != b.GetMode() || a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.StoreRow(y), b.StoreRow(y), a.StoreRowBytes()) != 0)
            return false;
    return true;
}

// Noise, except for PBM cases: black and white only, which PBM holds exactly.
ImagePtr MakeImage(IMAGE_MODE mode, bool bilevel, int width = 29, int height = 17)
{
    ImagePtr image = NoiseImage(mode, width, height, 3);
    // Each store byte keeps only its low bit, becoming 255 when odd and 0 when even; for the 8-bit
    // grey mode the PBM cases use, every sample is then pure black or white, so the 1-bit round
    // trip loses nothing.
    if (bilevel)
        for (int y = 0; y < height; ++y)
            for (size_t i = 0; i < image->StoreRowBytes(); ++i)
                image->StoreRow(y)[i] = image->StoreRow(y)[i] & 1 ? 255 : 0;
    return image;
}

// One write configuration: flavour and plain go into PnmWriteOptions, mode is the test image's,
// and magic is the two characters the output must start with.
struct WriteCase {
    const char* name; // also the file name of the peer test
    PnmWriteOptions::Flavour flavour;
    bool plain;
    IMAGE_MODE mode;
    const char* magic;
};

// The Auto rows fix the choice the encoder must make: without alpha P5 for grey and P6 for RGB, P3
// when plain, and P7 whenever the mode has alpha, at either depth.
const WriteCase kWriteCases[] = {
    {"p4.pbm", PnmWriteOptions::Pbm, false, IM_GRAY, "P4"},
    {"p1.pbm", PnmWriteOptions::Pbm, true, IM_GRAY, "P1"},
    {"p5-8.pgm", PnmWriteOptions::Pgm, false, IM_GRAY, "P5"},
    {"p5-16.pgm", PnmWriteOptions::Pgm, false, IM_GRAY16, "P5"},
    {"p2-8.pgm", PnmWriteOptions::Pgm, true, IM_GRAY, "P2"},
    {"p2-16.pgm", PnmWriteOptions::Pgm, true, IM_GRAY16, "P2"},
    {"p6-8.ppm", PnmWriteOptions::Ppm, false, IM_RGB, "P6"},
    {"p6-16.ppm", PnmWriteOptions::Ppm, false, IM_RGB16, "P6"},
    {"p3-8.ppm", PnmWriteOptions::Ppm, true, IM_RGB, "P3"},
    {"p3-16.ppm", PnmWriteOptions::Ppm, true, IM_RGB16, "P3"},
    {"p7-g8.pam", PnmWriteOptions::Pam, false, IM_GRAY, "P7"},
    {"p7-g16.pam", PnmWriteOptions::Pam, false, IM_GRAY16, "P7"},
    {"p7-ga8.pam", PnmWriteOptions::Pam, false, IM_GRAY | IM_ALPHA, "P7"},
    {"p7-ga16.pam", PnmWriteOptions::Pam, false, IM_GRAY16 | IM_ALPHA, "P7"},
    {"p7-rgb8.pam", PnmWriteOptions::Pam, false, IM_RGB, "P7"},
    {"p7-rgb16.pam", PnmWriteOptions::Pam, false, IM_RGB16, "P7"},
    {"p7-rgba8.pam", PnmWriteOptions::Pam, false, IM_RGB | IM_ALPHA, "P7"},
    {"p7-rgba16.pam", PnmWriteOptions::Pam, false, IM_RGB16 | IM_ALPHA, "P7"},
    {"auto-g8.pnm", PnmWriteOptions::Auto, false, IM_GRAY, "P5"},
    {"auto-rgb16.pnm", PnmWriteOptions::Auto, false, IM_RGB16, "P6"},
    {"auto-plain-rgb8.pnm", PnmWriteOptions::Auto, true, IM_RGB, "P3"},
    {"auto-ga8.pam", PnmWriteOptions::Auto, false, IM_GRAY | IM_ALPHA, "P7"},
    {"auto-rgba16.pam", PnmWriteOptions::Auto, false, IM_RGB16 | IM_ALPHA, "P7"},
};

Bytes EncodeOrFail(CImage const& image, WriteCase const& c)
{
    PnmWriteOptions options;
    options.flavour = c.flavour;
    options.plain = c.plain;
    Bytes file;
    // Preset so the IOERR_NONE check proves Encode set the error on success.
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    // The message names the case and Encode's reason; the buffer is returned even after a failure,
    // so later size and magic checks meet the empty result.
    EXPECT_TRUE(CPnmIO::Encode(image, options, file, error, &reason)) << c.name << ": " << reason;
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    return file;
}

TEST(PnmRoundTrip, EveryFlavourAndDepthKeepsItsSamplesAndMode)
{
    for (WriteCase const& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        // PBM cases get bilevel pixels, since any other grey would be thresholded on write and not
        // come back equal.
        const ImagePtr image = MakeImage(c.mode, c.flavour == PnmWriteOptions::Pbm);
        const Bytes file = EncodeOrFail(*image, c);
        // The two magic characters plus at least one more byte must exist before the prefix is
        // sliced out.
        ASSERT_GE(file.size(), 3u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 2), c.magic);
        ImageHeader header;
        CImageError::IOError error;
        std::string reason;
        // The header alone must already report the mode and width, so probing a header agrees with
        // the full decode.
        ASSERT_TRUE(CPnmIO::ReadHeader(file.data(), file.size(), header, error, &reason)) << reason;
        EXPECT_EQ(header.mode, c.mode);
        EXPECT_EQ(header.width, image->Width());
        CImageMetadata metadata;
        const ImagePtr back = Decode(file, error, reason, &metadata);
        ASSERT_TRUE(back) << reason;
        EXPECT_TRUE(SamePixels(*image, *back));
        // A complete file must not be flagged partial; the prefix test below relies on the flag
        // appearing only when data is cut.
        EXPECT_FALSE(metadata.IsPartial());
    }
}

TEST(PnmRoundTrip, SaveAndLoadGoThroughAFile)
{
    TempFolder folder;
    // Default write options with a 16-bit RGB plus alpha image, saved under a .pam name; the load
    // must give back identical pixels.
    const ImagePtr image = MakeImage(IM_RGB16 | IM_ALPHA, false);
    CImageError::IOError error;
    std::string reason;
    const std::string path = folder / "a.pam";
    ASSERT_TRUE(CPnmIO::Save(CString(path.c_str()), *image, PnmWriteOptions(), error, &reason)) << reason;
    const ImagePtr back(CPnmIO::Load(CString(path.c_str()), error, nullptr, &reason));
    ASSERT_TRUE(back) << reason;
    EXPECT_TRUE(SamePixels(*image, *back));
    // A missing file must fail with IOERR_NOT_FOUND, not a format error, and its reason must still
    // start with "Netpbm: " (rfind at position 0 is a starts-with test).
    EXPECT_FALSE(CPnmIO::Load(CString((folder / "missing.pam").c_str()), error, nullptr, &reason));
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    EXPECT_EQ(reason.rfind("Netpbm: ", 0), 0u) << reason;
}

TEST(PnmWrite, PlainLinesStayWithinSeventyCharacters)
{
    for (WriteCase const& c : kWriteCases) {
        if (!c.plain)
            continue;
        SCOPED_TRACE(c.name);
        // Width 301 makes an unwrapped row far longer than 70 characters (301 digits for P1, three
        // samples of up to five digits per pixel for 16-bit P3), so the check passes only if the
        // writer breaks lines.
        const Bytes file = EncodeOrFail(*MakeImage(c.mode, c.flavour == PnmWriteOptions::Pbm, 301, 3), c);
        size_t line = 0, longest = 0;
        for (unsigned char b : file) {
            // line counts characters since the last newline, which itself counts as zero; longest
            // keeps the largest value seen.
            line = b == '\n' ? 0 : line + 1;
            longest = std::max(longest, line);
        }
        EXPECT_LE(longest, 70u);
        EXPECT_EQ(file.back(), '\n');
    }
}

TEST(PnmWrite, PbmThresholdsGreyAtHalfRange)
{
    struct Case {
        IMAGE_MODE mode;
        std::vector<unsigned> samples;
    };
    // Below half is black (a set bit): 0 and 127 / 32767 black, 128 / 32768 and up white.
    const Case cases[] = {{IM_GRAY, {0, 127, 128, 255, 0, 0, 0, 0, 200}},
                          {IM_GRAY16, {0, 32767, 32768, 65535, 0, 0, 0, 0, 40000}}};
    for (Case const& c : cases) {
        // Nine pixels force a second PBM byte, so padding is tested: the ninth bit opens byte two
        // and the seven bits after it stay zero.
        CImage image(c.mode, 9, 1, 0.0);
        for (size_t x = 0; x < c.samples.size(); ++x) {
            if (c.mode == IM_GRAY16) {
                // 16-bit samples go into the store low byte first.
                image.StoreRow(0)[2 * x] = static_cast<unsigned char>(c.samples[x]);
                image.StoreRow(0)[2 * x + 1] = static_cast<unsigned char>(c.samples[x] >> 8);
            } else {
                image.StoreRow(0)[x] = static_cast<unsigned char>(c.samples[x]);
            }
        }
        const Bytes file = EncodeOrFail(image, {"pbm", PnmWriteOptions::Pbm, false, c.mode, "P4"});
        // Bits run most significant first: 0 and 127 black (1), 128 and 255 white (0), four zeros
        // black, then 200 or 40000 white, giving 11001111 = 0xCF and a second byte 0x00 holding
        // the ninth bit. The explicit length 9 keeps the trailing zero byte.
        EXPECT_EQ(file, AsBytes(std::string("P4\n9 1\n\xCF\x00", 9)));
        const Bytes plain = EncodeOrFail(image, {"pbm", PnmWriteOptions::Pbm, true, c.mode, "P1"});
        // The same nine bits as text, one digit per pixel and no separators.
        EXPECT_EQ(plain, AsBytes("P1\n9 1\n110011110\n"));
    }
}

TEST(PnmWrite, RefusesModesTheFlavourCannotHold)
{
    struct Case {
        PnmWriteOptions::Flavour flavour;
        bool plain;
        IMAGE_MODE mode;
        const char* says;
    };
    // Each says is a fragment looked for inside the reason: grey or RGB modes put in the wrong
    // flavour, modes no flavour holds, and plain requests for alpha or PAM.
    const Case cases[] = {
        {PnmWriteOptions::Pgm, false, IM_RGB, "PGM file holds grey"},
        {PnmWriteOptions::Pbm, false, IM_RGB16, "PBM file holds grey"},
        {PnmWriteOptions::Ppm, false, IM_GRAY, "PPM file holds RGB"},
        {PnmWriteOptions::Ppm, false, IM_RGB | IM_ALPHA, "PPM file holds RGB"},
        {PnmWriteOptions::Pgm, false, IM_GRAY | IM_ALPHA, "PGM file holds grey"},
        {PnmWriteOptions::Auto, false, IM_INDEXED, "grey or RGB"},
        {PnmWriteOptions::Pam, false, IM_CHANNELS8, "grey or RGB"},
        {PnmWriteOptions::Auto, true, IM_RGB | IM_ALPHA, "no plain (ASCII) form"},
        {PnmWriteOptions::Pam, true, IM_GRAY, "no plain (ASCII) form"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.says);
        CImage image(c.mode, 4, 3, 0.0);
        PnmWriteOptions options;
        options.flavour = c.flavour;
        options.plain = c.plain;
        Bytes out;
        // Preset to IOERR_NONE so the UNSUPPORTED_MODE check shows Encode wrote the error.
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_FALSE(CPnmIO::Encode(image, options, out, error, &reason));
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
        EXPECT_EQ(reason.rfind("Netpbm: ", 0), 0u) << reason;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
        // Takes agrees with the encoder except for plain, which is no mode matter.
        if (!c.plain) {
            // Takes(flavour, mode) must refuse each non-plain case too, so callers can probe a
            // mode without encoding.
            EXPECT_FALSE(CPnmIO::Takes(c.flavour, c.mode));
        }
    }
}

// ---- reading ----

// Bytes of a file whose header is text and whose samples follow as given.
Bytes File(std::string const& header, std::vector<unsigned> const& raw = {}, bool wide = false)
{
    Bytes file = AsBytes(header);
    for (unsigned v : raw) {
        // Wide samples are pushed high byte first, the big-endian order of 16-bit Netpbm samples;
        // narrow ones keep only their low byte.
        if (wide)
            file.push_back(static_cast<unsigned char>(v >> 8));
        file.push_back(static_cast<unsigned char>(v));
    }
    return file;
}

// The samples of a store row, 16-bit ones read low byte first.
std::vector<unsigned> RowSamples(CImage const& image, int y)
{
    std::vector<unsigned> samples;
    const unsigned char* row = image.StoreRow(y);
    // Only 16 bits per plane counts as wide; every other depth is read one byte per sample.
    const bool wide = image.GetBitsPerPlane() == 16;
    for (size_t i = 0; i < image.StoreRowBytes(); i += wide ? 2 : 1)
        samples.push_back(wide ? unsigned(row[i] | row[i + 1] << 8) : row[i]);
    return samples;
}

TEST(PnmRead, RescalesOddMaxvalsToFullRangeRounded)
{
    struct Case {
        const char* what;
        Bytes file;
        IMAGE_MODE mode;
        std::vector<unsigned> samples;
    };
    // Expected samples are v * 255 / maxval, or v * 65535 / maxval past 255, rounded half up:
    // maxval 7 maps 1 to 36.43, so 36, and 4 to 145.71, so 146; maxval 256 already makes the image
    // 16-bit, and 1 maps to 255.996, so 256.
    const Case cases[] = {
        {"maxval 7", File("P5 8 1 7\n", {0, 1, 2, 3, 4, 5, 6, 7}), IM_GRAY, {0, 36, 73, 109, 146, 182, 219, 255}},
        {"maxval 1", File("P5 2 1 1\n", {0, 1}), IM_GRAY, {0, 255}},
        {"maxval 255 kept", File("P5 3 1 255\n", {0, 77, 255}), IM_GRAY, {0, 77, 255}},
        // 32767.5 rounds up; 65469.465 down.
        {"maxval 1000", File("P5 5 1 1000\n", {0, 1, 500, 999, 1000}, true), IM_GRAY16, {0, 66, 32768, 65469, 65535}},
        {"maxval 256", File("P5 3 1 256\n", {1, 128, 256}, true), IM_GRAY16, {256, 32768, 65535}},
        {"maxval 65535 kept", File("P5 2 1 65535\n", {258, 65534}, true), IM_GRAY16, {258, 65534}},
        {"plain maxval 1000", File("P3 1 1 1000\n1 500 999"), IM_RGB16, {66, 32768, 65469}},
        // File order grey, alpha; store order alpha, grey.
        {"PAM grey+alpha maxval 1000",
         File("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1000\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {500, 1}, true),
         IM_GRAY16 | IM_ALPHA,
         {66, 32768}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        const ImagePtr image = DecodeOrFail(c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetMode(), c.mode);
        // The comparison covers every store sample of row 0, so the store's alpha-first order is
        // checked along with the values.
        EXPECT_EQ(RowSamples(*image, 0), c.samples);
    }
}

TEST(PnmRead, TakesEveryTupleTypeWithAlphaFirstInTheStore)
{
    struct Case {
        const char* header; // WIDTH 2, HEIGHT 1 given before
        std::vector<unsigned> raw;
        IMAGE_MODE mode;
        std::vector<unsigned> samples;
    };
    // Traced alpha case: BLACKANDWHITE_ALPHA file samples {1, 0, 0, 1} are (white, transparent)
    // then (black, opaque), which the store holds alpha first as {0, 255, 255, 0}.
    const Case cases[] = {
        // BLACKANDWHITE: 0 is black, 1 white (PBM has it the other way).
        {"DEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n", {0, 1}, IM_GRAY, {0, 255}},
        {"DEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n", {1, 0, 0, 1}, IM_GRAY | IM_ALPHA, {0, 255, 255, 0}},
        {"DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", {9, 200}, IM_GRAY, {9, 200}},
        {"DEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n", {9, 1, 200, 2}, IM_GRAY | IM_ALPHA, {1, 9, 2, 200}},
        {"DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", {1, 2, 3, 4, 5, 6}, IM_RGB, {1, 2, 3, 4, 5, 6}},
        {"DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n",
         {1, 2, 3, 40, 5, 6, 7, 80},
         IM_RGB | IM_ALPHA,
         {40, 1, 2, 3, 80, 5, 6, 7}},
        // Without TUPLTYPE the depth decides.
        {"DEPTH 4\nMAXVAL 255\n", {1, 2, 3, 40, 5, 6, 7, 80}, IM_RGB | IM_ALPHA, {40, 1, 2, 3, 80, 5, 6, 7}},
        {"DEPTH 1\nMAXVAL 255\n", {9, 200}, IM_GRAY, {9, 200}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.header);
        const ImagePtr image =
            DecodeOrFail(File(std::string("P7\nWIDTH 2\nHEIGHT 1\n") + c.header + "ENDHDR\n", c.raw));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetMode(), c.mode);
        EXPECT_EQ(RowSamples(*image, 0), c.samples);
    }
    // 16-bit: big-endian in the file, low byte first in the store.
    const ImagePtr wide = DecodeOrFail(File(
        "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {0x0102, 3, 4, 0xA0B0}, true));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->GetMode(), IM_RGB16 | IM_ALPHA);
    // Store bytes: alpha 0xA0B0 as B0 A0, then R 0x0102 as 02 01, then G 3 and B 4, each with a
    // zero high byte.
    EXPECT_EQ(std::memcmp(wide->StoreRow(0), "\xB0\xA0\x02\x01\x03\x00\x04\x00", 8), 0);
}

TEST(PnmRead, PlainFilesWithCommentsAnywhere)
{
    struct Case {
        const char* file;
        IMAGE_MODE mode;
        std::vector<std::vector<unsigned>> rows;
    };
    // Traces: the P1 digits 1 0 1 and 0 1 1 fill a 3 by 2 image whose 1s are black, giving rows
    // {0, 255, 0} and {255, 0, 0}; in the raw PGM case the single whitespace byte is the newline
    // after 255, so both spaces that follow are pixels of value 32.
    const Case cases[] = {
        // PBM: 1 is black; digits may touch; a comment may follow a number directly.
        {"P1\n# a comment\n3# right after the width\n2\n101\n0 1\n# between rows\n1",
         IM_GRAY,
         {{0, 255, 0}, {255, 0, 0}}},
        {"P2 # after the magic\n2 2 # size\n# a line\n255\n1 2 # after a sample\n3\n\n4", IM_GRAY, {{1, 2}, {3, 4}}},
        {"P3\r\n1 2\r\n65535\r\n1 2 3\r\n#\r\n65535 0 65535", IM_RGB16, {{1, 2, 3}, {65535, 0, 65535}}},
        {"P7\n# a comment\nWIDTH 1\n#\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x07", IM_GRAY, {{7}}},
        // Raw PGM: the comment ends before the maxval; one whitespace byte, then pixels.
        {"P5 2 1 # comment\n255\n  ", IM_GRAY, {{32, 32}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        const ImagePtr image = DecodeOrFail(AsBytes(c.file));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetMode(), c.mode);
        // ASSERT so a wrong height stops the test before c.rows is indexed past its end.
        ASSERT_EQ(image->Height(), static_cast<int>(c.rows.size()));
        for (int y = 0; y < image->Height(); ++y)
            EXPECT_EQ(RowSamples(*image, y), c.rows[y]);
    }
}

TEST(PnmRead, ReadsTheFirstOfSeveralImages)
{
    // Two images back to back: only the 2 by 1 P5 is decoded, and the P6 after it is neither read
    // nor reported as partial data.
    const Bytes file = AsBytes("P5 2 1 255\n\x01\x02P6 1 1 255\n\x03\x04\x05");
    CImageMetadata metadata;
    CImageError::IOError error;
    std::string reason;
    const ImagePtr image = Decode(file, error, reason, &metadata);
    ASSERT_TRUE(image) << reason;
    EXPECT_EQ(image->GetMode(), IM_GRAY);
    EXPECT_EQ(RowSamples(*image, 0), (std::vector<unsigned>{1, 2}));
    EXPECT_FALSE(metadata.IsPartial());
}

// Every prefix of a file: a refusal naming Netpbm, or an image whose rows that arrived
// are the whole file's, the rest zero, with partial saying how many arrived.
TEST(PnmRead, EveryPrefixGivesACleanErrorOrTheRowsThatArrived)
{
    std::vector<Bytes> files;
    for (WriteCase const& c : kWriteCases)
        files.push_back(EncodeOrFail(*MakeImage(c.mode, c.flavour == PnmWriteOptions::Pbm, 5, 4), c));
    for (Bytes const& whole : files) {
        const ImagePtr full = DecodeOrFail(whole);
        ASSERT_TRUE(full);
        SCOPED_TRACE(std::string(whole.begin(), whole.begin() + 2));
        int partials = 0;
        for (size_t n = 0; n < whole.size(); ++n) {
            // n runs from 0 to one short of the file length, so every proper prefix is tried, the
            // empty one included, but never the whole file.
            const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
            CImageMetadata metadata;
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::string reason;
            const ImagePtr image = Decode(cut, error, reason, &metadata);
            if (!image) {
                // Every refusal must be a format error that names Netpbm.
                EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << n;
                EXPECT_EQ(reason.rfind("Netpbm: ", 0), 0u) << reason;
                continue;
            }
            // A partial image must keep the full file's mode.
            ASSERT_EQ(image->GetMode(), full->GetMode());
            // A plain file may end without a newline: its last row is whole before it.
            if (!metadata.IsPartial())
                continue;
            ++partials;
            const int arrived = metadata.partial.rowsDecoded;
            EXPECT_EQ(metadata.partial.rowsDeclared, full->Height());
            // A partial image has at least one row and fewer than all of them; a cut before the
            // first row has to be a refusal instead.
            ASSERT_GE(arrived, 1) << n;
            ASSERT_LT(arrived, full->Height()) << n;
            for (int y = 0; y < full->Height(); ++y) {
                if (y < arrived) {
                    // A plain number the cut shortened ("25" of "255") is a sample that arrived:
                    // only raw rows are compared whole.
                    if (whole[1] >= '4') {
                        EXPECT_EQ(std::memcmp(image->StoreRow(y), full->StoreRow(y), full->StoreRowBytes()), 0);
                    }
                } else {
                    // Rows past the arrived ones must be all zero: the expected vector is the
                    // row's own length filled with 0.
                    EXPECT_EQ(RowSamples(*image, y), std::vector<unsigned>(RowSamples(*image, y).size(), 0u))
                        << n << " row " << y;
                }
            }
        }
        // Rows 1 to 3 of 4 arrived in some prefixes of every file.
        EXPECT_GT(partials, 0);
    }
}

TEST(PnmRead, RefusesDamagedHeadersSayingWhy)
{
    struct Case {
        const char* what;
        std::string file;
        const char* says;
    };
    // 8000 '#' characters and 9000 spaces put the maxval past byte 17000, beyond the 16384-byte
    // header bound the reason names.
    const std::string comments = "P5 1 1\n" + std::string(8000, '#') + "\n" + std::string(9000, ' ') + "255\n\x01";
    // Each says is searched for as a fragment of the reason. Forty nines appear in the message as
    // their first twenty and an ellipsis; the '-' of the height is not a digit, so -1 is refused
    // as not a number rather than as out of range; 255x has no whitespace before its pixels, so
    // the maxval token is not a number.
    const Case cases[] = {
        {"maxval 0", "P5 1 1 0\n\x00", "maxval 0 is outside 1 to 65535"},
        {"maxval 65536", "P5 1 1 65536\n\x00\x00", "maxval 65536 is outside 1 to 65535"},
        {"huge width", "P5 99999999999 1 255\n\x00", "width 99999999999 is outside 1 to 2147483647"},
        {"endless digits", "P6 1 1 " + std::string(40, '9') + "\n", "maxval 99999999999999999999... is outside"},
        {"width 0", "P4 0 1\n\x00", "width 0 is outside"},
        {"negative height", "P6 1 -1 255\n\x00\x00\x00", "height is not a number"},
        {"letters for a size", "P2 x 1 255\n1", "width is not a number"},
        {"no whitespace before pixels", "P5 1 1 255x", "maxval is not a number"},
        {"P8", "P8 1 1 255\n\x00", "does not start with P1 to P7"},
        {"cut header", "P6 10 10", "the file ends inside the header"},
        {"header longer than its bound", comments, "the header is longer than 16384 bytes"},
        {"no pixel", "P6 2 2 255\n\x01\x02\x03\x04\x05", "ends before the first row"},
        {"pixels over the limit", "P5 100000 100000 255\n\x01", "more pixels than the pixel limit allows"},
        {"raw sample above maxval", "P5 2 1 7\n\x07\x08", "a sample of row 0 is 8, above maxval 7"},
        {"plain sample above maxval", "P2 2 1 255\n1 300\n", "a sample of row 0 is 300, above maxval 255"},
        {"plain PBM 2", "P1 2 1\n12", "a plain sample of row 0 is not 0 or 1"},
        {"plain junk", "P3 1 1 255\n1 x 3", "a plain sample of row 0 is not a number"},
        {"depth mismatch", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x02\x03",
         "DEPTH 3 does not match TUPLTYPE GRAYSCALE, which has 1"},
        {"depth 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n", "depth 0 is outside 1 to 4"},
        {"depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "depth 5 is outside 1 to 4"},
        {"depth 40", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 40\nMAXVAL 255\nENDHDR\n", "depth 40 is outside 1 to 4"},
        {"unknown tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01\x02\x03\x04",
         "TUPLTYPE 'CMYK' is none this reader takes"},
        {"black and white maxval 255",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01", "needs MAXVAL 1, not 255"},
        {"PAM width twice", "P7\nWIDTH 1\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", "gives WIDTH twice"},
        {"PAM without height", "P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", "has no HEIGHT"},
        {"PAM unknown line", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR blue\nENDHDR\n\x01",
         "line 'COLOUR' is none Netpbm knows"},
        {"PAM two values", "P7\nWIDTH 1 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", "has more than one value"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "ends inside the header"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        // Every case must fail as a format error, with a reason that starts with "Netpbm: " and
        // contains says.
        EXPECT_FALSE(Decode(AsBytes(c.file), error, reason));
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason.rfind("Netpbm: ", 0), 0u) << reason;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    }
}

TEST(PnmRead, PixelLimitIsCheckedBeforeThePixels)
{
    // 4 by 4 = 16 pixels against a limit of 15: one pixel over.
    const Bytes file = File("P5 4 4 255\n", std::vector<unsigned>(16, 9));
    CPixelLimit::Set(15);
    CImageError::IOError error;
    std::string reason;
    const ImagePtr refused = Decode(file, error, reason);
    // Reset straight after the decode, so the check below and later tests run with the limit at 0,
    // under which the same 16-pixel file loads.
    CPixelLimit::Set(0);
    EXPECT_FALSE(refused);
    EXPECT_NE(reason.find("pixel limit"), std::string::npos) << reason;
    EXPECT_TRUE(DecodeOrFail(file));
}

// A single digit above a bound below 9 once wrapped the bound check (fuzz finding).
TEST(PnmRegress, PamDepthAboveFourWithoutTupltypeIsRefused)
{
    const std::string file = RegressFixture("pnm_load-pam-depth-8-without-tupltype.pam");
    // An empty fixture fails here, not later as an unrelated parse error.
    ASSERT_FALSE(file.empty());
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    EXPECT_FALSE(Decode(AsBytes(file), error, reason));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    // The whole reason is compared, so the message text must stay exactly this.
    EXPECT_EQ(reason, "Netpbm: depth 8 is outside 1 to 4");
}

// ---- peers ----

// Files Pillow and ImageMagick write, with the mode each loads as.
struct PeerFile {
    const char* name;
    IMAGE_MODE mode;
};

// Files the peer script's make step writes; im-g10 and im-rgb10 are expected to load as 16-bit
// modes.
const PeerFile kPeerFiles[] = {
    {"pil-bw.pbm", IM_GRAY},
    {"pil-g8.pgm", IM_GRAY},
    {"pil-g16.pgm", IM_GRAY16},
    {"pil-rgb8.ppm", IM_RGB},
    {"im-bw.pbm", IM_GRAY},
    {"im-plain-bw.pbm", IM_GRAY},
    {"im-g8.pgm", IM_GRAY},
    {"im-g16.pgm", IM_GRAY16},
    {"im-g10.pgm", IM_GRAY16},
    {"im-plain-g8.pgm", IM_GRAY},
    {"im-plain-g16.pgm", IM_GRAY16},
    {"im-rgb8.ppm", IM_RGB},
    {"im-rgb16.ppm", IM_RGB16},
    {"im-rgb10.ppm", IM_RGB16},
    {"im-plain-rgb8.ppm", IM_RGB},
    {"im-g8.pam", IM_GRAY},
    {"im-ga16.pam", IM_GRAY16 | IM_ALPHA},
    {"im-rgb8.pam", IM_RGB},
    {"im-rgba8.pam", IM_RGB | IM_ALPHA},
    {"im-rgba16.pam", IM_RGB16 | IM_ALPHA},
};

// Compares our image with the peers' dumps beside path (.im always, .pil when Pillow
// reads the format); Pillow narrows 16-bit colour to 8 bits.
void ExpectPeersAgree(CImage const& image, std::string const& path)
{
    const std::vector<uint16_t> ours = AsRgba16(image);
    // ImageMagick's dump is compared sample for sample.
    EXPECT_EQ(FirstDifference(ours, ReadRgba16(path + ".im")), -1) << "ImageMagick";
    // For PAM paths only ImageMagick is compared: no .pil dump is read.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pam") == 0)
        return;
    // Only 16-bit RGB is compared narrowed; 16-bit grey uses the exact comparison against Pillow
    // too.
    const bool narrowed = ModeColorModel(image.GetMode()) == IM_RGB16;
    EXPECT_EQ(FirstDifference(ours, ReadRgba16(path + ".pil"), narrowed), -1) << "Pillow";
}

TEST(PnmPeers, ReadsWhatPillowAndImageMagickWrite)
{
    TempFolder folder;
    // The make step writes every kPeerFiles entry into the folder, with the .im and .pil dumps
    // ExpectPeersAgree reads beside them.
    ASSERT_TRUE(RunShell(Peers() + "make '" + folder.path.string() + "'"));
    for (PeerFile const& f : kPeerFiles) {
        SCOPED_TRACE(f.name);
        const std::string path = folder / f.name;
        const ImagePtr image = DecodeOrFail(AsBytes(ReadWhole(path)));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetMode(), f.mode);
        ExpectPeersAgree(*image, path);
    }
}

TEST(PnmPeers, ReadWhatWeWriteWithOurPixels)
{
    TempFolder folder;
    std::string paths;
    std::vector<ImagePtr> images;
    for (WriteCase const& c : kWriteCases) {
        // 37 by 23 differs from the other tests' sizes; PBM cases again get bilevel images so the
        // peers' pixels can match exactly.
        images.push_back(MakeImage(c.mode, c.flavour == PnmWriteOptions::Pbm, 37, 23));
        folder.Write(c.name, EncodeOrFail(*images.back(), c));
        // Each path is single-quoted and space-separated, so one dump run handles every file.
        paths += " '" + folder / c.name + "'";
    }
    // The dump step must leave .im and .pil dumps beside each file written above.
    ASSERT_TRUE(RunShell(Peers() + "dump" + paths));
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(kWriteCases[i].name);
        // images and kWriteCases share index i, as both were filled in table order.
        ExpectPeersAgree(*images[i], folder / kWriteCases[i].name);
    }
}

// ---- the codec table entry ----

TEST(PnmCodec, EntrySniffsDeclaresAndWritesTheFlavourItIsGiven)
{
    tessera::CodecEntry const& entry = tessera::PnmCodec();
    EXPECT_STREQ(entry.name, "Netpbm");
    std::vector<std::string> extensions;
    // The extension list ends at a null pointer.
    for (const char* const* e = entry.extensions; *e; ++e)
        extensions.push_back(*e);
    EXPECT_EQ(extensions, (std::vector<std::string>{".pnm", ".pbm", ".pgm", ".ppm", ".pam"}));
    // sniff is given three bytes here: P, a digit from 1 to 7, and a whitespace byte.
    for (const char* yes : {"P1\n", "P4 ", "P6\t", "P7\n", "P5\r"})
        EXPECT_TRUE(entry.sniff(reinterpret_cast<const unsigned char*>(yes), 3)) << yes;
    // Refused: digits 8 and 0, a non-whitespace third byte, a lowercase p, and "P6" with length 2,
    // too short to hold the third byte.
    for (const char* no : {"P8\n", "P0 ", "P6x", "p6 ", "P6"})
        EXPECT_FALSE(entry.sniff(reinterpret_cast<const unsigned char*>(no), std::strlen(no))) << no;
    EXPECT_TRUE(entry.caps.alpha && entry.caps.bits16 && entry.caps.read && entry.caps.write);
    EXPECT_FALSE(entry.caps.rowDecode || entry.caps.rowEncode || entry.caps.exif || entry.caps.comment);
    EXPECT_EQ(entry.libraryVersion, nullptr);
    for (IMAGE_MODE mode : {IM_GRAY, IM_GRAY16, IM_RGB, IM_RGB16, IM_RGB | IM_ALPHA, IM_GRAY16 | IM_ALPHA})
        EXPECT_TRUE(entry.takes(mode));
    EXPECT_FALSE(entry.takes(IM_INDEXED));

    std::string reason;
    // Both keys and both values must be ones the entry's save options accept.
    EXPECT_TRUE(tessera::CheckSettings(entry.name, entry.saveOptions, entry.saveOptionCount,
                                       {{"flavour", "pbm"}, {"plain", "yes"}}, reason))
        << reason;
    // "gif" is not a flavour value, so CheckSettings must refuse it.
    EXPECT_FALSE(
        tessera::CheckSettings(entry.name, entry.saveOptions, entry.saveOptionCount, {{"flavour", "gif"}}, reason));

    // The flavour the caller sets from the extension decides the magic number.
    const ImagePtr grey = MakeImage(IM_GRAY, true, 6, 2);
    // Empty settings give P5 for this grey image; the flavour setting chooses the rest, and plain
    // with pgm gives P2.
    const struct {
        tessera::SaveSettings settings;
        const char* magic;
    } flavours[] = {{{}, "P5"},
                    {{{"flavour", "pbm"}}, "P4"},
                    {{{"flavour", "pam"}}, "P7"},
                    {{{"flavour", "pgm"}, {"plain", "yes"}}, "P2"}};
    for (auto const& f : flavours) {
        const tessera::SettingValues values(entry.saveOptions, entry.saveOptionCount, f.settings);
        Bytes out;
        tessera::CodecResult result;
        ASSERT_TRUE(entry.encode(*grey, values, nullptr, out, result)) << result.reason;
        EXPECT_EQ(std::string(out.begin(), out.begin() + 2), f.magic);
        ImageHeader header;
        ASSERT_TRUE(entry.readHeader(out.data(), out.size(), header, result)) << result.reason;
        // P4 reports 1 bit per sample and the others 8; the image is bilevel, so every flavour,
        // PBM included, decodes to the same pixels.
        EXPECT_EQ(header.bitsPerSample, f.magic[1] == '4' ? 1 : 8);
        const ImagePtr back(entry.decode(out.data(), out.size(), tessera::DecodeHint(), nullptr, result));
        ASSERT_TRUE(back) << result.reason;
        EXPECT_TRUE(SamePixels(*grey, *back));
    }
}

} // namespace
