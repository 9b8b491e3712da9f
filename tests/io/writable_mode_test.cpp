// The modes each writer takes and the conversion into them: the mode each kind of
// image becomes for each format, checked against the writers themselves (each takes
// what the table says it takes, refuses the rest, and takes every converted image),
// the values of the conversions that are not the specified one, and the refusals.
#include "bmp/BmpIO.h"
#include "gif/GifCodec.h"
#include "image/Alpha.h"
#include "image/PixelLimit.h"
#include "io/IO.h"
#include "io/WritableMode.h"
#include "jpeg/JpegIO.h"
#include "png/PngIO.h"
#include "tests/TestFiles.h"
#include "tiff/TiffIO.h"
#include "webp/WebpIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Format = CWritableMode::Format;
// The order of kFormats matches the six columns of each case's result array (BMP, GIF, JPEG, TIFF,
// PNG, WebP), so one index f picks both the format and its expected mode.
const Format kFormats[] = {ImageFormat::Bmp,  ImageFormat::Gif, ImageFormat::Jpeg,
                           ImageFormat::Tiff, ImageFormat::Png, ImageFormat::Webp};

// Samples are stored interleaved per pixel, so sample k of pixel x sits at x * planes + k. For
// 16-bit planes that index is doubled and read low byte first; with 4 planes, x = 2 and k = 1, at
// = 9 and the value is row[18] | row[19] << 8.
unsigned SampleAt(CImage const& image, int x, int y, int k)
{
    const unsigned char* row = image.StoreRow(y);
    const size_t at = static_cast<size_t>(x) * image.GetPlanes() + k;
    return image.GetBitsPerPlane() == 16 ? static_cast<unsigned>(row[2 * at] | row[2 * at + 1] << 8) : row[at];
}

// This is the inverse of SampleAt. On 16-bit planes it writes the low byte, then the high byte; on
// 8-bit planes only the low byte of v is kept.
void SetSample(CImage& image, int x, int y, int k, unsigned v)
{
    unsigned char* row = image.StoreRow(y);
    const size_t at = static_cast<size_t>(x) * image.GetPlanes() + k;
    if (image.GetBitsPerPlane() == 16) {
        row[2 * at] = static_cast<unsigned char>(v);
        row[2 * at + 1] = static_cast<unsigned char>(v >> 8);
    } else {
        row[at] = static_cast<unsigned char>(v);
    }
}

// Copies Height rows of StoreRowBytes each, starting at row 0's address, so it treats the store as
// one contiguous block. The tests compare these copies to show a source was left unchanged and
// that two conversions gave identical bytes.
std::vector<unsigned char> StoreBytes(CImage const& image)
{
    return std::vector<unsigned char>(image.StoreRow(0), image.StoreRow(0) + image.StoreRowBytes() * image.Height());
}

// Table::None sets no table. Grey gives entries with equal red, green and blue. Colour gives
// entries that are not grey.
enum class Table { None, Colour, Grey };
// With OnePerIndex, each palette index carries a single alpha. With Any, index 0 is forced to
// appear at two different alphas.
enum class IndexAlpha { Any, OnePerIndex };

// An 8 x 4 image of random samples; palette images get a four-entry table and indices
// below four, and with OnePerIndex the alpha of each pixel is a function of its index.
ImagePtr MakeImage(IMAGE_MODE mode, Table table, IndexAlpha indexAlpha, unsigned seed = 1)
{
    ImagePtr image(new CImage(mode, 8, 4, 72.0));
    // The generator has a fixed seed, so the same arguments always build the same image; the
    // default seed is 1.
    std::mt19937 random(seed);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < image->GetPlanes(); ++k)
                SetSample(*image, x, y, k, random() & (image->GetBitsPerPlane() == 16 ? 0xFFFF : 0xFF));
    if (table != Table::None) {
        CLut lut;
        for (unsigned i = 0; i < 4; ++i) {
            // The entries are v = 40, 100, 160 and 220. Grey gives (v, v, v). Colour gives (v, 255
            // - v, 9); for example, index 1 is (100, 155, 9).
            const auto v = static_cast<unsigned char>(40 + 60 * i);
            lut[i] = table == Table::Grey ? LutColor{v, v, v} : LutColor{v, static_cast<unsigned char>(255 - v), 9};
        }
        image->SetLut(lut);
        // In an image with alpha, plane 0 holds the alpha and plane 1 the index; without alpha,
        // plane 0 is the index.
        const int index = image->HasAlpha() ? 1 : 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // Reducing the random sample mod 4 keeps every index inside the four-entry table.
                const unsigned i = SampleAt(*image, x, y, index) % 4;
                SetSample(*image, x, y, index, i);
                // The alpha values are 0, 85, 170 and 255 for indices 0 to 3, which makes alpha a
                // function of the index.
                if (image->HasAlpha() && indexAlpha == IndexAlpha::OnePerIndex)
                    SetSample(*image, x, y, 0, i * 85);
            }
        // Pixels (0,0) and (1,0) both get index 0, but with alphas 0 and 255. No single alpha per
        // index then exists, which is why "palette+alpha mixed" becomes RGBA for PNG while "by
        // index" is written as it is.
        if (image->HasAlpha() && indexAlpha == IndexAlpha::Any) { // index 0 seen at two alphas
            SetSample(*image, 0, 0, 1, 0);
            SetSample(*image, 1, 0, 1, 0);
            SetSample(*image, 0, 0, 0, 0);
            SetSample(*image, 1, 0, 0, 255);
        }
    }
    return image;
}

// The format's writer on the image: true when it writes it.
bool Writes(Format format, CImage& image, TempFolder const& folder, CImageError::IOError& error)
{
    // The error is reset first, so the value seen after the call is the one the writer left.
    error = CImageError::IOERR_NONE;
    std::vector<unsigned char> out;
    switch (format) {
    // BMP, JPEG and TIFF are saved to fixed file names in the temporary folder, each overwriting
    // the last. PNG, WebP and GIF encode into out, which is then discarded.
    case ImageFormat::Bmp: return CBmpIO::Save(CString((folder / "x.bmp").c_str()), image, false, error);
    case ImageFormat::Jpeg: return CJpegIO::Save(CString((folder / "x.jpg").c_str()), image, 90, error, CString());
    case ImageFormat::Tiff: return CTiffIO::Save(CString((folder / "x.tif").c_str()), image, error, CString());
    case ImageFormat::Png: return CPngIO::Encode(image, PngWriteOptions(), nullptr, out, error, nullptr);
    case ImageFormat::Webp: return CWebpIO::Encode(image, WebpWriteOptions(), nullptr, out, error, nullptr);
    case ImageFormat::Gif: return CGifCodec::Encode(image, GifWriteOptions(), nullptr, out, error, nullptr);
    // Unknown has no writer and falls through to return false.
    case ImageFormat::Unknown: break;
    }
    return false;
}

// Mode 0 stands for a null result from ToWritableMode, meaning the writer takes the image
// unchanged.
const IMAGE_MODE kSame = static_cast<IMAGE_MODE>(0); // written as it is
const IMAGE_MODE GA = IM_GRAY | IM_ALPHA, RGBA = IM_RGB | IM_ALPHA, IA = IM_INDEXED | IM_ALPHA;

} // namespace

TEST(WritableMode, EachImageBecomesTheModeItsWriterTakes)
{
    struct Case {
        const char* what;
        IMAGE_MODE mode;
        Table table;
        IndexAlpha indexAlpha;
        bool redBackground;
        // The column order is the same as kFormats.
        IMAGE_MODE result[6]; // BMP, GIF, JPEG, TIFF, PNG, WebP
    };
    const Table N = Table::None, C = Table::Colour, G = Table::Grey;
    const IndexAlpha any = IndexAlpha::Any, one = IndexAlpha::OnePerIndex;
    // clang-format off
    const Case cases[] = {
        //                                                        BMP      GIF    JPEG     TIFF   PNG    WebP
        {"grey",                IM_GRAY, N, any, false,         {kSame,   kSame, kSame,   kSame, kSame, kSame}},
        {"grey+alpha",          GA, N, any, false,              {IM_GRAY, kSame, IM_GRAY, kSame, kSame, kSame}},
        {"grey+alpha over red", GA, N, any, true,               {IM_RGB,  kSame, IM_RGB,  kSame, kSame, kSame}},
        {"palette",             IM_INDEXED, C, any, false,      {kSame,   kSame, IM_RGB,  kSame, kSame, IM_RGB}},
        {"grey palette",        IM_INDEXED, G, any, false,      {kSame,   kSame, IM_GRAY, kSame, kSame, IM_GRAY}},
        {"palette+alpha by index", IA, C, one, false,           {IM_RGB,  kSame, IM_RGB,  kSame, kSame, RGBA}},
        {"palette+alpha mixed", IA, C, any, false,              {IM_RGB,  kSame, IM_RGB,  kSame, RGBA,  RGBA}},
        {"grey palette+alpha",  IA, G, any, false,              {IM_GRAY, kSame, IM_GRAY, kSame, GA,    GA}},
        {"grey palette+alpha over red", IA, G, any, true,       {IM_RGB,  kSame, IM_RGB,  kSame, GA,    GA}},
        {"rgb",                 IM_RGB, N, any, false,          {kSame,   kSame, kSame,   kSame, kSame, kSame}},
        {"rgba",                RGBA, N, any, false,            {IM_RGB,  kSame, IM_RGB,  kSame, kSame, kSame}},
        {"grey16",              IM_GRAY16, N, any, false,       {IM_GRAY, kSame, IM_GRAY, kSame, kSame, IM_GRAY}},
        {"grey16+alpha",        IM_GRAY16 | IM_ALPHA, N, any, false, {IM_GRAY, kSame, IM_GRAY, kSame, kSame, GA}},
        {"grey16+alpha over red", IM_GRAY16 | IM_ALPHA, N, any, true, {IM_RGB, kSame, IM_RGB, kSame, kSame, GA}},
        {"rgb16",               IM_RGB16, N, any, false,        {IM_RGB,  kSame, IM_RGB, kSame, kSame, IM_RGB}},
        {"rgba16",              IM_RGB16 | IM_ALPHA, N, any, false, {IM_RGB, kSame, IM_RGB, kSame, kSame, RGBA}},
        {"hls",                 IM_HLS, N, any, false,          {IM_RGB,  IM_RGB, IM_RGB, IM_RGB, IM_RGB, IM_RGB}},
        {"hsv+alpha",           IM_HSV | IM_ALPHA, N, any, false, {IM_RGB, RGBA,  IM_RGB, RGBA,  RGBA,  RGBA}},
        {"ycc",                 IM_YCC, N, any, false,          {IM_RGB,  IM_RGB, IM_RGB, IM_RGB, IM_RGB, IM_RGB}},
    };
    // clang-format on
    TempFolder folder;
    for (Case const& c : cases) {
        ImagePtr image = MakeImage(c.mode, c.table, c.indexAlpha);
        // This snapshot is taken before any conversion, so the check below can show that
        // ToWritableMode never alters its source.
        const std::vector<unsigned char> before = StoreBytes(*image);
        // The background matters only when alpha is flattened. Grey over white stays grey, but
        // grey over red is no longer grey, so those cases expect IM_RGB.
        const CColor background(c.redBackground ? CN_RED : CN_WHITE);
        for (int f = 0; f < 6; ++f) {
            const Format format = kFormats[f];
            const std::string where = std::string(c.what) + " for " + CWritableMode::FormatName(format);
            // The error starts at a value other than NONE, so the assertion proves that a
            // successful call sets it.
            CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
            std::string reason;
            ImagePtr converted(CWritableMode::ToWritableMode(*image, format, background, error, &reason));
            ASSERT_EQ(error, CImageError::IOERR_NONE) << where << ": " << reason;
            // A null result is mapped to kSame, so the table's kSame entries mean "no conversion".
            EXPECT_EQ(converted ? converted->GetMode() : kSame, c.result[f]) << where;
            ASSERT_EQ(StoreBytes(*image), before) << where << ": the source changed";
            // The table against the writer: it takes the source exactly when the table
            // says so, and it takes the conversion.
            EXPECT_EQ(Writes(format, *image, folder, error), !converted) << where << ", error " << error;
            if (converted) {
                // Every converted image must be accepted by its writer and keep the 8 x 4 size.
                EXPECT_TRUE(Writes(format, *converted, folder, error)) << where << ", error " << error;
                EXPECT_EQ(converted->Width(), 8);
                EXPECT_EQ(converted->Height(), 4);
            }
        }
    }
}

TEST(WritableMode, NarrowsSixteenBitsToNearestAndFlattensBeforeNarrowing)
{
    // 0x0080 / 257 = 0.498 and 0x0081 / 257 = 0.502; 0xFF00 / 257 = 254.0 (its high
    // byte, what the specified conversion keeps, is 255).
    const unsigned wide[] = {0, 0x0080, 0x0081, 0x00FF, 0x8080, 0xFF00, 0xFFFF};
    // Each expected value is wide / 257 rounded to nearest. For example, 0x8080 = 32896 is exactly
    // 128 × 257, and 0x00FF / 257 = 0.99 becomes 1.
    const unsigned narrow[] = {0, 0, 1, 1, 128, 254, 255};
    CImage grey(IM_GRAY16, 7, 1, 72.0);
    for (int x = 0; x < 7; ++x)
        SetSample(grey, x, 0, 0, wide[x]);
    CImageError::IOError error = CImageError::IOERR_NONE;
    // The table gives IM_GRAY for grey16 to JPEG, so this exercises only the narrowing.
    ImagePtr jpeg(CWritableMode::ToWritableMode(grey, ImageFormat::Jpeg, CColor(CN_WHITE), error));
    ASSERT_TRUE(jpeg);
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(SampleAt(*jpeg, x, 0, 0), narrow[x]) << wide[x];

    // RGBA16 for WebP: alpha narrows like the colour. For BMP: composited at 16 bits
    // over the background (8-bit components as c * 257), then narrowed.
    ImagePtr rgba = MakeImage(IM_RGB16 | IM_ALPHA, Table::None, IndexAlpha::Any, 5);
    ImagePtr webp(CWritableMode::ToWritableMode(*rgba, ImageFormat::Webp, CColor(CN_WHITE), error));
    // The background has unequal components, so each channel's compositing is checked against a
    // different value.
    const unsigned char bg[3] = {10, 128, 250};
    ImagePtr bmp(CWritableMode::ToWritableMode(*rgba, ImageFormat::Bmp, CColor(IM_RGB, bg, 3), error));
    ASSERT_TRUE(webp && bmp);
    // The result is v * 255 / 65535 rounded half up, since 32767 is about half of 65535. For v =
    // 128: (32640 + 32767) / 65535 = 0. For v = 129: (32895 + 32767) / 65535 = 1.
    auto narrowed = [](unsigned v) { return (v * 255 + 32767) / 65535; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // In RGBA16 the alpha is plane 0 and the colour occupies planes 1 to 3.
            const unsigned a = SampleAt(*rgba, x, y, 0);
            // The WebP result keeps alpha, so all four planes are narrowed in place, with alpha
            // still first.
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(SampleAt(*webp, x, y, k), narrowed(SampleAt(*rgba, x, y, k)));
            // The BMP result is RGB, so colour plane k + 1 of the source is flattened at 16 bits
            // over bg[k] * 257 (for example 128 → 32896), then narrowed.
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(SampleAt(*bmp, x, y, k),
                          narrowed(CAlpha::FlattenSample(SampleAt(*rgba, x, y, k + 1), a, bg[k] * 257u, 65535)));
        }
}

TEST(WritableMode, PalettesAndOtherModelsConvertAsTheSpecifiedConversionDoes)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    // A grey table becomes grey, by its entries.
    ImagePtr greyPalette = MakeImage(IM_INDEXED, Table::Grey, IndexAlpha::Any);
    // The table sends a grey palette to IM_GRAY for JPEG. Each sample must equal the red of its
    // entry, which is also its green and blue.
    ImagePtr grey(CWritableMode::ToWritableMode(*greyPalette, ImageFormat::Jpeg, CColor(CN_WHITE), error));
    ASSERT_TRUE(grey);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(SampleAt(*grey, x, y, 0), greyPalette->GetLut()[SampleAt(*greyPalette, x, y, 0)].red);

    // Colour tables and HSV with alpha: the bytes of CIO::ConvertImage(IOF_TO_RGB).
    for (ImagePtr const& source : {MakeImage(IM_INDEXED | IM_ALPHA, Table::Colour, IndexAlpha::Any),
                                   MakeImage(IM_HSV | IM_ALPHA, Table::None, IndexAlpha::Any)}) {
        // For WebP both sources become RGBA according to the table. The comparison requires
        // byte-for-byte equality with the specified conversion.
        ImagePtr ours(CWritableMode::ToWritableMode(*source, ImageFormat::Webp, CColor(CN_WHITE), error));
        ImagePtr specified(CIO::ConvertImage(source.get(), IOF_TO_RGB, error));
        ASSERT_TRUE(ours && specified);
        EXPECT_EQ(StoreBytes(*ours), StoreBytes(*specified)) << source->GetMode();
    }
}

TEST(WritableMode, RefusesChannelsMasksAndImagesBeyondThePixelLimit)
{
    // None of these modes can be given to PNG. Each must fail with IOERR_UNSUPPORTED_MODE and a
    // reason that names the format.
    for (IMAGE_MODE mode : {IM_CHANNELS8, IM_MASK | IM_ALPHA, IM_MASK16 | IM_ALPHA}) {
        CImage image(mode, 2, 2, 72.0);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_EQ(CWritableMode::ToWritableMode(image, ImageFormat::Png, CColor(CN_WHITE), error, &reason), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE) << mode;
        EXPECT_NE(reason.find("PNG cannot hold"), std::string::npos) << reason;
    }

    ImagePtr rgba = MakeImage(IM_RGB | IM_ALPHA, Table::None, IndexAlpha::Any);
    {
        // The one format enum also names content that is no format: no writer.
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_FALSE(CWritableMode::Takes(ImageFormat::Unknown, IM_RGB));
        EXPECT_EQ(CWritableMode::ToWritableMode(*rgba, ImageFormat::Unknown, CColor(CN_WHITE), error), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    }
    // The limit is one below the image's 32 pixels. It is set back to 0 straight after the call,
    // before any check can fail.
    CPixelLimit::Set(31); // the image has 32 pixels
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    CImage* refused = CWritableMode::ToWritableMode(*rgba, ImageFormat::Jpeg, CColor(CN_WHITE), error, &reason);
    CPixelLimit::Set(0);
    EXPECT_EQ(refused, nullptr);
    // The pointer is freed here in case a conversion was returned anyway; deleting a null pointer
    // does nothing.
    delete refused;
    // Going past the pixel limit is reported as IOERR_NO_MEMORY, not as an unsupported mode.
    EXPECT_EQ(error, CImageError::IOERR_NO_MEMORY);
    EXPECT_NE(reason.find("pixel limit"), std::string::npos) << reason;
}

TEST(WritableMode, FormatsByExtensionWithoutRegardToCase)
{
    struct Case {
        const char* path;
        bool known;
        Format format;
    };
    const Case cases[] = {
        {"a.bmp", true, ImageFormat::Bmp},   {"dir.x/A.GIF", true, ImageFormat::Gif},
        {"a.jpg", true, ImageFormat::Jpeg},  {"a.JPEG", true, ImageFormat::Jpeg},
        {"a.jpe", true, ImageFormat::Jpeg},  {"a.tif", true, ImageFormat::Tiff},
        {"a.Tiff", true, ImageFormat::Tiff}, {"a.png", true, ImageFormat::Png},
        {"a.webp", true, ImageFormat::Webp}, {"a.png.txt", false, ImageFormat::Bmp},
        {"png", false, ImageFormat::Bmp},    {"a.", false, ImageFormat::Bmp},
    };
    for (Case const& c : cases) {
        // The format is preset to Bmp. For unknown paths only the return value is checked.
        Format format = ImageFormat::Bmp;
        // Only the text after the last dot of the file name counts, ignoring case. So
        // "dir.x/A.GIF" is GIF, "a.png.txt" is unknown, and "png" and "a." have no usable
        // extension.
        EXPECT_EQ(CWritableMode::FormatForExtension(CString(c.path), format), c.known) << c.path;
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.path;
        }
    }
}
