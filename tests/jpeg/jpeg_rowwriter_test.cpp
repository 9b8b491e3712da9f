// CJpegRowWriter: rows handed over a few at a time give CJpegIO::Encode's bytes, for
// grey and colour, odd sizes, metadata, resolution and the progressive option; its
// refusals are Encode's, and a file is only finished once every row is in.
#include "jpeg/JpegIO.h"
#include "jpeg/JpegRowWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Rows of a smooth gradient with some texture, so that every coefficient matters.
std::unique_ptr<CImage> Pattern(IMAGE_MODE mode, int width, int height, double dpi)
{
    std::unique_ptr<CImage> made(new CImage(mode, width, height, dpi));
    CImage& image = *made;
    const int planes = mode == IM_GRAY ? 1 : 3;
    // Each sample is (x*7 + y*3 + p*40 + (x*y)%13) kept to its low 8 bits; for example x=2, y=1,
    // p=1 gives 14+3+40+2 = 59.
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image.StoreRow(y);
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < planes; ++p)
                row[x * planes + p] = static_cast<unsigned char>((x * 7 + y * 3 + p * 40 + (x * y) % 13) & 0xFF);
    }
    return made;
}

// The image written through the row writer, `band` rows a call.
bool WriteInBands(CImage const& image, int band, JpegWriteOptions const& options, CImageMetadata const* metadata,
                  std::vector<unsigned char>& out, std::string& reason)
{
    CJpegRowWriter writer;
    CImageError::IOError error;
    // Open takes the size, mode and dpi straight from the image, so a refusal here ends the run
    // before any row is written, with the reason filled in.
    if (!writer.Open(image.Width(), image.Height(), image.GetMode(), image.GetDpi(), options, metadata, error, &reason))
        return false;
    // The pointers refer into the image's own rows and are rebuilt for each band, so a call never
    // sees a pointer left over from the band before.
    std::vector<const unsigned char*> rows;
    for (int top = 0; top < image.Height(); top += band) {
        rows.clear();
        // The last band is cut at the image height; for example, a height of 43 with bands of 16
        // gives calls of 16, 16 and 11 rows.
        for (int y = top; y < std::min(top + band, image.Height()); ++y)
            rows.push_back(image.StoreRow(y));
        if (!writer.Write(rows.data(), static_cast<int>(rows.size()), error, &reason))
            return false;
        // After each call the writer's count must equal the running total, so a band whose rows
        // were only partly taken shows up here.
        EXPECT_EQ(writer.RowsWritten(), top + static_cast<int>(rows.size()));
    }
    // The bytes come only from Finish, after the last band; the writer hands nothing out while
    // rows are still being written.
    return writer.Finish(out, error, &reason);
}

} // namespace

TEST(JpegRowWriter, GivesEncodeBytes)
{
    CImageMetadata full;
    full.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    full.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // 3000 bytes of ICC profile, alongside EXIF, XMP and a comment, so that every kind of metadata
    // is written before the image data.
    full.icc.assign(3000, 7);
    full.comment = "written a band at a time";
    struct Case {
        const char* name;
        IMAGE_MODE mode;
        int width, height;
        double dpi;
        int quality;
        bool progressive;
        CImageMetadata const* metadata;
    };
    // The cases cover grey and colour, odd sizes, a single pixel, a zero dpi, qualities from 50 to
    // 100, with and without metadata, and one progressive file.
    const Case cases[] = {
        {"rgb", IM_RGB, 301, 199, 72.0, 90, false, nullptr},
        {"grey", IM_GRAY, 97, 43, 0.0, 75, false, nullptr},
        {"pixel", IM_RGB, 1, 1, 300.0, 50, false, nullptr},
        {"metadata", IM_RGB, 33, 17, 96.0, 85, false, &full},
        {"grey metadata", IM_GRAY, 17, 33, 0.0, 100, false, &full},
        {"progressive", IM_RGB, 123, 77, 72.0, 80, true, &full},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CImage> made = Pattern(c.mode, c.width, c.height, c.dpi);
        CImage const& image = *made;
        JpegWriteOptions options;
        options.quality = c.quality;
        options.progressive = c.progressive;
        std::vector<unsigned char> expected;
        CImageError::IOError error;
        std::string reason;
        // Encode's output is the reference, and every band size below must reproduce it byte for
        // byte.
        ASSERT_TRUE(CJpegIO::Encode(image, options, c.metadata, expected, error, &reason)) << reason;
        // One row a call, bands that straddle libjpeg's own MCU rows, and all at once.
        for (int band : {1, 7, 16, c.height}) {
            SCOPED_TRACE(band);
            std::vector<unsigned char> got;
            ASSERT_TRUE(WriteInBands(image, band, options, c.metadata, got, reason)) << reason;
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(JpegRowWriter, RefusesAsEncodeAndNeedsEveryRow)
{
    CImageMetadata huge;
    // 70000 bytes is more than one JPEG marker segment can hold, because its 16-bit length field
    // counts itself too.
    huge.exif.assign(70000, 1);
    struct Case {
        const char* name;
        IMAGE_MODE mode;
        int width, height;
        CImageMetadata const* metadata;
    };
    // Each case is one that Encode refuses: 16-bit samples, an alpha plane, a width one past
    // libjpeg's maximum of 65500, and EXIF that is too large.
    const Case cases[] = {
        {"16-bit", IM_RGB16, 8, 8, nullptr},
        {"alpha", static_cast<IMAGE_MODE>(IM_RGB | IM_ALPHA), 8, 8, nullptr},
        {"too wide", IM_GRAY, 65501, 1, nullptr},
        {"exif too large", IM_RGB, 8, 8, &huge},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image(c.mode, c.width, c.height, 0.0);
        std::vector<unsigned char> bytes;
        CImageError::IOError encodeError, error;
        std::string encodeReason, reason;
        EXPECT_FALSE(CJpegIO::Encode(image, JpegWriteOptions(), c.metadata, bytes, encodeError, &encodeReason));
        CJpegRowWriter writer;
        // Open gets the same values that Encode reads from the image, and it must fail with
        // Encode's exact error and reason.
        EXPECT_FALSE(writer.Open(c.width, c.height, c.mode, 0.0, JpegWriteOptions(), c.metadata, error, &reason));
        EXPECT_EQ(error, encodeError);
        EXPECT_EQ(reason, encodeReason);
    }

    // Rows beyond the image, and a finish before the last row, are refused; nothing
    // is handed out.
    const std::unique_ptr<CImage> made = Pattern(IM_RGB, 20, 10, 0.0);
    CImage const& image = *made;
    std::vector<const unsigned char*> rows;
    for (int y = 0; y < 10; ++y)
        rows.push_back(image.StoreRow(y));
    CImageError::IOError error;
    std::string reason;
    std::vector<unsigned char> out;
    CJpegRowWriter tooMany;
    // The writer is opened for 9 rows and then handed 10 in one call, and that call is refused.
    ASSERT_TRUE(tooMany.Open(20, 9, IM_RGB, 0.0, JpegWriteOptions(), nullptr, error, &reason));
    EXPECT_FALSE(tooMany.Write(rows.data(), 10, error, &reason));
    CJpegRowWriter short_;
    ASSERT_TRUE(short_.Open(20, 10, IM_RGB, 0.0, JpegWriteOptions(), nullptr, error, &reason));
    // Only 9 of the 10 declared rows go in, so Finish must refuse and leave out empty.
    ASSERT_TRUE(short_.Write(rows.data(), 9, error, &reason));
    EXPECT_FALSE(short_.Finish(out, error, &reason));
    EXPECT_TRUE(out.empty());
    // A failed Finish closes the writer, so even the missing tenth row is refused afterwards.
    EXPECT_FALSE(short_.Write(rows.data() + 9, 1, error, &reason)) << "the writer is closed after a failed finish";
}
