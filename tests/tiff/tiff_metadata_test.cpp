// CTiffIO's extended entries: the compressions and modes Encode writes, ICC, XMP and
// comment through Encode and Decode, EXIF to and from the page's tags and its EXIF
// IFD (exiftool and ImageMagick on both sides), refusals with their reason.
#include "TestFiles.h"
#include "io/image_helpers.h"
#include "jpeg/JpegIO.h"
#include "jpeg/metadata_peers.h"
#include "tiff/TiffIO.h"

#include "image/PixelLimit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Only the result and reason are checked here; error is left as Encode sets it.
Bytes Encoded(CImage const& image, CImageMetadata const* metadata, TiffWriteOptions options = {})
{
    Bytes out;
    CImageError::IOError error;
    std::string reason;
    EXPECT_TRUE(CTiffIO::Encode(image, options, metadata, out, error, &reason)) << reason;
    return out;
}

ImagePtr Decoded(Bytes const& file, CImageMetadata* metadata)
{
    CImageError::IOError error;
    std::string reason;
    ImagePtr image(CTiffIO::Decode(file.data(), file.size(), error, metadata, &reason));
    EXPECT_TRUE(image) << reason;
    // An empty reason is required even on success, so damaged metadata that still yields pixels
    // must not leave a message.
    EXPECT_EQ(reason, "");
    return image;
}

// The fields of the EXIF block a file gives, as exiftool prints them.
std::map<std::string, std::string> FieldsOfBlock(TempFolder const& dir, Bytes const& exif)
{
    // A JPEG carries the block as it is: exiftool reads it there.
    ImagePtr tiny = RandomImage(IM_GRAY, 8, 8, 3);
    CImageMetadata m;
    m.exif = exif;
    CImageError::IOError error;
    const std::string file = dir / "block.jpg";
    EXPECT_TRUE(CJpegIO::Save(CString(file.c_str()), *tiny, JpegWriteOptions(), &m, error, nullptr));
    // exiftool reads the JPEG written above and reports only the fields TaggedFields names.
    return ExifToolFields(file, TaggedFields());
}

// A little-endian EXIF block made by hand: IFD0 with only the EXIF IFD pointer, and an
// EXIF IFD with DateTimeOriginal and a 16-byte UserComment.
Bytes HandMadeExif()
{
    // Little-endian writers: u16 pushes the low byte first and u32 two u16 halves, low half first.
    auto u16 = [](Bytes& b, unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&](Bytes& b, unsigned v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    };
    auto entry = [&](Bytes& b, unsigned tag, unsigned type, unsigned count, unsigned value) {
        u16(b, tag);
        u16(b, type);
        u32(b, count);
        u32(b, value);
    };
    Bytes b{'I', 'I', '*', 0};
    // IFD0 follows the 8-byte header; it is 2 count bytes, one 12-byte entry and 4 next-offset
    // bytes, 18 in all, so the EXIF IFD starts at 8 + 18 = 26.
    u32(b, 8);
    u16(b, 1); // IFD0 at 8
    entry(b, 0x8769, 4, 1, 26);
    u32(b, 0);
    // The EXIF IFD is 2 + 2 * 12 + 4 = 30 bytes, so its data starts at 26 + 30 = 56.
    u16(b, 2); // EXIF IFD at 26, data at 56
    entry(b, 0x9003, 2, 20, 56);
    // UserComment sits right after the 20-byte date string: 56 + 20 = 76.
    entry(b, 0x9286, 7, 16, 76);
    u32(b, 0);
    const std::string data = std::string("2021:02:03 04:05:06\0", 20) + std::string("ASCII\0\0\0hello!!!", 16);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void Patch32(Bytes& file, size_t at, uint32_t value)
{
    // Writes value little-endian over bytes at to at + 3.
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

TEST(TiffEncode, EveryModeAndCompressionRoundTripsExactly)
{
    const IMAGE_MODE modes[] = {IM_GRAY,   IM_GRAY | IM_ALPHA, IM_GRAY16, IM_GRAY16 | IM_ALPHA,
                                IM_RGB,    IM_RGB | IM_ALPHA,  IM_RGB16,  IM_RGB16 | IM_ALPHA,
                                IM_INDEXED};
    const TiffWriteOptions::Compression compressions[] = {
        TiffWriteOptions::COMPRESS_NONE, TiffWriteOptions::COMPRESS_LZW, TiffWriteOptions::COMPRESS_DEFLATE};
    // TIFF compression tag values for the three options, in the same order as compressions.
    const uint16_t tags[] = {1, 5, 8}; // none, LZW, Adobe Deflate
    for (IMAGE_MODE mode : modes)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " compression " << c);
            // The last argument differs for each mode and compression pair, so each case gets its
            // own image.
            ImagePtr image = RandomImage(mode, 23, 17, static_cast<unsigned>(mode) + c);
            TiffWriteOptions options;
            options.compression = compressions[c];
            const Bytes file = Encoded(*image, nullptr, options);
            // The compression tag (259) as written: a little-endian IFD entry of type SHORT.
            const Bytes entry{0x03,
                              0x01,
                              0x03,
                              0x00,
                              0x01,
                              0x00,
                              0x00,
                              0x00,
                              static_cast<unsigned char>(tags[c]),
                              static_cast<unsigned char>(tags[c] >> 8)};
            // Searching for the whole entry proves tag 259 holds the chosen code: bytes 03 01 are
            // tag 0x0103, 03 00 type SHORT, 01 00 00 00 a count of 1, then the value.
            EXPECT_NE(std::search(file.begin(), file.end(), entry.begin(), entry.end()), file.end());
            CImageMetadata back;
            ImagePtr decoded = Decoded(file, &back);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->GetMode(), mode);
            EXPECT_EQ(Pixels(*decoded), Pixels(*image));
            // No metadata was given, so the decoded metadata must hold none.
            EXPECT_FALSE(back.HoldsMetadata());
        }
}

TEST(TiffMetadata, IccXmpAndCommentRoundTrip)
{
    ImagePtr image = RandomImage(IM_RGB, 9, 7, 1);
    CImageMetadata m;
    // 70000 random bytes make an ICC block too large for a 16-bit length.
    m.icc = RandomBytes(70000, 2);
    m.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    m.comment = "a comment";
    CImageMetadata back;
    back.transparentIndex = 3; // not a TIFF matter: left as it was
    ImagePtr decoded = Decoded(Encoded(*image, &m), &back);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(back.icc, m.icc);
    EXPECT_EQ(back.xmp, m.xmp);
    EXPECT_EQ(back.comment, m.comment);
    EXPECT_TRUE(back.exif.empty());
    EXPECT_EQ(back.transparentIndex, 3);
    // The specified entry reads the same comment.
    TempFolder dir;
    const std::string file = dir / "m.tif";
    CImageError::IOError error;
    ASSERT_TRUE(CTiffIO::Save(CString(file.c_str()), *image, TiffWriteOptions(), &m, error, nullptr));
    CString text;
    ImagePtr legacy(CTiffIO::Load(CString(file.c_str()), error, &text));
    ASSERT_TRUE(legacy);
    // The older Load form, which returns only a comment string, must give the comment Save wrote.
    EXPECT_EQ(std::string(text.GetString()), "a comment");
}

TEST(TiffMetadata, ExifFromAJpegGoesToTheTiffTagsAndBack)
{
    TempFolder dir;
    const std::string tagged = dir / "tagged.jpg";
    ASSERT_TRUE(Shell("convert rose: '" + tagged + "'"));
    ASSERT_TRUE(Shell(std::string("exiftool -q -overwrite_original ") + TagArguments() + " '" + tagged + "'"));
    CImageMetadata m;
    CImageError::IOError error;
    std::string reason;
    ImagePtr rose(CJpegIO::Load(CString(tagged.c_str()), error, &m, &reason));
    ASSERT_TRUE(rose) << reason;
    const auto expected = ExifToolFields(tagged, TaggedFields());
    // The JPEG must carry exactly the eight fields TaggedFields lists before anything is compared.
    ASSERT_EQ(expected.size(), 8u);

    // What we write, exiftool reads: the page's tags and the EXIF IFD.
    const std::string ours = dir / "ours.tif";
    ASSERT_TRUE(CTiffIO::Save(CString(ours.c_str()), *rose, TiffWriteOptions(), &m, error, &reason)) << reason;
    EXPECT_EQ(ExifToolFields(ours, TaggedFields()), expected);
    // Make is checked in IFD0 and DateTimeOriginal in the EXIF IFD, so the EXIF is split across
    // both places rather than stored as one block.
    EXPECT_EQ(ShellOutput("exiftool -s -s -s -IFD0:Make '" + ours + "'"), "Acme\n");
    EXPECT_EQ(ShellOutput("exiftool -s -s -s -ExifIFD:DateTimeOriginal '" + ours + "'"), "2021:02:03 04:05:06\n");
    const std::string verbose = ShellOutput("identify -verbose '" + ours + "'");
    EXPECT_NE(verbose.find("tiff:model: Cam 1"), std::string::npos);
    EXPECT_NE(verbose.find("exif:DateTimeOriginal: 2021:02:03 04:05:06"), std::string::npos);

    // What we read back makes the same block fields.
    CImageMetadata back;
    ImagePtr again(CTiffIO::Load(CString(ours.c_str()), error, &back, &reason));
    ASSERT_TRUE(again) << reason;
    EXPECT_EQ(Pixels(*again), Pixels(*rose));
    // The EXIF block rebuilt on load, wrapped in a JPEG, must give the same eight fields.
    EXPECT_EQ(FieldsOfBlock(dir, back.exif), expected);
}

TEST(TiffMetadata, FilesTaggedByPeersLoadAndPeersReadWhatWeWrite)
{
    TempFolder dir;
    const Bytes srgb = SrgbProfile();
    ASSERT_FALSE(srgb.empty()) << "Pillow's ImageCms is needed (python3-pil)";
    dir.Write("srgb.icc", std::string(srgb.begin(), srgb.end()));
    const std::string tagged = dir / "tagged.tif";
    ASSERT_TRUE(Shell("convert -comment 'hello rose' rose: -profile '" + (dir / "srgb.icc") + "' '" + tagged + "'"));
    ASSERT_TRUE(Shell(std::string("exiftool -q -overwrite_original ") + TagArguments() + " '-XMP-dc:Title=A rose' '" +
                      tagged + "'"));
    const auto expected = ExifToolFields(tagged, std::string(TaggedFields()) + " -Title");
    // Nine fields: the eight TaggedFields lists plus Title.
    ASSERT_EQ(expected.size(), 9u);

    CImageMetadata m;
    CImageError::IOError error;
    std::string reason;
    ImagePtr rose(CTiffIO::Load(CString(tagged.c_str()), error, &m, &reason));
    ASSERT_TRUE(rose) << reason;
    EXPECT_EQ(m.icc, srgb);
    EXPECT_EQ(m.comment, "hello rose");
    EXPECT_NE(m.xmp.find("A rose"), std::string::npos);
    // The EXIF block read from the peers' TIFF must carry the same tagged fields exiftool reads
    // from that file.
    EXPECT_EQ(FieldsOfBlock(dir, m.exif), ExifToolFields(tagged, TaggedFields()));

    const std::string ours = dir / "ours.tif";
    ASSERT_TRUE(CTiffIO::Save(CString(ours.c_str()), *rose, TiffWriteOptions(), &m, error, &reason)) << reason;
    EXPECT_EQ(ExifToolFields(ours, std::string(TaggedFields()) + " -Title"), expected);
    EXPECT_EQ(ShellOutput("exiftool -b -ICC_Profile '" + ours + "'"), std::string(srgb.begin(), srgb.end()));
    const std::string verbose = ShellOutput("identify -verbose '" + ours + "'");
    EXPECT_NE(verbose.find("comment: hello rose"), std::string::npos);
    // ImageMagick must report the comment and a profile of exactly the sRGB profile's size.
    EXPECT_NE(verbose.find("Profile-icc: " + std::to_string(srgb.size()) + " bytes"), std::string::npos);
}

TEST(TiffMetadata, ExifBlocksLibexifCannotReadCarryNothing)
{
    ImagePtr image = RandomImage(IM_GRAY, 5, 5, 4);
    // A bare header, 300 random bytes, and a big-endian header whose IFD at 8 claims 0xFFFF
    // entries with none present.
    for (Bytes exif : {Bytes{'I', 'I', '*', 0}, RandomBytes(300, 5), Bytes{'M', 'M', 0, '*', 0, 0, 0, 8, 0xFF, 0xFF}}) {
        CImageMetadata m;
        m.exif = exif;
        CImageMetadata back;
        ImagePtr decoded = Decoded(Encoded(*image, &m), &back);
        ASSERT_TRUE(decoded);
        // Only the pixels are checked; Decoded still requires an empty reason, so an unreadable
        // block must be dropped without a message.
        EXPECT_EQ(Pixels(*decoded), Pixels(*image));
    }
}

TEST(TiffMetadata, RefusalsCarryTheirReason)
{
    ImagePtr image = RandomImage(IM_GRAY, 40, 30, 6);
    const Bytes good = Encoded(*image, nullptr);
    struct Case {
        const char* name;
        Bytes file;
        const char* says;
    } const cases[] = {
        {"not a TIFF", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "TIFF: not a TIFF file"},
        {"empty", Bytes{}, "TIFF: not a TIFF file"},
        {"cut in its strips", Bytes(good.begin(), good.begin() + 200), "TIFF: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_EQ(CTiffIO::Decode(c.file.data(), c.file.size(), error, nullptr, &reason), nullptr);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason.rfind(c.says, 0), 0u) << reason;
    }
    {
        // 40 by 30 = 1200 pixels, one over the limit of 1199.
        CPixelLimit::Set(1199);
        CImageError::IOError error;
        std::string reason;
        EXPECT_EQ(CTiffIO::Decode(good.data(), good.size(), error, nullptr, &reason), nullptr);
        // Reset before the reason check so later tests are not held to the limit if it fails.
        CPixelLimit::Set(0);
        EXPECT_EQ(reason, "TIFF: the image is larger than the pixel limit allows");
    }
    ImagePtr empty(new CImage(IM_RGB, 0, 0, 0));
    Bytes out;
    CImageError::IOError error;
    std::string reason;
    // A 0 by 0 image is refused as an unsupported mode with its own reason.
    EXPECT_FALSE(CTiffIO::Encode(*empty, TiffWriteOptions(), nullptr, out, error, &reason));
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    EXPECT_EQ(reason, "TIFF: the image has no pixels");
    EXPECT_EQ(CTiffIO::Load(CString("/nonexistent/x.tif"), error, nullptr, &reason), nullptr);
    // Only the start of the reason is fixed for a missing file.
    EXPECT_EQ(reason.rfind("TIFF: the f", 0), 0u) << reason;
}

// A damaged EXIF IFD costs the EXIF block at most, never the pixels: an entry whose
// count reaches past the file, a pointer beyond the file, and a pointer back to the
// page's own IFD (read again as EXIF fields).
TEST(TiffRegress, DamagedExifIfdCostsTheExifBlockOnly)
{
    ImagePtr image = RandomImage(IM_RGB, 12, 10, 8);
    CImageMetadata m;
    m.exif = HandMadeExif();
    const Bytes file = Encoded(*image, &m);
    {
        TempFolder dir;
        const std::string name = dir.Write("exif.tif", std::string(file.begin(), file.end()));
        // Before any damage, exiftool must find both EXIF fields in the written file.
        EXPECT_EQ(ShellOutput("exiftool -s -s -s -DateTimeOriginal -UserComment '" + name + "'"),
                  "2021:02:03 04:05:06\nhello!!!\n");
    }
    // The written UserComment entry: tag 0x9286, type 7, count 16; its count field starts 4 bytes
    // in.
    const Bytes userComment{0x86, 0x92, 0x07, 0x00, 0x10, 0x00, 0x00, 0x00};
    // The EXIF IFD pointer entry: tag 0x8769, type 13, count 1; its offset value starts 8 bytes
    // in.
    const Bytes pointer{0x69, 0x87, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00}; // type IFD, as libtiff writes it
    const size_t commentAt =
        std::search(file.begin(), file.end(), userComment.begin(), userComment.end()) - file.begin();
    const size_t pointerAt = std::search(file.begin(), file.end(), pointer.begin(), pointer.end()) - file.begin();
    ASSERT_LT(commentAt, file.size());
    ASSERT_LT(pointerAt, file.size());
    // The first IFD offset, read little-endian from header bytes 4 to 7.
    const uint32_t pageIfd = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    } const cases[] = {
        {"count past the file", commentAt + 4, 0x7FFFFFF0u},
        {"pointer past the file", pointerAt + 8, 0x7FFFFFF0u},
        {"pointer to the page's IFD", pointerAt + 8, pageIfd},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = file;
        Patch32(damaged, c.at, c.value);
        CImageMetadata back;
        ImagePtr decoded = Decoded(damaged, &back);
        ASSERT_TRUE(decoded);
        // Each damage must still decode with identical pixels and, through Decoded, an empty
        // reason.
        EXPECT_EQ(Pixels(*decoded), Pixels(*image));
    }
}
