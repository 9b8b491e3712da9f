// Shrink on load: CImageFile with ImageLoadOptions::minWidth/minHeight decodes a JPEG
// through libjpeg's DCT scaling and a WebP through libwebp's scaling, at the smallest
// of 1/2, 1/4 and 1/8 that is still at least the upright size asked for. The tests
// check the factors chosen, the sizes and orientation, and that a reduction after a
// reduced decode looks like the same reduction after a full decode (PSNR). Then the
// streaming path: CJpegRows hands out the rows CJpegIO::Decode would give, and
// CStripResize over a row source gives CResize's bytes.
#include "exif/Exif.h"
#include "image/LoadReduction.h"
#include "io/ImageFile.h"
#include "jpeg/JpegRows.h"
#include "tests/TestFiles.h"
#include "transform/Resize.h"
#include "transform/Scale.h"
#include "transform/StripResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::string const& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// A photo-like picture (ImageMagick's plasma fractal, softened), encoded as asked.
std::vector<unsigned char> Photo(TempFolder const& dir, int seed, int width, int height, std::string const& ext)
{
    const std::string file = (dir.path / ("photo-" + std::to_string(seed) + ext)).string();
    const std::string command = "convert -seed " + std::to_string(seed) + " -size " + std::to_string(width) + "x" +
                                std::to_string(height) + " plasma:fractal -blur 0x1 -quality 90 '" + file +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return Bytes(ReadWhole(file));
}

// A smooth RGB test card (so that JPEG keeps it well) with a block of text-free
// structure: gradients in both directions.
ImagePtr Card(int width, int height)
{
    ImagePtr image(new CImage(IM_RGB, width, height, 300.0));
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
            row[3 * x + 2] = 128;
        }
    }
    return image;
}

std::vector<unsigned char> Encode(ImageFormat format, CImage& image, CImageMetadata const* metadata = nullptr)
{
    std::vector<unsigned char> out;
    ImageFileStatus status;
    EXPECT_TRUE(CImageFile::Encode(format, image, metadata, out, status)) << status.reason;
    return out;
}

ImagePtr Load(std::vector<unsigned char> const& bytes, int minWidth, int minHeight, CImageMetadata* metadata = nullptr,
              bool autoOrient = false)
{
    ImageLoadOptions options;
    options.minWidth = minWidth;
    options.minHeight = minHeight;
    options.autoOrient = autoOrient;
    ImageFileStatus status;
    ImagePtr image(CImageFile::Decode(bytes.data(), bytes.size(), metadata, status, options));
    EXPECT_TRUE(image) << status.reason;
    return image;
}

// The source pixels a tile needs, edges repeated beyond the image.
void FetchClamped(CImage& image, CRect const& src, CPixMap& map)
{
    const int pixelBytes = image.GetPlanes() * image.GetBitsPerPlane() / 8;
    for (int r = 0; r < map.height; ++r) {
        const int sy = std::clamp(src.top + r, 0, image.Height() - 1);
        const unsigned char* from = image.StoreRow(sy);
        unsigned char* to = map.plane[0].data + static_cast<long>(r) * map.plane[0].rowStride;
        for (int c = 0; c < map.width; ++c) {
            const int sx = std::clamp(src.left + c, 0, image.Width() - 1);
            std::memcpy(to + c * pixelBytes, from + sx * pixelBytes, pixelBytes);
        }
    }
}

// The exact reducer of the tool: CScale, tile by tile, edges repeated.
ImagePtr Reduce(CImage& image, int width, int height)
{
    const IMAGE_MODE mode = image.GetMode();
    ImagePtr result(new CImage(mode, width, height, image.GetDpi()));
    CScale scale(CSize(width, height), CSize(image.Width(), image.Height()), true);
    CPixMap out(mode, 256, 256, true);
    for (int y = 0; y < height; y += 256)
        for (int x = 0; x < width; x += 256) {
            const CRect tile(x, y, std::min(x + 256, width), std::min(y + 256, height));
            CRect src;
            scale.GetSrcRect(tile, src);
            CPixMap in(mode, src.Width(), src.Height(), true);
            FetchClamped(image, src, in);
            out.width = tile.Width();
            out.height = tile.Height();
            if (!scale.Transform(out, in))
                return nullptr;
            result->SetBuf(x, y, out, MM_CLIP, 1);
        }
    return result;
}

double Psnr(CImage& a, CImage& b)
{
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const unsigned char* p = a.StoreRow(y);
        const unsigned char* q = b.StoreRow(y);
        for (size_t i = 0; i < a.StoreRowBytes(); ++i, ++count) {
            const double d = static_cast<double>(p[i]) - q[i];
            sum += d * d;
        }
    }
    const double mse = sum / static_cast<double>(count);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST(ShrinkOnLoad, ChoosesTheLargestReductionThatKeepsTheMinimum)
{
    struct Case {
        int width, height, minWidth, minHeight, factor;
    };
    const Case cases[] = {
        {1600, 1200, 0, 0, 1},     // nothing asked: full size
        {1600, 1200, 512, 512, 2}, // 800 x 600
        {1600, 1200, 400, 300, 4}, // exactly 1/4
        {1600, 1200, 401, 0, 2},   // one pixel more than 1/4 gives
        {1600, 1200, 200, 150, 8}, // exactly 1/8
        {1600, 1200, 1, 1, 8},     // never below 1/8
        {1600, 1200, 0, 151, 4},   // a free width
        {1601, 1201, 201, 151, 8}, // odd sides round up: 201 x 151
        {1600, 1200, 1601, 0, 1},  // more than the image: full size
        {7, 5, 1, 1, 8},           // 1 x 1
        {6000, 4000, 3000, 0, 2},  // the 1500 px thumbnail asks for 2 x 1500
        {6000, 4000, 320, 320, 8}, // the 160 px thumbnail
    };
    for (Case const& c : cases)
        EXPECT_EQ(load_reduction::Choose(c.width, c.height, c.minWidth, c.minHeight), c.factor)
            << c.width << "x" << c.height << " at least " << c.minWidth << "x" << c.minHeight;
}

// The sizes are ceil(W/n) x ceil(H/n) for JPEG and WebP alike, the dpi divided by n;
// formats without a reduced decode come whole.
TEST(ShrinkOnLoad, JpegAndWebpComeAtTheChosenSizeOtherFormatsWhole)
{
    ImagePtr card = Card(203, 101);
    CImageMetadata tags;
    tags.comment = "kept";
    const std::vector<unsigned char> jpeg = Encode(ImageFormat::Jpeg, *card, &tags);
    const std::vector<unsigned char> webp = Encode(ImageFormat::Webp, *card);
    const std::vector<unsigned char> png = Encode(ImageFormat::Png, *card);
    struct Case {
        int minWidth, minHeight, factor;
    };
    const Case cases[] = {{0, 0, 1}, {102, 0, 2}, {101, 51, 2}, {51, 26, 4}, {26, 13, 8}, {1, 1, 8}};
    for (Case const& c : cases) {
        for (auto const* bytes : {&jpeg, &webp}) {
            SCOPED_TRACE(std::string(bytes == &jpeg ? "JPEG" : "WebP") + " at least " + std::to_string(c.minWidth) +
                         "x" + std::to_string(c.minHeight));
            CImageMetadata metadata;
            ImagePtr image = Load(*bytes, c.minWidth, c.minHeight, &metadata);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->Width(), (203 + c.factor - 1) / c.factor);
            EXPECT_EQ(image->Height(), (101 + c.factor - 1) / c.factor);
            const double fullDpi = bytes == &jpeg ? 300.0 : 96.0;
            EXPECT_NEAR(image->GetDpi(), fullDpi / c.factor, 0.01) << "the dpi follows the reduction";
            if (bytes == &jpeg) {
                EXPECT_EQ(metadata.comment, "kept");
            }
        }
        ImagePtr whole = Load(png, c.minWidth, c.minHeight);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->Width(), 203);
    }
}

// The minimum is for the upright picture: a portrait stored sideways (EXIF 6, 5 to 8
// alike) swaps the sides before the choice.
TEST(ShrinkOnLoad, MinimumIsForTheUprightPicture)
{
    ImagePtr card = Card(800, 500); // stored landscape
    struct Case {
        int orientation;
        int width, height; // the upright size of a reduced decode, turned upright
    };
    // At least 200 x 400 upright: a sideways picture is 500 x 800 upright, so 1/2
    // (250 x 400) will do; an upright 800 x 500 one needs 400 rows, so 1/1.
    const Case cases[] = {{1, 800, 500}, {3, 800, 500}, {6, 250, 400}, {8, 250, 400}, {5, 250, 400}};
    for (Case const& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        CImageMetadata tags;
        ASSERT_TRUE(CExif::SetOrientation(tags.exif, c.orientation));
        for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Webp}) {
            const std::vector<unsigned char> bytes = Encode(format, *card, &tags);
            CImageMetadata metadata;
            ImagePtr image = Load(bytes, 200, 400, &metadata, true);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->Width(), c.width) << CImageFile::FormatName(format);
            EXPECT_EQ(image->Height(), c.height) << CImageFile::FormatName(format);
            EXPECT_EQ(CExif::Orientation(metadata.exif), 1);
        }
    }
}

// A reduced decode followed by the exact reducer against a full decode followed by the
// same reducer, over photo-like JPEGs and WebPs reduced 2x to 16x: the mean PSNR stays
// above 40 dB (the figure is printed).
TEST(ShrinkOnLoad, ReductionAfterAReducedDecodeMatchesTheFullPath)
{
    TempFolder dir;
    struct Source {
        int seed, width, height;
    };
    const Source sources[] = {{7, 1600, 1200}, {11, 1001, 667}, {13, 640, 960}};
    // 2x asks for the whole image (no reduced decode); the others for 1/2 to 1/8.
    const double reductions[] = {2, 4, 5.5, 8, 11, 16};
    for (const char* ext : {".jpg", ".webp"}) {
        double sum = 0, worst = 99;
        int count = 0;
        std::string worstCase;
        for (Source const& s : sources) {
            const std::vector<unsigned char> bytes = Photo(dir, s.seed, s.width, s.height, ext);
            ASSERT_FALSE(bytes.empty()) << "ImageMagick made no " << ext;
            ImagePtr full = Load(bytes, 0, 0);
            ASSERT_TRUE(full);
            for (double r : reductions) {
                const int width = std::max(1, static_cast<int>(std::lround(s.width / r)));
                const int height = std::max(1, static_cast<int>(std::lround(s.height / r)));
                ImagePtr reduced = Load(bytes, 2 * width, 2 * height);
                ASSERT_TRUE(reduced);
                ASSERT_GE(reduced->Width(), std::min(2 * width, s.width));
                ASSERT_GE(reduced->Height(), std::min(2 * height, s.height));
                ImagePtr fast = Reduce(*reduced, width, height);
                ImagePtr exact = Reduce(*full, width, height);
                ASSERT_TRUE(fast && exact);
                if (reduced->Width() == full->Width()) {
                    EXPECT_EQ(Psnr(*fast, *exact), 99.0) << "a full-size decode is the full path";
                    continue;
                }
                const double psnr = Psnr(*fast, *exact);
                sum += psnr;
                ++count;
                if (psnr < worst) {
                    worst = psnr;
                    worstCase = std::to_string(s.width) + "x" + std::to_string(s.height) + " to " +
                                std::to_string(width) + "x" + std::to_string(height);
                }
            }
        }
        const double mean = sum / count;
        std::printf("shrink on load, %s: mean PSNR %.2f dB over %d reduced decodes (lowest %.2f dB, %s)\n", ext, mean,
                    count, worst, worstCase.c_str());
        EXPECT_GT(mean, 40.0) << ext;
    }
}

namespace {

// A row reader over an image, handing rows out in the chunk sizes it is asked for.
CStripResize::RowReader RowsOf(CImage const& image, int& next)
{
    return [&image, &next](unsigned char* const* rows, int count) {
        if (count < 1 || next + count > image.Height())
            return false;
        for (int r = 0; r < count; ++r, ++next)
            std::memcpy(rows[r], image.StoreRow(next), image.StoreRowBytes());
        return true;
    };
}

} // namespace

// The streaming reduction gives CResize's bytes: reductions, enlargements, 1-pixel
// results, grey, colour and 16-bit samples, on 1 and 3 threads.
TEST(StripResize, GivesCResizesBytes)
{
    struct Case {
        IMAGE_MODE mode;
        int srcWidth, srcHeight, width, height;
        bool smooth;
    };
    const Case cases[] = {
        {IM_RGB, 1001, 667, 160, 107, true},  {IM_RGB, 1001, 667, 500, 333, true},
        {IM_GRAY, 777, 1203, 301, 517, true}, {IM_RGB, 301, 203, 1, 1, true},
        {IM_RGB, 97, 61, 333, 257, true},     {IM_RGB16, 403, 299, 101, 263, true},
        {IM_RGB, 640, 999, 77, 600, false},   {IM_RGB | IM_ALPHA, 300, 520, 99, 260, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + " to " + std::to_string(c.width) +
                     "x" + std::to_string(c.height));
        ImagePtr source = NoiseImage(c.mode, c.srcWidth, c.srcHeight, static_cast<unsigned>(c.srcWidth));
        CResize::Options options;
        options.smooth = c.smooth;
        options.threads = 1;
        CImageError::IOError error;
        ImagePtr whole(CResize::Resize(*source, c.width, c.height, options, error));
        ASSERT_TRUE(whole);
        for (unsigned threads : {1u, 3u}) {
            options.threads = threads;
            int next = 0;
            ImagePtr streamed(CStripResize::Resize(c.srcWidth, c.srcHeight, c.mode, 72.0, RowsOf(*source, next),
                                                   c.width, c.height, options, error));
            ASSERT_TRUE(streamed) << error;
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(std::memcmp(streamed->StoreRow(y), whole->StoreRow(y), whole->StoreRowBytes()), 0)
                    << "row " << y << ", " << threads << " threads";
        }
    }
    // Smoothing with alpha is CResize's premultiplied path: refused here.
    ImagePtr alpha = NoiseImage(IM_RGB | IM_ALPHA, 10, 10, 1);
    int next = 0;
    CImageError::IOError error;
    EXPECT_FALSE(
        CStripResize::Resize(10, 10, IM_RGB | IM_ALPHA, 72.0, RowsOf(*alpha, next), 5, 5, CResize::Options(), error));
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
}

// CJpegRows gives the rows, size, dpi and metadata of CJpegIO::Decode with the same
// options, whatever the chunks it is read in; a JPEG through CJpegRows and
// CStripResize is the decode followed by CResize.
TEST(StripResize, JpegRowsAreTheDecodedImage)
{
    ImagePtr card = NoiseImage(IM_RGB, 931, 517, 5);
    CImageMetadata tags;
    tags.comment = "rows";
    ASSERT_TRUE(CExif::SetOrientation(tags.exif, 6));
    std::vector<unsigned char> bytes;
    CImageError::IOError error;
    std::string reason;
    ASSERT_TRUE(CJpegIO::Encode(*card, JpegWriteOptions(), &tags, bytes, error, &reason));
    for (int minSide : {0, 150, 300}) {
        SCOPED_TRACE("at least " + std::to_string(minSide));
        JpegReadOptions options;
        options.minWidth = options.minHeight = minSide;
        CImageMetadata expectedTags, gotTags;
        ImagePtr decoded(CJpegIO::Decode(bytes.data(), bytes.size(), options, error, &expectedTags, &reason));
        ASSERT_TRUE(decoded) << reason;
        CJpegRows rows;
        ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), options, error, &gotTags, &reason)) << reason;
        ASSERT_EQ(rows.Width(), decoded->Width());
        ASSERT_EQ(rows.Height(), decoded->Height());
        EXPECT_EQ(rows.Mode(), decoded->GetMode());
        EXPECT_EQ(rows.Dpi(), decoded->GetDpi());
        EXPECT_EQ(gotTags.exif, expectedTags.exif);
        EXPECT_EQ(gotTags.comment, "rows");
        std::vector<unsigned char> row(decoded->StoreRowBytes() * 7);
        for (int y = 0, chunk = 1; y < rows.Height(); y += chunk, chunk = chunk % 7 + 1) {
            chunk = std::min(chunk, rows.Height() - y);
            unsigned char* pointers[7];
            for (int r = 0; r < chunk; ++r)
                pointers[r] = row.data() + r * decoded->StoreRowBytes();
            ASSERT_TRUE(rows.Read(pointers, chunk, error, &reason)) << reason;
            for (int r = 0; r < chunk; ++r)
                ASSERT_EQ(std::memcmp(pointers[r], decoded->StoreRow(y + r), decoded->StoreRowBytes()), 0)
                    << "row " << y + r;
        }
        EXPECT_FALSE(rows.Read(nullptr, 1, error, &reason)) << "no rows beyond the image";
    }

    // The whole streaming path against decode + CResize.
    JpegReadOptions options;
    options.minWidth = 400;
    CJpegRows rows;
    ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), options, error, nullptr, &reason));
    auto read = [&](unsigned char* const* out, int count) { return rows.Read(out, count, error, &reason); };
    ImagePtr streamed(CStripResize::Resize(rows.Width(), rows.Height(), rows.Mode(), rows.Dpi(), read, 201, 111,
                                           CResize::Options(), error));
    ASSERT_TRUE(streamed) << reason;
    ImagePtr decoded(CJpegIO::Decode(bytes.data(), bytes.size(), options, error, nullptr, &reason));
    ASSERT_TRUE(decoded);
    ImagePtr whole(CResize::Resize(*decoded, 201, 111, CResize::Options(), error));
    ASSERT_TRUE(whole);
    for (int y = 0; y < 111; ++y)
        ASSERT_EQ(std::memcmp(streamed->StoreRow(y), whole->StoreRow(y), whole->StoreRowBytes()), 0) << "row " << y;
}

// A file cut short opens (its header is whole) and then fails on a read, cleanly; a
// file cut inside its header does not open. Every prefix is tried in coarse steps.
TEST(StripResize, TruncatedJpegEndsTheRowsWithAnError)
{
    ImagePtr card = NoiseImage(IM_RGB, 120, 90, 9);
    std::vector<unsigned char> bytes;
    CImageError::IOError error;
    std::string reason;
    ASSERT_TRUE(CJpegIO::Encode(*card, JpegWriteOptions(), nullptr, bytes, error, &reason));
    std::vector<unsigned char> row(120 * 3);
    unsigned char* pointer = row.data();
    for (size_t size = 0; size < bytes.size(); size += 97) {
        CJpegRows rows;
        if (!rows.Open(bytes.data(), size, JpegReadOptions(), error, nullptr, &reason)) {
            EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << size;
            EXPECT_FALSE(reason.empty());
            continue;
        }
        bool failed = false;
        for (int y = 0; y < 90 && !failed; ++y)
            failed = !rows.Read(&pointer, 1, error, &reason);
        EXPECT_TRUE(failed) << "a prefix of " << size << " bytes read whole";
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    }
}
