// CImageInfo: headers and metadata without pixels. Every description is checked
// against what the decoder returns for the same bytes (size, mode, frames, metadata),
// and against ImageMagick's identify on files of our writers and of ImageMagick and
// Pillow; damaged and hostile inputs fail cleanly or describe what they hold.
#include "io/ImageInfo.h"

#include "exif/Exif.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace {

std::vector<unsigned char> Bytes(std::string const& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::string Q(std::string const& path)
{
    return "'" + path + "'";
}

void Run(std::string const& command)
{
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

std::string Output(std::string const& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

ImagePtr Gradient(IMAGE_MODE mode, int width, int height)
{
    ImagePtr image(new CImage(mode, width, height, 72.0));
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            row[i] = static_cast<unsigned char>(i * 7 + y * 13);
    }
    if (ModeColorModel(mode) == IM_INDEXED) {
        CLut lut;
        lut.SetColors(256);
        image->SetLut(lut);
    }
    return image;
}

// The files every test describes: our writers over modes and metadata, and peer files
// for what our writers never make (progressive and CMYK JPEG, Adam7 and palette PNG,
// animated GIF and WebP, multi-page, palette and 1-bit TIFF, RLE8 and alpha BMP).
struct Fixture {
    std::string name;
    std::vector<unsigned char> bytes;
};

std::vector<Fixture> const& Fixtures()
{
    static std::vector<Fixture> fixtures = [] {
        std::vector<Fixture> out;
        CImageMetadata meta;
        CExif::SetOrientation(meta.exif, 6);
        meta.icc.assign(700, 9);
        meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
        meta.comment = "a comment";
        const struct {
            ImageFormat format;
            IMAGE_MODE mode;
            const char* name;
        } ours[] = {
            {ImageFormat::Jpeg, IM_RGB, "ours-rgb.jpg"},    {ImageFormat::Jpeg, IM_GRAY, "ours-grey.jpg"},
            {ImageFormat::Png, IM_RGB16, "ours-rgb16.png"}, {ImageFormat::Png, IM_GRAY | IM_ALPHA, "ours-ga.png"},
            {ImageFormat::Png, IM_INDEXED, "ours-pal.png"}, {ImageFormat::Tiff, IM_RGB | IM_ALPHA, "ours-rgba.tif"},
            {ImageFormat::Tiff, IM_GRAY16, "ours-g16.tif"}, {ImageFormat::Tiff, IM_INDEXED, "ours-pal.tif"},
            {ImageFormat::Webp, IM_RGB, "ours.webp"},       {ImageFormat::Webp, IM_RGB | IM_ALPHA, "ours-a.webp"},
            {ImageFormat::Gif, IM_INDEXED, "ours.gif"},     {ImageFormat::Bmp, IM_RGB, "ours.bmp"},
            {ImageFormat::Bmp, IM_INDEXED, "ours-pal.bmp"},
        };
        for (auto const& o : ours) {
            ImagePtr image = Gradient(o.mode, 13, 7);
            std::vector<unsigned char> bytes;
            ImageFileStatus status;
            EXPECT_TRUE(CImageFile::Encode(o.format, *image, &meta, bytes, status)) << o.name << status.reason;
            out.push_back({o.name, bytes});
        }
        TempFolder dir;
        const std::string photo = Q(dir / "photo.png");
        Run("convert -seed 3 -size 33x21 plasma:fractal " + photo);
        const struct {
            const char* name;
            std::string command; // makes dir / name
        } peers[] = {
            {"im-prog.jpg", "convert " + photo +
                                " -interlace Plane -orient RightTop -density 300 -units "
                                "PixelsPerInch"},
            {"im-cmyk.jpg", "convert " + photo + " -colorspace CMYK"},
            {"im-adam7.png", "convert " + photo + " -interlace PNG -density 38 -units PixelsPerCentimeter"},
            {"im-trns.png", "convert " + photo + " -alpha set -channel A -fx 'i>10' +channel -colors 8 PNG8:"},
            {"im-anim.gif", "convert -delay 5 -loop 0 " + photo + " -colors 16 \\( +clone -flip \\) -dispose none"},
            {"im-pages.tif", "convert " + photo + " \\( +clone -flop \\) -compress lzw -orient BottomLeft"},
            {"im-1bit.tif", "convert " + photo + " -monochrome -compress group4"},
            {"im-pal.tif", "convert " + photo + " -colors 5 -type palette"},
            {"im-rle.bmp", "convert " + photo + " -crop 32x21+0+0 +repage -colors 6 -compress RLE BMP3:"},
            {"im-alpha.bmp", "convert " + photo + " -alpha set -channel A -evaluate set 50% +channel"},
        };
        for (auto const& p : peers) {
            std::string command = p.command;
            // The output name goes after any "FORMAT:" prefix at the end.
            const size_t colon = command.size() && command.back() == ':' ? command.rfind(' ') + 1 : std::string::npos;
            if (colon != std::string::npos)
                command = command.substr(0, colon) + command.substr(colon) + Q(dir / p.name);
            else
                command += " " + Q(dir / p.name);
            Run(command);
            if (std::string(p.name) == "im-prog.jpg")
                Run("exiftool -q -overwrite_original -n -Orientation=6 -Make=Tessera " + Q(dir / p.name));
            const std::string bytes = ReadWhole(dir / p.name);
            out.push_back({p.name, Bytes(bytes)});
        }
        Run("/usr/bin/python3 -c \"from PIL import Image\n"
            "a = Image.new('RGBA', (9, 5), (255, 0, 0, 128)); b = Image.new('RGBA', (9, 5), (0, 255, 0, 255))\n"
            "a.save('" +
            dir / "pil-anim.webp" + "', save_all=True, append_images=[b], loop=3, duration=50, lossless=True)\"");
        out.push_back({"pil-anim.webp", Bytes(ReadWhole(dir / "pil-anim.webp"))});
        return out;
    }();
    return fixtures;
}

} // namespace

// What the headers say is what a load gives: size, mode, palette, frames, metadata.
TEST(ImageInfo, AgreesWithTheDecoderOnEveryFixture)
{
    for (auto const& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        ImageInfo info;
        ImageFileStatus status;
        ASSERT_TRUE(CImageInfo::Inspect(f.bytes.data(), f.bytes.size(), info, status)) << status.reason;
        CImageMetadata meta;
        ImageFileStatus decoded;
        ImagePtr image(CImageFile::Decode(f.bytes.data(), f.bytes.size(), &meta, decoded));
        ASSERT_TRUE(image) << decoded.reason;
        EXPECT_EQ(info.format, decoded.format);
        EXPECT_EQ(info.width, image->Width());
        EXPECT_EQ(info.height, image->Height());
        EXPECT_EQ(info.mode, image->GetMode());
        // The TIFF decoder reads the first page without counting the others.
        if (info.format != ImageFormat::Tiff) {
            EXPECT_EQ(info.frameCount, meta.frameCount);
        }
        EXPECT_EQ(info.iccSize, meta.icc.size());
        EXPECT_EQ(info.exifSize, meta.exif.size());
        EXPECT_EQ(info.xmpSize, meta.xmp.size());
        EXPECT_EQ(info.comment, meta.comment);
        EXPECT_EQ(info.orientation == 0 ? 1 : info.orientation, CExif::Orientation(meta.exif));
        if (info.format == ImageFormat::Gif) {
            EXPECT_EQ(info.transparentIndex, meta.transparentIndex);
        }
        // The GIF decoder's table always has 256 entries, the file's own colours first.
        if (ModeColorModel(info.mode) == IM_INDEXED && info.format != ImageFormat::Gif) {
            EXPECT_EQ(info.paletteSize, image->GetLut().GetColors());
        }
        EXPECT_EQ(info.fileSize, f.bytes.size());
        EXPECT_FALSE(info.overPixelLimit);
    }
}

// ImageMagick's identify on the same files: the first frame's size, the frame count
// and, for the formats whose orientation identify reads, the orientation.
TEST(ImageInfo, AgreesWithIdentify)
{
    static const char* const kOrientationNames[] = {"Undefined", "TopLeft",  "TopRight",    "BottomRight", "BottomLeft",
                                                    "LeftTop",   "RightTop", "RightBottom", "LeftBottom"};
    TempFolder dir;
    for (auto const& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.Write(f.name, f.bytes);
        ImageInfo info;
        ImageFileStatus status;
        ASSERT_TRUE(CImageInfo::Read(CString(path.c_str()), info, status)) << status.reason;
        const std::string all = Output("identify -format '%w %h %n %[orientation]\\n' " + Q(path) + " 2>/dev/null");
        const std::string first = all.substr(0, all.find('\n'));
        std::string expected =
            std::to_string(info.width) + " " + std::to_string(info.height) + " " + std::to_string(info.frameCount);
        std::string got = first.substr(0, first.rfind(' '));
        EXPECT_EQ(got, expected);
        if (info.format == ImageFormat::Jpeg || info.format == ImageFormat::Tiff) {
            EXPECT_EQ(first.substr(first.rfind(' ') + 1), kOrientationNames[info.orientation]);
        }
    }
}

// A few fixtures, by name, for what the table above does not show.
TEST(ImageInfo, ReportsWhatEachFormatStores)
{
    std::map<std::string, ImageInfo> infos;
    for (auto const& f : Fixtures()) {
        ImageFileStatus status;
        ASSERT_TRUE(CImageInfo::Inspect(f.bytes.data(), f.bytes.size(), infos[f.name], status)) << f.name;
    }
    ImageInfo const& prog = infos["im-prog.jpg"];
    EXPECT_TRUE(prog.progressive);
    EXPECT_EQ(prog.compression, "JPEG progressive");
    EXPECT_EQ(prog.dpiX, 300.0);
    EXPECT_EQ(prog.orientation, 6);
    EXPECT_EQ(infos["im-cmyk.jpg"].samplesPerPixel, 4); // CMYK or YCCK, as the writer chose
    EXPECT_EQ(infos["im-cmyk.jpg"].mode, IM_RGB);
    ASSERT_EQ(prog.exifFields.size(), 1u);
    EXPECT_EQ(prog.exifFields[0], std::make_pair(std::string("Make"), std::string("Tessera")));
    EXPECT_EQ(infos["ours-rgb.jpg"].subsampling, "4:2:0");
    EXPECT_TRUE(infos["im-adam7.png"].interlaced);
    EXPECT_NEAR(infos["im-adam7.png"].dpiX, 96.52, 1e-9);
    EXPECT_EQ(infos["ours-rgb16.png"].bitsPerSample, 16);
    EXPECT_EQ(infos["im-anim.gif"].loopCount, 0);
    EXPECT_EQ(infos["im-anim.gif"].frameCount, 2);
    EXPECT_EQ(infos["pil-anim.webp"].loopCount, 3);
    EXPECT_EQ(infos["pil-anim.webp"].compression, "VP8L");
    EXPECT_EQ(infos["im-pages.tif"].compression, "LZW");
    EXPECT_EQ(infos["im-pages.tif"].orientation, 4);
    EXPECT_EQ(infos["im-1bit.tif"].compression, "CCITT G4");
    EXPECT_EQ(infos["im-1bit.tif"].bitsPerSample, 1);
    EXPECT_EQ(infos["im-rle.bmp"].compression, "RLE8");
    EXPECT_EQ(infos["ours.webp"].orientation, 6);
    EXPECT_EQ(infos["ours-rgb.jpg"].exifFields.size(), 0u); // a block with the orientation alone
}

// Every prefix of every fixture: described or refused with a reason, never a crash
// (the sanitizers watch), never a size of 0.
TEST(ImageInfo, EveryPrefixDescribesOrFailsCleanly)
{
    for (auto const& f : Fixtures()) {
        const size_t step = f.bytes.size() > 4000 ? f.bytes.size() / 2000 : 1;
        for (size_t n = 0; n < f.bytes.size(); n += step) {
            std::vector<unsigned char> prefix(f.bytes.begin(), f.bytes.begin() + static_cast<long>(n));
            ImageInfo info;
            ImageFileStatus status;
            if (CImageInfo::Inspect(prefix.data(), prefix.size(), info, status)) {
                EXPECT_GT(info.width, 0) << f.name << " " << n;
                EXPECT_GT(info.height, 0) << f.name << " " << n;
            } else {
                EXPECT_FALSE(status.reason.empty()) << f.name << " " << n;
                EXPECT_NE(status.kind, ImageFileStatus::Ok) << f.name << " " << n;
            }
        }
    }
}

TEST(ImageInfo, ReadNamesWhatCannotBeDescribed)
{
    TempFolder dir;
    const struct {
        std::string name;
        std::string bytes; // written as the file; "" with a name ending in '/' makes a folder
        ImageFileStatus::Kind kind;
        const char* reason;
    } cases[] = {
        {"missing.png", "-", ImageFileStatus::CannotOpen, "no such file"},
        {"folder", "/", ImageFileStatus::CannotOpen, "is a folder"},
        {"empty.jpg", "", ImageFileStatus::NotAnImage, "not an image file (the file is empty)"},
        {"text.png", "hello", ImageFileStatus::NotAnImage, "not an image file"},
        {"photo.heic",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16),
         ImageFileStatus::UnsupportedFormat, "a HEIF file, which is not supported"},
        {"cut.png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", ImageFileStatus::Refused, "PNG: the file ends early"},
        {"cut.gif", "GIF89a\x01", ImageFileStatus::Refused,
         "GIF: the file ends inside its screen descriptor or colour table"},
    };
    for (auto const& c : cases) {
        std::string path = dir / c.name;
        if (c.bytes == "/")
            std::filesystem::create_directory(path);
        else if (c.bytes != "-")
            dir.Write(c.name, c.bytes);
        ImageInfo info;
        ImageFileStatus status;
        EXPECT_FALSE(CImageInfo::Read(CString(path.c_str()), info, status)) << c.name;
        EXPECT_EQ(status.kind, c.kind) << c.name;
        EXPECT_EQ(status.reason, c.reason) << c.name;
        EXPECT_EQ(info.width, 0) << c.name;
    }
}

// A header may promise any size: the description says so without refusing, and the
// flag tells a caller that a load would refuse it.
TEST(ImageInfo, DescribesAnImageOverThePixelLimit)
{
    ImagePtr image = Gradient(IM_GRAY, 8, 8);
    std::vector<unsigned char> jpeg;
    ImageFileStatus status;
    ASSERT_TRUE(CImageFile::Encode(ImageFormat::Jpeg, *image, nullptr, jpeg, status));
    // The SOF0 frame header: FF C0, length (2), precision (1), height (2), width (2).
    size_t sof = 2;
    while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
        sof += 2 + (jpeg[sof + 2] << 8 | jpeg[sof + 3]);
    ASSERT_LT(sof + 9, jpeg.size());
    jpeg[sof + 5] = jpeg[sof + 7] = 0xEA; // 60000 = 0xEA60
    jpeg[sof + 6] = jpeg[sof + 8] = 0x60;
    ImageInfo info;
    ASSERT_TRUE(CImageInfo::Inspect(jpeg.data(), jpeg.size(), info, status)) << status.reason;
    EXPECT_EQ(info.width, 60000);
    EXPECT_EQ(info.height, 60000);
    EXPECT_TRUE(info.overPixelLimit);
}

// Many writers put their text after the image data; libspng's getters stop at the
// first IDAT, so a header reader that relied on them alone missed it.
TEST(ImageInfoRegress, PngMetadataAfterTheImageDataIsFound)
{
    ImagePtr image = Gradient(IM_RGB, 5, 5);
    std::vector<unsigned char> png;
    ImageFileStatus status;
    ASSERT_TRUE(CImageFile::Encode(ImageFormat::Png, *image, nullptr, png, status));
    // tEXt "Comment\0late" before IEND (the last 12 bytes); its CRC from Python's zlib.
    const std::string chunk = Output("/usr/bin/python3 -c \"import zlib,sys; d=b'tEXtComment\\x00late'; "
                                     "sys.stdout.write((len(d)-4).to_bytes(4,'big').hex()+d.hex()+"
                                     "zlib.crc32(d).to_bytes(4,'big').hex())\"");
    ASSERT_EQ(chunk.size(), 2u * (4 + 16 + 4));
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < chunk.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(chunk.substr(i, 2), nullptr, 16)));
    png.insert(png.end() - 12, bytes.begin(), bytes.end());
    ImageInfo info;
    ASSERT_TRUE(CImageInfo::Inspect(png.data(), png.size(), info, status)) << status.reason;
    EXPECT_EQ(info.comment, "late");
    CImageMetadata meta;
    ImagePtr decoded(CImageFile::Decode(png.data(), png.size(), &meta, status));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(meta.comment, "late");
}

// giflib keeps a descriptor (and a copy of its colour table) for every image it reads;
// the walk releases them after each image, so a file of many small frames costs one.
TEST(ImageInfoRegress, GifFramesAreCountedWithoutKeepingEveryDescriptor)
{
    const int frames = 20000;
    std::vector<unsigned char> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < frames; ++i) {
        // Descriptor at 0,0 of 1 x 1 with a local table of 2 entries; code size 2, one
        // sub-block (clear, 0, end), terminator.
        const unsigned char frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 2, 2, 0x44, 0x01, 0};
        gif.insert(gif.end(), frame, frame + sizeof frame);
    }
    gif.push_back(0x3B);
    ImageInfo info;
    ImageFileStatus status;
    ASSERT_TRUE(CImageInfo::Inspect(gif.data(), gif.size(), info, status)) << status.reason;
    EXPECT_EQ(info.frameCount, frames);
    EXPECT_EQ(info.paletteSize, 2);
}

// A first image of 0 x 0 pixels was described as a 0 x 0 image (found by the
// image_info fuzz target); a load refuses it, and so does the description now.
TEST(ImageInfoRegress, GifWithAnEmptyFirstImageIsRefused)
{
    const std::string regress =
        ReadWhole(std::string(TESSERA_TESTS_DIR) + "/data/regress/image_info-gif-empty-first-image.gif");
    ASSERT_FALSE(regress.empty());
    ImageInfo info;
    ImageFileStatus status;
    EXPECT_FALSE(
        CImageInfo::Inspect(reinterpret_cast<const unsigned char*>(regress.data()), regress.size(), info, status));
    EXPECT_EQ(status.kind, ImageFileStatus::Refused);
    EXPECT_EQ(status.reason, "GIF: the first image has no pixels");
    EXPECT_EQ(info.width, 0);
}
