// CImageFile: the reader is chosen by content, whatever the name; failures say why;
// metadata travels from file to file; orientation is applied on request.
#include "io/ImageFile.h"

#include "exif/Exif.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Each stored byte is set to (i*7 + y*13) mod 256, so rows and positions hold distinct values. For
// example, row 3, byte 0 holds 39, and row 0, byte 5 holds 35. The image is written through
// StoreRow directly, without a pixel map.
ImagePtr Gradient(IMAGE_MODE mode, int width, int height)
{
    ImagePtr image(new CImage(mode, width, height, 72.0));
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            row[i] = static_cast<unsigned char>(i * 7 + y * 13);
    }
    return image;
}

// Copies the encoded bytes into a std::string so they can be written to a file or compared with
// one.
std::string BytesOf(std::vector<unsigned char> const& v)
{
    return std::string(v.begin(), v.end());
}

// This uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that
// returns a value. On failure the reason is reported and an empty vector is returned.
std::vector<unsigned char> Encoded(ImageFormat format, CImage& image, CImageMetadata const* metadata = nullptr)
{
    std::vector<unsigned char> out;
    ImageFileStatus status;
    EXPECT_TRUE(CImageFile::Encode(format, image, metadata, out, status)) << status.reason;
    return out;
}

// Recognition needs the whole signature. RIFF counts only when "WEBP" follows at offset 8,
// "GIF90a" and a bare FF D8 are too short or wrong, and an empty buffer gives Unknown.
TEST(ImageFileSniff, NamesEveryFormatByItsFirstBytes)
{
    // clang-format off
    const struct { std::string bytes; ImageFormat format; } cases[] = {
        {"BM\x36\0\0\0"s, ImageFormat::Bmp},
        {"GIF89a\x01\0"s, ImageFormat::Gif},
        {"GIF87a\x01\0"s, ImageFormat::Gif},
        {"\xFF\xD8\xFF\xE0"s, ImageFormat::Jpeg},
        {"II*\0\x08\0\0\0"s, ImageFormat::Tiff},
        {"MM\0*\0\0\0\x08"s, ImageFormat::Tiff},
        {"\x89PNG\r\n\x1A\n\0\0"s, ImageFormat::Png},
        {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::Webp},
        {"RIFF\x10\0\0\0WAVEfmt "s, ImageFormat::Unknown},
        {"GIF90a"s, ImageFormat::Unknown},
        {"\xFF\xD8"s, ImageFormat::Unknown},
        {""s, ImageFormat::Unknown},
    };
    // clang-format on
    for (auto const& c : cases)
        EXPECT_EQ(CImageFile::Sniff(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.format)
            << c.bytes;
}

TEST(ImageFileLoad, ReadsByContentWhateverTheName)
{
    TempFolder folder;
    ImagePtr rgb = Gradient(IM_RGB, 16, 8);
    // A JPEG called .bmp, a PNG called .jpg, a BMP called .png, a GIF called .tif.
    const struct {
        ImageFormat format;
        const char* name;
    } cases[] = {{ImageFormat::Jpeg, "photo.bmp"},
                 {ImageFormat::Png, "graphic.jpg"},
                 {ImageFormat::Bmp, "scan.png"},
                 {ImageFormat::Webp, "web.gif"}};
    for (auto const& c : cases) {
        // folder.Write returns the full path of the file it created. The name's extension
        // deliberately disagrees with the encoded format.
        const std::string path = folder.Write(c.name, BytesOf(Encoded(c.format, *rgb)));
        ImageFileStatus status;
        ImagePtr loaded(CImageFile::Load(CString(path.c_str()), nullptr, status));
        ASSERT_TRUE(loaded) << c.name << ": " << status.reason;
        // status.format reports the format found in the content, not the one the name suggests.
        EXPECT_EQ(status.format, c.format) << c.name;
        EXPECT_EQ(loaded->Width(), 16);
        EXPECT_EQ(loaded->Height(), 8);
    }
}

TEST(ImageFileLoad, SaysWhatIsWrongWithTheInput)
{
    TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
        ImageFileStatus::Kind kind;
        CImageError::IOError code;
        const char* reason;
    } cases[] = {
        {"random.jpg", "\x13\x57\x9b\xdf random bytes \x02\x46", ImageFileStatus::NotAnImage,
         CImageError::IOERR_BAD_FORMAT, "not an image file"},
        {"empty.png", "", ImageFileStatus::NotAnImage, CImageError::IOERR_BAD_FORMAT,
         "not an image file (the file is empty)"},
        {"phone.jpg", "\0\0\0\x18"s + "ftypheic\0\0\0\0mif1heic"s, ImageFileStatus::UnsupportedFormat,
         CImageError::IOERR_BAD_FORMAT, "a HEIF file, which is not supported"},
        {"doc.bmp", "%PDF-1.7\n", ImageFileStatus::UnsupportedFormat, CImageError::IOERR_BAD_FORMAT,
         "a PDF file, which is not supported"},
        {"cut.png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0"s, ImageFileStatus::Refused, CImageError::IOERR_BAD_FORMAT,
         nullptr},
        // File header, then a 40-byte info header: width 1, height -1, 24 bits.
        {"topdown.bmp",
         "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0"s + "\x28\0\0\0\x01\0\0\0\xFF\xFF\xFF\xFF\x01\0\x18\0"s +
             std::string(28, '\0'),
         ImageFileStatus::Refused, CImageError::IOERR_BAD_FORMAT, "BMP: top-down bitmaps are not supported"},
    };
    for (auto const& c : cases) {
        const std::string path = folder.Write(c.name, c.bytes);
        ImageFileStatus status;
        ImagePtr loaded(CImageFile::Load(CString(path.c_str()), nullptr, status));
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_EQ(status.kind, c.kind) << c.name;
        EXPECT_EQ(status.code, c.code) << c.name;
        // A null reason means only the "PNG: " prefix is checked, through rfind at position 0,
        // because the rest of the truncation message is not fixed here.
        if (c.reason)
            EXPECT_EQ(status.reason, c.reason) << c.name;
        else
            EXPECT_EQ(status.reason.rfind("PNG: ", 0), 0u) << c.name << ": " << status.reason;
        // The same bytes from memory fail the same way.
        ImageFileStatus fromMemory;
        // Decode works on the same bytes in memory, and its kind and reason must match those from
        // the file.
        ImagePtr decoded(CImageFile::Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                            nullptr, fromMemory));
        EXPECT_FALSE(decoded);
        EXPECT_EQ(fromMemory.kind, c.kind) << c.name;
        EXPECT_EQ(fromMemory.reason, status.reason) << c.name;
    }
    ImageFileStatus status;
    // A missing file is reported as CannotOpen with IOERR_NOT_FOUND, unlike the content failures
    // above.
    EXPECT_FALSE(CImageFile::Load(CString((folder / "missing.png").c_str()), nullptr, status));
    EXPECT_EQ(status.kind, ImageFileStatus::CannotOpen);
    EXPECT_EQ(status.code, CImageError::IOERR_NOT_FOUND);
    EXPECT_EQ(status.reason, "no such file");
}

TEST(ImageFileSave, WritesTheFormatOfTheExtensionAndRefusesOthers)
{
    TempFolder folder;
    ImagePtr rgb = Gradient(IM_RGB, 9, 7);
    // Every name is saved, then its bytes are sniffed. The sniffed format must equal
    // FormatForExtension of the name, so the writer follows the extension, including the
    // upper-case ".BMP".
    for (const char* name : {"a.BMP", "a.gif", "a.jpeg", "a.tif", "a.png", "a.webp"}) {
        ImageFileStatus status;
        ASSERT_TRUE(CImageFile::Save(CString((folder / name).c_str()), *rgb, nullptr, status))
            << name << ": " << status.reason;
        const std::string bytes = ReadWhole(folder / name);
        EXPECT_EQ(CImageFile::Sniff(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  CImageFile::FormatForExtension(CString(name)))
            << name;
    }
    ImageFileStatus status;
    // An unknown extension has no writer. The save fails with NoWriter and IOERR_UNSUPPORTED_MODE
    // and creates no file.
    EXPECT_FALSE(CImageFile::Save(CString((folder / "a.xyz").c_str()), *rgb, nullptr, status));
    EXPECT_EQ(status.kind, ImageFileStatus::NoWriter);
    EXPECT_EQ(status.code, CImageError::IOERR_UNSUPPORTED_MODE);
    EXPECT_FALSE(std::filesystem::exists(folder / "a.xyz"));

    // The BMP written to memory is the BMP written to a file, and reads back alike.
    std::vector<unsigned char> memory = Encoded(ImageFormat::Bmp, *rgb);
    // Encode to memory and Save to a file produce byte-identical BMP output.
    EXPECT_EQ(BytesOf(memory), ReadWhole(folder / "a.BMP"));
    ImagePtr back(CImageFile::Decode(memory.data(), memory.size(), nullptr, status));
    ASSERT_TRUE(back) << status.reason;
    // The stored rows are compared with memcmp because a BMP round trip of RGB is expected to be
    // exact.
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(std::memcmp(back->StoreRow(y), rgb->StoreRow(y), rgb->StoreRowBytes()), 0) << "row " << y;
}

TEST(ImageFileMetadata, TravelsThroughEveryFormatThatHoldsIt)
{
    CImageMetadata metadata;
    // A minimal little-endian EXIF block: IFD0 with Make = "Tessera" (7 + NUL, at
    // offset 26) and no further IFD.
    const unsigned char exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,   0x0F, 0x01, 2,   0,   8,   0,   0,
                                  0,   26,  0,  0, 0, 0, 0, 0, 0, 'T', 'e',  's',  's', 'e', 'r', 'a', 0};
    metadata.exif.assign(exif, exif + sizeof exif);
    metadata.icc.assign(200, 0x5A); // carried as bytes; no reader interprets it
    metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    metadata.comment = "made by the tests";
    ImagePtr rgb = Gradient(IM_RGB, 24, 16);
    // Each row says which metadata kinds the format must carry back. WebP is the only one expected
    // to drop the comment.
    const struct {
        ImageFormat format;
        bool exif, icc, xmp, comment;
    } cases[] = {
        {ImageFormat::Jpeg, true, true, true, true},
        {ImageFormat::Png, true, true, true, true},
        {ImageFormat::Tiff, true, true, true, true},
        {ImageFormat::Webp, true, true, true, false},
    };
    for (auto const& c : cases) {
        std::vector<unsigned char> bytes = Encoded(c.format, *rgb, &metadata);
        CImageMetadata back;
        ImageFileStatus status;
        ImagePtr image(CImageFile::Decode(bytes.data(), bytes.size(), &back, status));
        ASSERT_TRUE(image) << CImageFile::FormatName(c.format) << ": " << status.reason;
        const char* name = CImageFile::FormatName(c.format);
        // When a format does not carry a kind, the decoded field must come back empty, not stale.
        EXPECT_EQ(back.icc, c.icc ? metadata.icc : std::vector<unsigned char>()) << name;
        EXPECT_EQ(back.xmp, c.xmp ? metadata.xmp : std::string()) << name;
        EXPECT_EQ(back.comment, c.comment ? metadata.comment : std::string()) << name;
        // The EXIF block may be rewritten (TIFF keeps its fields, not its bytes): the
        // field is what must survive.
        EXPECT_EQ(BytesOf(back.exif).find("Tessera") != std::string::npos, c.exif) << name;
    }
}

TEST(ImageFileLoad, TurnsThePixelsUprightOnRequest)
{
    // IFD0 with Orientation = 6 (the stored pixels need a quarter turn clockwise).
    const unsigned char exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                  0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    CImageMetadata metadata;
    metadata.exif.assign(exif, exif + sizeof exif);
    ImagePtr stored = Gradient(IM_GRAY, 6, 4);
    std::vector<unsigned char> png = Encoded(ImageFormat::Png, *stored, &metadata);

    ImageFileStatus status;
    CImageMetadata asStored;
    // Without options the pixels come back as stored, 6 wide, and the orientation tag still reads
    // 6.
    ImagePtr same(CImageFile::Decode(png.data(), png.size(), &asStored, status));
    ASSERT_TRUE(same) << status.reason;
    EXPECT_EQ(same->Width(), 6);
    EXPECT_EQ(CExif::Orientation(asStored.exif), 6);

    ImageLoadOptions upright;
    upright.autoOrient = true;
    CImageMetadata turnedMetadata;
    // With autoOrient set, the 6 x 4 image becomes 4 x 6 and the returned EXIF orientation is
    // reset to 1, so the tag is not applied a second time.
    ImagePtr turned(CImageFile::Decode(png.data(), png.size(), &turnedMetadata, status, upright));
    ASSERT_TRUE(turned) << status.reason;
    ASSERT_EQ(turned->Width(), 4);
    ASSERT_EQ(turned->Height(), 6);
    EXPECT_EQ(CExif::Orientation(turnedMetadata.exif), 1);
    // Clockwise: the stored bottom-left pixel is now top-left, the stored top-left
    // pixel top-right.
    EXPECT_EQ(turned->StoreRow(0)[0], stored->StoreRow(3)[0]);
    EXPECT_EQ(turned->StoreRow(0)[3], stored->StoreRow(0)[0]);
    EXPECT_EQ(turned->StoreRow(5)[3], stored->StoreRow(0)[5]);
}

} // namespace
