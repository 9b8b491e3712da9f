// CWebpIO on its own: lossless round trips of every mode it writes, lossy alpha,
// metadata chunks, the first frame of an animation at its place on the canvas, and
// refusals (modes, sizes, damaged and truncated files, the pixel limit) with reasons.
#include "webp/WebpIO.h"

#include "WebpTestUtil.h"
#include "image/PixelLimit.h"

#include <gtest/gtest.h>

#include <webp/mux.h>

using namespace webptest;

namespace {

Bytes EncodeOrDie(CImage const& image, WebpWriteOptions const& options, CImageMetadata const* metadata = nullptr)
{
    Bytes out;
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    EXPECT_TRUE(CWebpIO::Encode(image, options, metadata, out, error, &reason)) << reason;
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    return out;
}

ImagePtr DecodeOrDie(Bytes const& file, CImageMetadata* metadata = nullptr)
{
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    ImagePtr image(CWebpIO::Decode(file.data(), file.size(), error, metadata, &reason));
    EXPECT_NE(image, nullptr) << reason;
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    return image;
}

WebpWriteOptions Lossless()
{
    WebpWriteOptions options;
    options.lossless = true;
    return options;
}

// A two-frame animation on a 24 x 16 canvas: frame 1 is the 10 x 6 image given, at
// (4, 2) (offsets are even in WebP), frame 2 covers the canvas.
Bytes TwoFrameAnimation(CImage const& first)
{
    const Bytes one = EncodeOrDie(first, Lossless());
    ImagePtr full = Noise(IM_RGB, 24, 16, 3);
    const Bytes two = EncodeOrDie(*full, Lossless());
    WebPMux* mux = WebPMuxNew();
    WebPMuxFrameInfo frame = {};
    frame.id = WEBP_CHUNK_ANMF;
    frame.duration = 100;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_NO_BLEND;
    frame.bitstream = {one.data(), one.size()};
    frame.x_offset = 4;
    frame.y_offset = 2;
    EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    frame.bitstream = {two.data(), two.size()};
    frame.x_offset = frame.y_offset = 0;
    EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    WebPMuxAnimParams params = {0xFF00FF00u, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, 24, 16), WEBP_MUX_OK);
    WebPData assembled = {nullptr, 0};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

CImageMetadata SomeMetadata()
{
    CImageMetadata metadata;
    metadata.icc = ToBytes(std::string("not a real profile, but bytes to carry ") + std::string(300, 'i'));
    metadata.exif = TinyExif();
    metadata.xmp = XmpPacket();
    return metadata;
}

} // namespace

// Grey is written but read back as RGB, so the table pairs each written mode with the mode Decode
// must report; AsRgba compares the two across modes.
TEST(WebpRoundTrip, LosslessKeepsEverySampleOfEveryMode)
{
    const struct {
        IMAGE_MODE written;
        IMAGE_MODE read;
    } cases[] = {
        {IM_RGB, IM_RGB},
        {IM_RGB | IM_ALPHA, IM_RGB | IM_ALPHA},
        {IM_GRAY, IM_RGB},
        {IM_GRAY | IM_ALPHA, IM_RGB | IM_ALPHA},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        ImagePtr source = Noise(c.written, 37, 23);
        // Both extremes of quality must still be lossless, since the lossless flag stays set for
        // each pass.
        for (int quality : {0, 100}) {
            WebpWriteOptions options = Lossless();
            options.quality = quality;
            ImagePtr back = DecodeOrDie(EncodeOrDie(*source, options));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->GetMode(), c.read);
            ASSERT_EQ(back->Width(), 37);
            ASSERT_EQ(back->Height(), 23);
            // Fully transparent pixels keep their colour too.
            EXPECT_EQ(AsRgba(*back), AsRgba(*source));
        }
    }
}

TEST(WebpRoundTrip, LossyKeepsAlphaExactlyAndColourClose)
{
    // A smooth picture: lossy coding of noise says nothing.
    ImagePtr source(new CImage(IM_RGB | IM_ALPHA, 64, 48, 96.0));
    // Store rows put alpha first, as the split below also reads them: p[0] is alpha, 0 for x < 8
    // and x * 4 otherwise (x = 8 gives 32, x = 63 gives 252); p[1] = x * 4, p[2] = y * 5 up to
    // 235, p[3] = 128 + (x + y) % 64.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            unsigned char* p = source->StoreRow(y) + 4 * x;
            p[0] = static_cast<unsigned char>(x < 8 ? 0 : x * 4);
            p[1] = static_cast<unsigned char>(x * 4);
            p[2] = static_cast<unsigned char>(y * 5);
            p[3] = static_cast<unsigned char>(128 + (x + y) % 64);
        }
    // Default options leave lossless unset, so this pass goes through the lossy coder.
    ImagePtr back = DecodeOrDie(EncodeOrDie(*source, WebpWriteOptions()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetMode(), IM_RGB | IM_ALPHA);
    Bytes alphaIn, alphaOut, colourIn, colourOut;
    const Bytes in = Samples(*source), out = Samples(*back);
    for (size_t i = 0; i < in.size(); ++i) {
        // Colour of visible pixels only: under alpha 0 the encoder may change it.
        const bool visible = in[i - i % 4] != 0;
        if (i % 4 == 0) {
            alphaIn.push_back(in[i]);
            alphaOut.push_back(out[i]);
        } else if (visible) {
            colourIn.push_back(in[i]);
            colourOut.push_back(out[i]);
        }
    }
    // Alpha must match byte for byte, while the visible colour samples need only a PSNR above 35
    // dB.
    EXPECT_EQ(alphaOut, alphaIn);
    EXPECT_GT(Psnr(colourIn, colourOut), 35.0);
}

TEST(WebpRoundTrip, MetadataChunksComeBackAsWritten)
{
    ImagePtr source = Noise(IM_RGB, 16, 8);
    // Both coders must carry the chunks; the same written metadata is checked against each.
    for (bool lossless : {false, true}) {
        WebpWriteOptions options;
        options.lossless = lossless;
        const CImageMetadata written = SomeMetadata();
        CImageMetadata read;
        // A stale comment proves that Decode clears a field the file does not hold, rather than
        // leaving it as it was.
        read.comment = "left over from an earlier file";
        ImagePtr back = DecodeOrDie(EncodeOrDie(*source, options, &written), &read);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(read.icc, written.icc);
        EXPECT_EQ(read.exif, written.exif);
        EXPECT_EQ(read.xmp, written.xmp);
        EXPECT_TRUE(read.comment.empty());
        EXPECT_EQ(read.frameCount, 1);
    }
}

// Six bytes "Exif\0\0" before the TIFF data are written as given; Decode must return only the TIFF
// part.
TEST(WebpRoundTrip, ExifWithJpegPrefixIsReadWithoutIt)
{
    CImageMetadata written;
    written.exif = ToBytes(std::string("Exif\0\0", 6));
    const Bytes tiff = TinyExif();
    written.exif.insert(written.exif.end(), tiff.begin(), tiff.end());
    CImageMetadata read;
    ImagePtr back = DecodeOrDie(EncodeOrDie(*Noise(IM_RGB, 4, 4), Lossless(), &written), &read);
    EXPECT_EQ(read.exif, tiff);
}

TEST(WebpLoad, AnimationGivesItsFirstFrameAtItsPlaceOnTheCanvas)
{
    ImagePtr first = Noise(IM_RGB, 10, 6, 11);
    const Bytes file = TwoFrameAnimation(*first);
    CImageMetadata metadata;
    ImagePtr image = DecodeOrDie(file, &metadata);
    ASSERT_NE(image, nullptr);
    // The count covers both frames even though only the first is decoded.
    EXPECT_EQ(metadata.frameCount, 2);
    EXPECT_EQ(image->GetMode(), IM_RGB | IM_ALPHA);
    ASSERT_EQ(image->Width(), 24);
    ASSERT_EQ(image->Height(), 16);
    // The frame opaque at (4, 2); the rest of the canvas transparent black (the
    // background colour of the ANIM chunk is only a hint, as in libwebp's decoder).
    const Bytes frame = AsRgba(*first), canvas = AsRgba(*image);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // The 10 x 6 frame at (4, 2) covers x from 4 to 13 and y from 2 to 7.
            const bool inside = x >= 4 && x < 14 && y >= 2 && y < 8;
            for (int c = 0; c < 4; ++c) {
                // Frame pixel (x - 4, y - 2) in a 10-wide row: canvas (4, 2) maps to frame index
                // 0, and (13, 7) maps to (5 * 10 + 9) * 4 = 236.
                const int expected = inside ? frame[((y - 2) * 10 + (x - 4)) * 4 + c] : 0;
                ASSERT_EQ(canvas[(y * 24 + x) * 4 + c], expected) << x << "," << y << " channel " << c;
            }
        }
}

TEST(WebpLoad, EveryPrefixOfAFileIsRefusedCleanly)
{
    const CImageMetadata metadata = SomeMetadata();
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"lossy", EncodeOrDie(*Noise(IM_RGB, 20, 12), WebpWriteOptions())},
        {"lossless with alpha and metadata", EncodeOrDie(*Noise(IM_RGB | IM_ALPHA, 20, 12), Lossless(), &metadata)},
        {"animation", TwoFrameAnimation(*Noise(IM_RGB, 10, 6))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole file must decode first, so that each refusal below comes from the cut alone.
        ASSERT_NE(DecodeOrDie(c.file), nullptr);
        // n runs from 0, the empty file, to one byte short of the whole.
        for (size_t n = 0; n < c.file.size(); ++n) {
            // A copy of exactly n bytes, so that ASan sees any read past the end.
            const Bytes prefix(c.file.begin(), c.file.begin() + n);
            // error starts at IOERR_NONE, so the check below proves Decode set it.
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::string reason;
            ImagePtr image(CWebpIO::Decode(prefix.data(), prefix.size(), error, nullptr, &reason));
            ASSERT_EQ(image, nullptr) << n;
            ASSERT_EQ(error, CImageError::IOERR_BAD_FORMAT) << n;
            // rfind with position 0 matches only at the start, so this checks that the reason
            // begins with "WebP: ".
            ASSERT_EQ(reason.rfind("WebP: ", 0), 0u) << n << ": " << reason;
        }
    }
}

TEST(WebpLoad, RefusesWhatIsNotWebpWithAReason)
{
    // A RIFF header of 12 bytes ("RIFF", size, "WEBP") comes first, then the 8-byte chunk header;
    // the 3-byte VP8 frame tag fills bytes 20 to 22, so byte 23 is the first byte of the start
    // code.
    Bytes lossy = EncodeOrDie(*Noise(IM_RGB, 20, 12), WebpWriteOptions());
    Bytes badSignature = lossy;
    badSignature[8] = 'X'; // "WEBP" -> "XEBP"
    Bytes badChunk = lossy;
    badChunk[15] = 'X'; // "VP8 " -> "VP8X" with a VP8 payload
    Bytes badFrame = lossy;
    badFrame[23] ^= 0xFF; // the VP8 start code 9d 01 2a
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"empty", {}, "WebP: the file is empty"},
        {"text", ToBytes("hello, this is not an image file at all"), "WebP: the bitstream is damaged"},
        {"bad RIFF form", badSignature, "WebP: the bitstream is damaged"},
        {"bad chunk", badChunk, "WebP: "},
        {"bad VP8 start code", badFrame, "WebP: the bitstream is damaged"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        ImagePtr image(CWebpIO::Decode(c.file.data(), c.file.size(), error, nullptr, &reason));
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
}

TEST(WebpLoad, RefusesACanvasOverThePixelLimit)
{
    const Bytes still = EncodeOrDie(*Noise(IM_RGB, 40, 30), Lossless());
    const Bytes animation = TwoFrameAnimation(*Noise(IM_RGB, 10, 6)); // 24 x 16 canvas
    // The destructor sets the limit back to 0 when the test leaves its scope, so the limit set
    // here does not reach other tests.
    struct Restore {
        ~Restore() { CPixelLimit::Set(0); }
    } restore;
    // The limit applies to the whole canvas: 40 x 30 = 1200 for the still, and 24 x 16 = 384 for
    // the animation rather than its 10 x 6 first frame.
    for (auto const& [file, pixels] : {std::pair{still, 1200}, std::pair{animation, 384}}) {
        CPixelLimit::Set(pixels);
        EXPECT_NE(DecodeOrDie(file), nullptr);
        // One pixel below the size must refuse the file with this exact sentence.
        CPixelLimit::Set(pixels - 1);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        ImagePtr image(CWebpIO::Decode(file.data(), file.size(), error, nullptr, &reason));
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason, "WebP: the image is larger than the pixel limit allows");
    }
}

// Modes WebP cannot hold, sides of 16384, one past the 16383 that the next test writes, and an
// empty image are each refused by both coders as IOERR_UNSUPPORTED_MODE.
TEST(WebpWrite, RefusesModesAndSizesWebpCannotHold)
{
    // clang-format off
    const struct {
        IMAGE_MODE mode;
        int width;
        int height;
    } cases[] = {
        {IM_INDEXED, 8, 8},
        {IM_RGB16, 8, 8},
        {IM_GRAY16 | IM_ALPHA, 8, 8},
        {IM_HSV, 8, 8},
        {IM_RGB, 16384, 1},
        {IM_GRAY, 1, 16384},
        {IM_RGB, 0, 0},
    };
    // clang-format on
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.width << "x" << c.height);
        CImage image(c.mode, c.width, c.height, 96.0);
        for (bool lossless : {false, true}) {
            WebpWriteOptions options;
            options.lossless = lossless;
            Bytes out;
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::string reason;
            EXPECT_FALSE(CWebpIO::Encode(image, options, nullptr, out, error, &reason));
            EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
            EXPECT_EQ(reason.rfind("WebP: ", 0), 0u) << reason;
        }
    }
}

TEST(WebpWrite, SidesOfExactly16383AreWritten)
{
    CImage image(IM_GRAY, 16383, 2, 96.0);
    ImagePtr back = DecodeOrDie(EncodeOrDie(image, Lossless()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Width(), 16383);
}

// Quality -5 and 250 and method -1 and 9 lie outside the ranges; encoding must still succeed and
// produce a file that decodes.
TEST(WebpWrite, OptionsOutOfRangeAreClamped)
{
    ImagePtr source = Noise(IM_RGB, 16, 16);
    for (auto [quality, method] : {std::pair{-5, -1}, std::pair{250, 9}}) {
        for (bool lossless : {false, true}) {
            WebpWriteOptions options;
            options.lossless = lossless;
            options.quality = quality;
            options.method = method;
            // Nothing beyond a successful decode is checked, so clamping to a particular value is
            // not asserted.
            EXPECT_NE(DecodeOrDie(EncodeOrDie(*source, options)), nullptr);
        }
    }
}

TEST(WebpFiles, SaveThenLoadAndTheirErrors)
{
    TempFolder dir;
    ImagePtr source = Noise(IM_RGB | IM_ALPHA, 9, 7);
    const CImageMetadata written = SomeMetadata();
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    // error starts at IOERR_NOT_FOUND before Save; ASSERT_TRUE stops the test when the file was
    // not written.
    ASSERT_TRUE(CWebpIO::Save(CString(dir / "a.webp"), *source, Lossless(), &written, error, &reason)) << reason;
    CImageMetadata read;
    ImagePtr back(CWebpIO::Load(CString(dir / "a.webp"), error, &read, &reason));
    ASSERT_NE(back, nullptr) << reason;
    EXPECT_EQ(Samples(*back), Samples(*source));
    EXPECT_EQ(read.icc, written.icc);
    // Only a.webp must remain in the folder, so Save leaves no other file beside it.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.webp"});

    EXPECT_EQ(CWebpIO::Load(CString(dir / "missing.webp"), error, nullptr, &reason), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    EXPECT_FALSE(reason.empty());
    // A missing folder may give any error but IOERR_NONE, and the reason must still begin "WebP:
    // ".
    EXPECT_FALSE(CWebpIO::Save(CString(dir / "no/such/folder.webp"), *source, Lossless(), nullptr, error, &reason));
    EXPECT_NE(error, CImageError::IOERR_NONE);
    EXPECT_EQ(reason.rfind("WebP: ", 0), 0u) << reason;
    // A refused image leaves an existing file untouched.
    CImage indexed(IM_INDEXED, 4, 4, 96.0);
    // The indexed image is refused before a.webp is touched; the reload below must still give the
    // source samples, and the folder must still hold a.webp alone.
    EXPECT_FALSE(CWebpIO::Save(CString(dir / "a.webp"), indexed, Lossless(), nullptr, error, &reason));
    back.reset(CWebpIO::Load(CString(dir / "a.webp"), error, nullptr, &reason));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Samples(*back), Samples(*source));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.webp"});
}
