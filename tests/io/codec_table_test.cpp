// The codec table: every entry knows its own files and no other's, its declared
// settings check and default as its writer's structure does, a bad setting is refused
// with its sentence before anything is written, and the JPEG and WebP settings added
// with the table reach their libraries.
#include "io/Codecs.h"
#include "io/ImageFile.h"
#include "io/ImageInfo.h"
#include "io/WritableMode.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using tessera::CodecEntry;
using tessera::SaveSettings;
using Bytes = std::vector<unsigned char>;

// A smooth picture under a little noise, with a soft alpha ramp when asked: something
// lossy coders have to work at, and whose alpha a lossy alpha plane changes.
ImagePtr Picture(IMAGE_MODE mode, int width = 48, int height = 32)
{
    ImagePtr image = NoiseImage(mode, width, height, 5);
    // GetPlanes serves as bytes per pixel below, which holds for the 8-bit modes this file passes.
    const int planes = image->GetPlanes();
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < planes; ++p) {
                unsigned char& v = row[x * planes + p];
                // The ramp (x * 5 + y * 3 + p * 40) % 256 / 2 is at most 127 and the noise's low
                // four bits add at most 15, so no sample passes 142; for x = 10, y = 2, p = 1 the
                // ramp is 96 / 2 = 48.
                v = static_cast<unsigned char>((x * 5 + y * 3 + p * 40) % 256 / 2 + v % 16);
            }
    }
    return image;
}

// An encode through the table; failures are the test's.
Bytes Encoded(CodecEntry const& codec, CImage& image, SaveSettings const& settings = {})
{
    Bytes out;
    ImageFileStatus status;
    // EXPECT rather than ASSERT lets a failed encode return an empty buffer, which the caller's
    // own checks then report.
    EXPECT_TRUE(CImageFile::Encode(codec, image, nullptr, settings, out, status))
        << codec.name << ": " << status.reason;
    return out;
}

// The image in a mode the entry's writer takes.
ImagePtr WritableFor(CodecEntry const& codec, ImagePtr image)
{
    CImageError::IOError error;
    ImagePtr converted(CWritableMode::ToWritableMode(*image, codec, CColor(CN_WHITE), error));
    EXPECT_EQ(error, CImageError::IOERR_NONE) << codec.name;
    // A null conversion falls back to the image as given, so the caller always gets a picture.
    return converted ? std::move(converted) : std::move(image);
}

ImageInfo Described(Bytes const& bytes)
{
    ImageInfo info;
    ImageFileStatus status;
    // Inspect reads the file's headers into ImageInfo; on failure the reason is reported and info
    // is returned as constructed.
    EXPECT_TRUE(CImageInfo::Inspect(bytes.data(), bytes.size(), info, status)) << status.reason;
    return info;
}

// The largest difference of one sample between two images of one mode.
int MaxDifference(CImage const& a, CImage const& b)
{
    // Both images must share size and mode: only a's height and row length are walked.
    int most = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (size_t i = 0; i < a.StoreRowBytes(); ++i)
            most = std::max(most, std::abs(a.StoreRow(y)[i] - b.StoreRow(y)[i]));
    return most;
}

// The alpha plane's largest difference (alpha is the first sample of each pixel).
int MaxAlphaDifference(CImage const& a, CImage const& b)
{
    int most = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            most = std::max(most, std::abs(a.StoreRow(y)[4 * x] - b.StoreRow(y)[4 * x]));
    return most;
}

ImagePtr DecodedBack(Bytes const& file)
{
    ImageFileStatus status;
    ImagePtr image(CImageFile::Decode(file.data(), file.size(), nullptr, status));
    // A failed decode returns null after reporting the reason; callers ASSERT on the result.
    EXPECT_TRUE(image) << status.reason;
    return image;
}

TEST(CodecTable, EachEntryKnowsItsOwnFilesNamesAndExtensionsAndNoOtherFormatsFiles)
{
    for (CodecEntry const* codec : tessera::Codecs()) {
        SCOPED_TRACE(codec->name);
        // The loop below dereferences the sniffer and the extension list, so a missing one stops
        // this entry.
        ASSERT_TRUE(codec->sniff && codec->extensions && codec->extensions[0]);
        EXPECT_EQ(tessera::CodecNamed(codec->name), codec);
        std::string upper = codec->name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Names match whatever their case: the upper-cased name finds the same entry.
        EXPECT_EQ(tessera::CodecNamed(upper), codec);
        for (const char* const* x = codec->extensions; *x; ++x) {
            // *x + 1 skips the leading dot, so ".png" is looked up as "png"; the dotted folder in
            // the path shows the extension comes from the file name alone.
            EXPECT_EQ(tessera::CodecNamed(*x + 1), codec) << *x;
            EXPECT_EQ(tessera::CodecForPath(std::string("/some.dir/picture") + *x), codec) << *x;
        }
        if (codec->format != ImageFormat::Unknown) {
            EXPECT_STREQ(CImageFile::FormatName(codec->format), codec->name);
        }

        ImagePtr image = WritableFor(*codec, Picture(IM_RGB));
        // Every entry must write an RGB picture, in its writable mode, with no settings.
        const Bytes file = Encoded(*codec, *image);
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(tessera::SniffCodec(file.data(), file.size()), codec);
        // Every other entry's sniffer must turn this file down, so no two formats claim the same
        // signature.
        for (CodecEntry const* other : tessera::Codecs()) {
            if (other != codec) {
                EXPECT_FALSE(other->sniff(file.data(), file.size())) << other->name << " takes it";
            }
        }

        ImageFileStatus status;
        ImagePtr back(CImageFile::Decode(file.data(), file.size(), nullptr, status));
        ASSERT_TRUE(back) << status.reason;
        // Decoding reports through status which entry read the file; it must be the one that wrote
        // it.
        EXPECT_EQ(status.codec, codec);
        EXPECT_EQ(back->Width(), image->Width());
        EXPECT_EQ(back->Height(), image->Height());
    }
    EXPECT_EQ(tessera::CodecNamed("jpe"), tessera::CodecNamed("JPEG")); // an alias, not offered in messages
    EXPECT_EQ(tessera::CodecForPath("PICTURE.JPE"), tessera::CodecNamed("jpeg"));
    EXPECT_EQ(tessera::CodecNamed("heic"), nullptr);
    EXPECT_EQ(tessera::CodecNamed(""), nullptr);
    // The dot sits in the folder name and the file name has none, so no entry answers.
    EXPECT_EQ(tessera::CodecForPath("folder.png/picture"), nullptr);
    EXPECT_EQ(tessera::SniffCodec(nullptr, 0), nullptr);
    // The writable list is compared as one string, so its order and separators count too.
    EXPECT_STREQ(CImageFile::WritableExtensions(),
                 ".bmp, .gif, .jpg, .jpeg, .png, .pnm, .pbm, .pgm, .ppm, .pam, .tif, .tiff, .webp");
}

// The declarations are the one source of the defaults: each default passes its own
// check, and an encode through the table without settings gives the bytes of the
// writer's structure left as it is (JPEG: the declared quality is the tool's 75, the
// structure keeps 90 for its own callers).
TEST(CodecTable, DeclaredDefaultsCheckAndMatchTheWritersOwnDefaults)
{
    for (CodecEntry const* codec : tessera::Codecs()) {
        SCOPED_TRACE(codec->name);
        SaveSettings defaults;
        for (size_t i = 0; i < codec->saveOptionCount; ++i) {
            tessera::OptionDecl const& decl = codec->saveOptions[i];
            // Setting names are lower-case letters and underscores only.
            for (const char* c = decl.name; *c; ++c)
                EXPECT_TRUE(std::islower(static_cast<unsigned char>(*c)) || *c == '_') << decl.name;
            EXPECT_TRUE(decl.help && *decl.help) << decl.name;
            ASSERT_TRUE(decl.defaultValue) << decl.name;
            // Each declared default goes into one settings map, which must then pass the same
            // check as settings a user gives.
            defaults[decl.name] = decl.defaultValue;
        }
        std::string reason;
        EXPECT_TRUE(tessera::CheckSettings(codec->name, codec->saveOptions, codec->saveOptionCount, defaults, reason))
            << reason;
        // Entries without an ImageFormat have no format-based encoder to compare against, so only
        // their check runs.
        if (codec->format == ImageFormat::Unknown)
            continue;
        ImagePtr image = WritableFor(*codec, Picture(IM_RGB | IM_ALPHA));
        const Bytes table = Encoded(*codec, *image, defaults);
        // Passing the declared defaults explicitly and passing nothing must give the same bytes.
        EXPECT_EQ(Encoded(*codec, *image), table) << "defaults given and not given differ";
        Bytes legacy;
        ImageFileStatus status;
        ASSERT_TRUE(CImageFile::Encode(codec->format, *image, nullptr, legacy, status)) << status.reason;
        if (codec->format == ImageFormat::Jpeg) {
            // The format-based JPEG encode keeps quality 90, so it is compared with an explicit
            // quality 90 instead of the table's default.
            EXPECT_EQ(legacy, Encoded(*codec, *image, {{"quality", "90"}}));
        } else {
            EXPECT_EQ(legacy, table);
        }
    }
}

TEST(CodecTable, BadSettingsAreRefusedWithTheirSentenceBeforeAnythingIsWritten)
{
    const struct {
        const char* format;
        SaveSettings settings;
        const char* reason;
    } kCases[] = {
        {"PNG", {{"quality", "80"}}, "PNG has no setting 'quality'"},
        {"BMP", {{"rle", "maybe"}}, "rle: 'maybe' is not yes or no"},
        {"JPEG", {{"quality", "300"}}, "quality: '300' is not a whole number from 1 to 100"},
        {"JPEG", {{"quality", "8.5"}}, "quality: '8.5' is not a whole number from 1 to 100"},
        {"JPEG", {{"subsampling", "4:1:1"}}, "subsampling: '4:1:1' is not one of 4:2:0, 4:2:2, 4:4:4"},
        {"PNG", {{"compression", "-2"}}, "compression: '-2' is not a whole number from -1 to 9"},
        {"TIFF", {{"compression", "jpeg"}}, "compression: 'jpeg' is not one of none, lzw, deflate"},
        {"WebP", {{"near_lossless", "101"}}, "near_lossless: '101' is not a whole number from 0 to 100"},
        {"WebP", {{"effort", "7"}}, "effort: '7' is not a whole number from 0 to 6"},
        {"GIF", {{"max_colors", "1"}}, "max_colors: '1' is not a whole number from 2 to 256"},
    };
    TempFolder dir;
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.reason);
        // Format names are looked up whatever their case, so "WebP" and "PNG" find their entries.
        CodecEntry const* codec = tessera::CodecNamed(c.format);
        ASSERT_TRUE(codec);
        ImagePtr image = WritableFor(*codec, Picture(IM_RGB));
        // The buffer starts non-empty so the test sees the refusal clear it.
        Bytes out{1, 2, 3};
        ImageFileStatus status;
        EXPECT_FALSE(CImageFile::Encode(*codec, *image, nullptr, c.settings, out, status));
        EXPECT_EQ(status.kind, ImageFileStatus::BadSetting);
        // A bad setting is reported as the BadSetting kind with the unsupported-mode error code.
        EXPECT_EQ(status.code, CImageError::IOERR_UNSUPPORTED_MODE);
        EXPECT_EQ(status.reason, c.reason);
        EXPECT_TRUE(out.empty());

        const std::string path = dir / (std::string("out") + codec->extensions[0]);
        // Saving to a path must fail the same way and leave no file behind.
        EXPECT_FALSE(CImageFile::Save(CString(path.c_str()), *image, nullptr, c.settings, status));
        EXPECT_EQ(status.kind, ImageFileStatus::BadSetting);
        EXPECT_EQ(status.reason, c.reason);
        EXPECT_EQ(status.codec, codec);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// Each setting reaches its writer: the file's own headers say so.
TEST(CodecTable, SettingsShowInTheWrittenFile)
{
    const struct {
        const char* format;
        IMAGE_MODE mode;
        SaveSettings settings;
        const char* compression;
        const char* subsampling;
        bool progressive;
    } kCases[] = {
        {"JPEG", IM_RGB, {}, "JPEG baseline", "4:2:0", false},
        {"JPEG", IM_RGB, {{"subsampling", "4:4:4"}}, "JPEG baseline", "4:4:4", false},
        {"JPEG", IM_RGB, {{"subsampling", "4:2:2"}, {"optimize", "yes"}}, "JPEG baseline", "4:2:2", false},
        {"JPEG", IM_RGB, {{"progressive", "yes"}, {"subsampling", "4:4:4"}}, "JPEG progressive", "4:4:4", true},
        {"JPEG", IM_GRAY, {{"subsampling", "4:4:4"}}, "JPEG baseline", "", false},
        {"TIFF", IM_RGB, {{"compression", "lzw"}}, "LZW", "", false},
        {"TIFF", IM_RGB, {{"compression", "none"}}, "none", "", false},
        {"WebP", IM_RGB, {{"lossless", "yes"}}, "VP8L", "", false},
        {"WebP", IM_RGB, {}, "VP8", "", false},
    };
    for (auto const& c : kCases) {
        CodecEntry const* codec = tessera::CodecNamed(c.format);
        ASSERT_TRUE(codec);
        // The image goes to the encoder without WritableFor, in the case's own mode.
        ImagePtr image = Picture(c.mode);
        const ImageInfo info = Described(Encoded(*codec, *image, c.settings));
        SCOPED_TRACE(std::string(c.format) + " " + c.compression + " " + c.subsampling);
        // ImageInfo reads these back from the written headers: gray JPEG reports no subsampling,
        // and WebP with no settings shows VP8, against VP8L for lossless.
        EXPECT_EQ(info.compression, c.compression);
        EXPECT_EQ(info.subsampling, c.subsampling);
        EXPECT_EQ(info.progressive, c.progressive);
    }
}

TEST(CodecTable, JpegOptimizedTablesMakeASmallerFileOfTheSamePixels)
{
    CodecEntry const& jpeg = *tessera::CodecNamed("jpeg");
    ImagePtr image = Picture(IM_RGB, 96, 64);
    const Bytes plain = Encoded(jpeg, *image), optimized = Encoded(jpeg, *image, {{"optimize", "yes"}});
    // The optimized file must be smaller yet decode to byte-identical rows.
    EXPECT_LT(optimized.size(), plain.size());
    ImageFileStatus status;
    // One status serves both decodes; the ASSERT_TRUE below catches either failing.
    ImagePtr a(CImageFile::Decode(plain.data(), plain.size(), nullptr, status));
    ImagePtr b(CImageFile::Decode(optimized.data(), optimized.size(), nullptr, status));
    ASSERT_TRUE(a && b);
    for (int y = 0; y < a->Height(); ++y)
        ASSERT_EQ(std::memcmp(a->StoreRow(y), b->StoreRow(y), a->StoreRowBytes()), 0) << "row " << y;
}

TEST(CodecTable, TiffPredictorAndGifColourCountReachTheirWriters)
{
    ImagePtr image = Picture(IM_RGB);
    CodecEntry const& tiff = *tessera::CodecNamed("tiff");
    const Bytes predicted = Encoded(tiff, *image, {{"compression", "lzw"}});
    const Bytes plain = Encoded(tiff, *image, {{"compression", "lzw"}, {"predictor", "no"}});
    // Turning the predictor off changes the LZW bytes, yet both files must decode to the exact
    // source.
    EXPECT_NE(predicted, plain);
    for (Bytes const* file : {&predicted, &plain}) {
        ImagePtr back = DecodedBack(*file);
        ASSERT_TRUE(back);
        EXPECT_EQ(MaxDifference(*back, *image), 0);
    }

    CodecEntry const& gif = *tessera::CodecNamed("gif");
    const ImageInfo few = Described(Encoded(gif, *image, {{"max_colors", "4"}, {"dither", "no"}}));
    // With max_colors 4 the written palette holds between 2 and 4 entries.
    EXPECT_GE(few.paletteSize, 2);
    EXPECT_LE(few.paletteSize, 4);
    // Turning dither off must change the output from the default.
    EXPECT_NE(Encoded(gif, *image, {{"dither", "no"}}), Encoded(gif, *image));
}

TEST(CodecTable, WebpNearLosslessEffortAndAlphaQualityChangeTheOutput)
{
    CodecEntry const& webp = *tessera::CodecNamed("webp");
    ImagePtr image = Picture(IM_RGB | IM_ALPHA, 64, 48);

    // near_lossless 100 is off: every sample back; lower lets pixels move a little.
    const Bytes exact = Encoded(webp, *image, {{"lossless", "yes"}});
    const Bytes near = Encoded(webp, *image, {{"lossless", "yes"}, {"near_lossless", "20"}});
    // near_lossless 20 must change the file and move at least one sample, while plain lossless
    // gives every sample back.
    EXPECT_NE(near, exact);
    ImagePtr exactBack = DecodedBack(exact), nearBack = DecodedBack(near);
    ASSERT_TRUE(exactBack && nearBack);
    EXPECT_EQ(MaxDifference(*exactBack, *image), 0);
    EXPECT_GT(MaxDifference(*nearBack, *image), 0);

    // effort is libwebp's method: another search, another file.
    EXPECT_NE(Encoded(webp, *image, {{"effort", "0"}}), Encoded(webp, *image, {{"effort", "6"}}));

    // Lossy colour keeps a lossless alpha plane by default; alpha_quality makes it lossy.
    ImagePtr fullAlpha = DecodedBack(Encoded(webp, *image));
    // alpha_quality 0 must change at least one alpha sample, while the default lossy encode keeps
    // alpha exact.
    ImagePtr lowAlpha = DecodedBack(Encoded(webp, *image, {{"alpha_quality", "0"}}));
    ASSERT_TRUE(fullAlpha && lowAlpha);
    EXPECT_EQ(MaxAlphaDifference(*fullAlpha, *image), 0);
    EXPECT_GT(MaxAlphaDifference(*lowAlpha, *image), 0);
}

TEST(CodecTable, BmpRunLengthSettingStreamsAnRle8File)
{
    // Looked up by its upper-case name, which finds the same entry as "bmp".
    CodecEntry const& bmp = *tessera::CodecNamed("BMP");
    CImage image(IM_INDEXED, 40, 20, 72.0);
    CLut lut;
    for (int i = 0; i < 4; ++i)
        lut[static_cast<unsigned>(i)] =
            LutColor{static_cast<unsigned char>(i * 60), 0, static_cast<unsigned char>(255 - i * 60)};
    image.SetLut(lut);
    // Each row holds one index, y % 4, repeated 40 times, so every row is a single run for RLE8.
    for (int y = 0; y < image.Height(); ++y)
        std::memset(image.StoreRow(y), y % 4, image.StoreRowBytes());
    TempFolder dir;
    ImageFileStatus status;
    const std::string path = dir / "runs.bmp";
    ASSERT_TRUE(CImageFile::Save(CString(path.c_str()), image, nullptr, {{"rle", "yes"}}, status)) << status.reason;
    const std::string written = ReadWhole(path);
    const Bytes file(written.begin(), written.end());
    EXPECT_EQ(Described(file).compression, "RLE8");
    // Save writes the file through a stream, and its bytes must equal the in-memory encode with
    // the same setting.
    EXPECT_EQ(file, Encoded(bmp, image, {{"rle", "yes"}})); // streamed and in memory alike
    // Without rle the header reports no compression.
    EXPECT_EQ(Described(Encoded(bmp, image)).compression, "none");
}

} // namespace
