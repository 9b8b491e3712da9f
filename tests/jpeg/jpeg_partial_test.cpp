// Cut JPEG files: the extended entry (Decode with metadata) keeps what libjpeg decodes
// before the data ends and says how many rows are the file's own; the plain loads
// still refuse the file. Baseline: those rows equal a whole decode byte for byte and
// the next one does not. Progressive: the image is kept with the rows of the
// interrupted scan counted; its rows are approximations (the later scans are missing),
// so only the count's bounds hold.
#include "jpeg/JpegIO.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 203, kHeight = 157; // odd sizes: partial MCUs at both edges

// A colourful pattern whose rows all differ, so that a wrong row shows.
ImagePtr Pattern(IMAGE_MODE mode)
{
    ImagePtr image(new CImage(mode, kWidth, kHeight, 72.0));
    const int channels = mode == IM_GRAY ? 1 : 3;
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c)
                row[channels * x + c] = static_cast<unsigned char>((x * (3 + c) + y * (5 - c) + ((x ^ y) & 31)) & 255);
    }
    return image;
}

std::vector<unsigned char> Encode(IMAGE_MODE mode, bool progressive)
{
    JpegWriteOptions options;
    options.quality = 92;
    options.progressive = progressive;
    std::vector<unsigned char> out;
    CImageError::IOError error;
    std::string reason;
    EXPECT_TRUE(CJpegIO::Encode(*Pattern(mode), options, nullptr, out, error, &reason)) << reason;
    return out;
}

ImagePtr Decode(std::vector<unsigned char> const& bytes, size_t size, CImageMetadata* metadata,
                CImageError::IOError& error, std::string& reason)
{
    return ImagePtr(CJpegIO::Decode(bytes.data(), size, error, metadata, &reason));
}

// Where the entropy data of the first scan starts: after the SOS segment.
size_t FirstScanData(std::vector<unsigned char> const& f)
{
    for (size_t i = 2; i + 3 < f.size();) {
        const size_t length = static_cast<size_t>(f[i + 2]) << 8 | f[i + 3];
        if (f[i + 1] == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return f.size();
}

bool SameRow(CImage const& a, CImage const& b, int y)
{
    return std::memcmp(a.StoreRow(y), b.StoreRow(y), a.StoreRowBytes()) == 0;
}

TEST(JpegPartial, BaselineCutKeepsExactlyTheRowsOfAWholeDecode)
{
    // 4:2:0 colour (its fancy upsampling reads the chroma row below each MCU row) and grey.
    for (IMAGE_MODE mode : {IM_RGB, IM_GRAY}) {
        SCOPED_TRACE(mode == IM_RGB ? "colour" : "grey");
        const std::vector<unsigned char> file = Encode(mode, false);
        CImageError::IOError error;
        std::string reason;
        CImageMetadata meta;
        const ImagePtr whole = Decode(file, file.size(), &meta, error, reason);
        ASSERT_TRUE(whole) << reason;
        EXPECT_FALSE(meta.IsPartial());
        const size_t data = FirstScanData(file);
        int lastRows = 0;
        for (int percent : {15, 40, 75, 97}) {
            SCOPED_TRACE(percent);
            const size_t cut = data + (file.size() - data) * percent / 100;
            const ImagePtr part = Decode(file, cut, &meta, error, reason);
            ASSERT_TRUE(part) << reason;
            ASSERT_TRUE(meta.IsPartial());
            EXPECT_EQ(meta.partial.rowsDeclared, kHeight);
            EXPECT_GT(meta.partial.rowsDecoded, lastRows); // more data, more rows
            lastRows = meta.partial.rowsDecoded;
            ASSERT_LT(lastRows, kHeight);
            for (int y = 0; y < lastRows; ++y)
                ASSERT_TRUE(SameRow(*part, *whole, y)) << "row " << y;
            EXPECT_FALSE(SameRow(*part, *whole, lastRows)) << "the count stops a row short";
            // A decode at 1/2 reports the same rows of the file.
            JpegReadOptions half;
            half.minWidth = kWidth / 2;
            CImageMetadata reducedMeta;
            const ImagePtr reduced(CJpegIO::Decode(file.data(), cut, half, error, &reducedMeta, &reason));
            ASSERT_TRUE(reduced) << reason;
            EXPECT_EQ(reduced->Height(), (kHeight + 1) / 2);
            EXPECT_EQ(reducedMeta.partial.rowsDecoded, lastRows);
            EXPECT_EQ(reducedMeta.partial.rowsDeclared, kHeight);
            // After the cut libjpeg leaves mid grey.
            const unsigned char* last = part->StoreRow(kHeight - 1) + part->StoreRowBytes() - 1;
            EXPECT_EQ(*last, 128);
        }
        // Only the EOI missing: every block had its bits, the image is whole.
        const ImagePtr almost = Decode(file, file.size() - 2, &meta, error, reason);
        ASSERT_TRUE(almost) << reason;
        EXPECT_FALSE(meta.IsPartial());
        EXPECT_TRUE(SameRow(*almost, *whole, kHeight - 1));
    }
}

TEST(JpegPartial, ProgressiveCutIsKeptWithTheInterruptedScansRows)
{
    const std::vector<unsigned char> file = Encode(IM_RGB, true);
    const size_t data = FirstScanData(file);
    CImageError::IOError error;
    std::string reason;
    CImageMetadata meta;
    // In the first (DC) scan, after some rows: those rows are counted.
    const ImagePtr early = Decode(file, data + 150, &meta, error, reason);
    ASSERT_TRUE(early) << reason;
    ASSERT_TRUE(meta.IsPartial());
    EXPECT_GT(meta.partial.rowsDecoded, 0);
    EXPECT_LT(meta.partial.rowsDecoded, kHeight);
    // In a later scan: the image is drawn whole from the earlier scans.
    const ImagePtr late = Decode(file, file.size() * 3 / 4, &meta, error, reason);
    ASSERT_TRUE(late) << reason;
    ASSERT_TRUE(meta.IsPartial());
    EXPECT_LT(meta.partial.rowsDecoded, kHeight);
}

TEST(JpegPartial, PlainLoadsStillRefuseACutFile)
{
    TempFolder dir;
    const std::vector<unsigned char> file = Encode(IM_RGB, false);
    const size_t cut = file.size() / 2;
    CImageError::IOError error;
    std::string reason;
    EXPECT_FALSE(Decode(file, cut, nullptr, error, reason));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    const std::string path = dir.Write("cut.jpg", std::string_view(reinterpret_cast<const char*>(file.data()), cut));
    EXPECT_FALSE(ImagePtr(CJpegIO::Load(CString(path), error, static_cast<CString*>(nullptr))));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
}

TEST(JpegPartial, CutBeforeTheFirstRowIsRefusedWithTheReadersReason)
{
    const std::vector<unsigned char> file = Encode(IM_RGB, false);
    CImageError::IOError error;
    std::string reason;
    CImageMetadata meta;
    EXPECT_FALSE(Decode(file, FirstScanData(file) - 4, &meta, error, reason)); // inside the SOS header
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(reason.rfind("JPEG: the data is damaged", 0), 0u) << reason;
    EXPECT_FALSE(Decode(file, FirstScanData(file) + 8, &meta, error, reason)); // a few blocks of row 0
    EXPECT_EQ(reason, "JPEG: the data is damaged (the data ends before the first row)");
}

// Every prefix of small files: a clean refusal or an image with a sound count.
TEST(JpegPartial, EveryPrefixIsRefusedOrPartial)
{
    for (bool progressive : {false, true}) {
        JpegWriteOptions options;
        options.progressive = progressive;
        ImagePtr small(new CImage(IM_RGB, 37, 29, 72.0));
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 3 * 37; ++x)
                small->StoreRow(y)[x] = static_cast<unsigned char>(x * 7 + y * 13);
        std::vector<unsigned char> file;
        CImageError::IOError error;
        std::string reason;
        ASSERT_TRUE(CJpegIO::Encode(*small, options, nullptr, file, error, &reason));
        for (size_t n = 0; n < file.size(); ++n) {
            CImageMetadata meta;
            const ImagePtr image = Decode(file, n, &meta, error, reason);
            if (!image) {
                EXPECT_EQ(reason.rfind("JPEG: ", 0), 0u) << n;
                continue;
            }
            if (meta.IsPartial()) {
                EXPECT_EQ(meta.partial.rowsDeclared, 29) << n;
                EXPECT_LT(meta.partial.rowsDecoded, 29) << n;
            }
        }
    }
}

} // namespace
