// The tool with everyday files: inputs read by content, outputs in any writable
// format without conversion flags, alpha flattened or kept, GIF transparency as
// alpha, metadata carried (checked with ImageMagick and exiftool), photos turned
// upright, and no hidden colour bleeding into resized edges.
#include "RunTool.h"

#include "exif/Exif.h"
#include "io/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wraps a path in single quotes so that a space in the temporary folder's path keeps it one word
// in the shell commands built below.
std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

// Standard output of a shell command.
std::string Output(std::string const& command)
{
    // Collects everything the command prints, in 4096-byte reads until fread returns 0. If popen
    // fails the result is an empty string. pclose's status is not looked at, so a failing command
    // shows here only as missing or empty output.
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

ImagePtr Load(std::string const& path, CImageMetadata* metadata = nullptr)
{
    // A failed load is recorded with EXPECT rather than ASSERT, and a null pointer is returned.
    // Callers then ASSERT on it themselves or keep checking other files.
    ImageFileStatus status;
    ImagePtr image(CImageFile::Load(CString(path), metadata, status));
    EXPECT_TRUE(image) << path << ": " << status.reason;
    return image;
}

void Save(std::string const& path, CImage& image, CImageMetadata const* metadata = nullptr)
{
    ImageFileStatus status;
    ASSERT_TRUE(CImageFile::Save(CString(path), image, metadata, status)) << path << ": " << status.reason;
}

ImagePtr Pattern(IMAGE_MODE mode, int width, int height)
{
    // Every stored byte of every row is set to i * 5 + y * 11, cut to a byte. This covers all
    // planes, because i runs over StoreRowBytes. Example: row 2, byte 3 gives 15 + 22 = 37, and
    // row 9, byte 50 gives 349, which wraps to 93.
    ImagePtr image(new CImage(mode, width, height, 72));
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            image->StoreRow(y)[i] = static_cast<unsigned char>(i * 5 + y * 11);
    return image;
}

TEST(ToolFormats, InputsAreReadByContentAndAnyModeReachesAnyFormat)
{
    TempFolder dir;
    ImagePtr rgb = Pattern(IM_RGB, 20, 10);
    ImagePtr rgba = Pattern(IM_RGB | IM_ALPHA, 20, 10);
    ImagePtr grey16 = Pattern(IM_GRAY16, 20, 10);
    std::vector<unsigned char> jpeg;
    ImageFileStatus status;
    // The JPEG is encoded in memory and written under a .bmp name. The tool can only read it if it
    // detects the format from the bytes and not from the extension.
    ASSERT_TRUE(CImageFile::Encode(ImageFormat::Jpeg, *rgb, nullptr, jpeg, status));
    dir.Write("photo.bmp", std::string(jpeg.begin(), jpeg.end())); // a JPEG called .bmp
    Save(dir / "graphic.png", *rgba);
    std::rename((dir / "graphic.png").c_str(), (dir / "graphic.jpg").c_str()); // a PNG called .jpg
    Save(dir / "deep.tif", *grey16);
    ImagePtr palette = Pattern(IM_INDEXED, 20, 10);
    CLut lut;
    // The palette maps index i to (i, 255 - i, 128), so every index has its own colour.
    for (int i = 0; i < 256; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 128};
    palette->SetLut(lut);
    Save(dir / "plain.gif", *palette);
    // Four inputs times six output formats makes 24 conversions. Each must exit with 0 and load
    // back 20 pixels wide.
    for (const char* input : {"photo.bmp", "graphic.jpg", "deep.tif", "plain.gif"})
        for (const char* ext : {".bmp", ".jpg", ".png", ".gif", ".tif", ".webp"}) {
            const std::string out = dir / (std::string("out-") + input + ext);
            auto r = RunTool("convert " + Q(dir / input) + " " + Q(out));
            EXPECT_EQ(r.status, 0) << input << " -> " << ext << ": " << r.err;
            ImagePtr back = Load(out);
            ASSERT_TRUE(back) << out;
            EXPECT_EQ(back->Width(), 20);
        }
    // The content matches no readable format despite the .png name. The tool must refuse it with
    // status 1 and say so on stderr.
    dir.Write("noise.png", "\x13\x57\x9b\xdf not an image at all");
    auto r = RunTool("convert " + Q(dir / "noise.png") + " " + Q(dir / "x.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not an image file"), std::string::npos) << r.err;
}

TEST(ToolFormats, AlphaIsKeptWhereTheFormatHoldsItAndFlattenedElsewhere)
{
    TempFolder dir;
    // Half transparent green over the left half, opaque blue on the right.
    ImagePtr rgba(new CImage(IM_RGB | IM_ALPHA, 8, 2, 72));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            unsigned char* p = rgba->StoreRow(y) + 4 * x; // alpha first
            const bool left = x < 4;
            p[0] = left ? 128 : 255;
            p[1] = 0;
            p[2] = left ? 255 : 0;
            p[3] = left ? 0 : 255;
        }
    Save(dir / "in.png", *rgba);
    ASSERT_EQ(RunTool("convert " + Q(dir / "in.png") + " " + Q(dir / "a.webp") + " --lossless").status, 0);
    ImagePtr kept = Load(dir / "a.webp");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetMode(), IM_RGB | IM_ALPHA);
    // The 32 bytes are the whole of row 0, eight pixels of four bytes each. Lossless WebP must
    // keep alpha and colour unchanged.
    EXPECT_EQ(std::memcmp(kept->StoreRow(0), rgba->StoreRow(0), 32), 0);

    const struct {
        const char* options;
        unsigned char left[3];
    } cases[] = {
        {"", {127, 255, 127}},                      // over white: (255 * 128 + 255 * 127 + 127) / 255
        {" --background '#ff0000'", {127, 128, 0}}, // over red
    };
    for (auto const& c : cases) {
        auto r = RunTool("convert " + Q(dir / "in.png") + " " + Q(dir / "flat.bmp") + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        ImagePtr flat = Load(dir / "flat.bmp");
        ASSERT_TRUE(flat);
        ASSERT_EQ(flat->GetMode(), IM_RGB);
        const unsigned char* p = flat->StoreRow(0);
        EXPECT_EQ(p[0], c.left[0]) << c.options;
        EXPECT_EQ(p[1], c.left[1]) << c.options;
        EXPECT_EQ(p[2], c.left[2]) << c.options;
        // Byte 12 is x = 4, the first opaque blue pixel, three bytes per pixel in RGB. Alpha 255
        // lets the background contribute nothing.
        EXPECT_EQ(p[12 + 0], 0);
        EXPECT_EQ(p[12 + 2], 255) << c.options; // the opaque blue half as it was
    }
}

TEST(ToolFormats, GifTransparencyBecomesAlpha)
{
    TempFolder dir;
    ImagePtr palette = Pattern(IM_INDEXED, 6, 4);
    // Index 7 does not otherwise occur in this 6 x 4 pattern (row 0 runs 0 to 25, row 1 from 11),
    // so (0,0) is the one pixel that should become transparent.
    palette->StoreRow(0)[0] = 7;
    CImageMetadata metadata;
    metadata.transparentIndex = 7;
    Save(dir / "in.gif", *palette, &metadata);
    ASSERT_EQ(RunTool("convert " + Q(dir / "in.gif") + " " + Q(dir / "out.png")).status, 0);
    ImagePtr png = Load(dir / "out.png");
    ASSERT_TRUE(png);
    ASSERT_TRUE(png->HasAlpha());
    const int planes = png->GetPlanes();
    // Alpha comes first in each pixel, so the byte at x * planes is the alpha. It must be 0 where
    // the GIF index was the transparent one and 255 everywhere else.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(png->StoreRow(y)[x * planes], palette->StoreRow(y)[x] == 7 ? 0 : 255) << x << "," << y;
}

TEST(ToolFormats, ResizingWithAlphaLetsNoHiddenColourBleed)
{
    TempFolder dir;
    // Left half opaque red, right half fully transparent green.
    ImagePtr image(new CImage(IM_RGB | IM_ALPHA, 16, 16, 72));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            unsigned char* p = image->StoreRow(y) + 4 * x;
            p[0] = x < 8 ? 255 : 0;
            p[1] = x < 8 ? 255 : 0;
            p[2] = x < 8 ? 0 : 255;
            // The bytes are alpha, red, green, blue. The right half keeps full green under zero
            // alpha, which the resize must not blend in.
            p[3] = 0;
        }
    Save(dir / "in.png", *image);
    auto r = RunTool("resize " + Q(dir / "in.png") + " " + Q(dir / "out.png") + " 4x4");
    ASSERT_EQ(r.status, 0) << r.err;
    ImagePtr small = Load(dir / "out.png");
    ASSERT_TRUE(small);
    int partial = 0;
    // Shrinking 16 to 4 makes each output pixel cover four source columns. Output pixels with
    // alpha 0 are skipped. Every other pixel, including those straddling column 8 with partial
    // alpha, must stay pure red, since transparent source pixels carry no colour weight.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const unsigned char* p = small->StoreRow(y) + 4 * x;
            if (p[0] == 0)
                continue;
            partial += p[0] < 255;
            EXPECT_EQ(p[1], 255) << x << "," << y;
            EXPECT_EQ(p[2], 0) << x << "," << y;
            EXPECT_EQ(p[3], 0) << x << "," << y;
        }
    EXPECT_GT(partial, 0); // the edge is blended, and stays red
}

// A JPEG photo with EXIF (Make, Model, orientation), an ICC profile and a comment,
// tagged by exiftool; ImageMagick reads what the tool writes.
class ToolMetadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture is built with external tools: an ImageMagick gradient, an sRGB profile
        // written by Python's PIL, and a JPEG with that profile and a comment. Finally exiftool
        // sets Make, Model and a numeric Orientation of 6. Each step must exit 0, or the test
        // stops before it runs.
        ASSERT_EQ(std::system(("convert -size 48x32 gradient:red-blue " + Q(dir / "src.ppm")).c_str()), 0);
        ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image, ImageCms; "
                               "open('" +
                               (dir / "srgb.icc") +
                               "', 'wb').write(ImageCms.ImageCmsProfile("
                               "ImageCms.createProfile('sRGB')).tobytes())\"")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("convert " + Q(dir / "src.ppm") + " -profile " + Q(dir / "srgb.icc") +
                               " -set comment 'a test photo' " + Q(dir / "photo.jpg"))
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Tessera -Model=Bench -Orientation#=6 " +
                               Q(dir / "photo.jpg"))
                                  .c_str()),
                  0);
    }
    std::string Identify(std::string const& file, std::string const& format)
    {
        // Stderr is discarded, so a property the file lacks comes back as an empty string rather
        // than an error text.
        return Output("identify -format '" + format + "' " + Q(file) + " 2>/dev/null");
    }
    TempFolder dir;
};

TEST_F(ToolMetadata, TravelsToEveryFormatThatHoldsItAndStripDropsIt)
{
    // The reference profile is extracted from the source as raw bytes. Each output's extracted
    // profile must match it exactly.
    const std::string iccSource = Output("convert " + Q(dir / "photo.jpg") + " icc:- 2>/dev/null");
    ASSERT_FALSE(iccSource.empty());
    for (const char* ext : {".jpg", ".png", ".tif", ".webp"}) {
        const std::string out = dir / (std::string("out") + ext);
        auto r = RunTool("convert " + Q(dir / "photo.jpg") + " " + Q(out));
        ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
        // The ICC profile, byte for byte.
        EXPECT_EQ(Output("convert " + Q(out) + " icc:- 2>/dev/null"), iccSource) << ext;
        // EXIF fields as ImageMagick shows them (TIFF keeps Make and Model among its
        // own tags; for WebP ImageMagick keeps no EXIF properties, so exiftool reads
        // them there), and the orientation, now 1: the pixels were turned upright.
        const std::string e(ext);
        const std::string fields = e == ".webp"  ? Output("exiftool -s3 -Make -Model " + Q(out))
                                   : e == ".tif" ? Identify(out, "%[tiff:make]\n%[tiff:model]\n")
                                                 : Identify(out, "%[EXIF:Make]\n%[EXIF:Model]\n");
        EXPECT_EQ(fields, "Tessera\nBench\n") << ext;
        // -s3 prints the bare value, and the # asks for the number rather than its name.
        // Orientation 6 marks a quarter-turn, so a written value of 1 shows the pixels themselves
        // were rotated.
        EXPECT_EQ(Output("exiftool -s3 -Orientation# " + Q(out)), "1\n") << ext;
        if (std::string(ext) != ".webp") { // WebP holds no comment
            EXPECT_EQ(Identify(out, "%c"), "a test photo") << ext;
        }
        // Upright: the 48 x 32 stored pixels become 32 x 48.
        EXPECT_EQ(Identify(out, "%w x %h"), "32 x 48") << ext;

        const std::string stripped = dir / (std::string("stripped") + ext);
        // --strip must drop the profile, the EXIF Make field and the comment, each of which then
        // reads as empty.
        ASSERT_EQ(RunTool("convert --strip " + Q(dir / "photo.jpg") + " " + Q(stripped)).status, 0);
        EXPECT_EQ(Output("convert " + Q(stripped) + " icc:- 2>/dev/null"), "") << ext;
        EXPECT_EQ(Output("exiftool -s3 -Make " + Q(stripped)), "") << ext;
        EXPECT_EQ(Identify(stripped, "%c"), "") << ext;
    }
    // --no-auto-orient keeps the pixels and the tag as they are.
    ASSERT_EQ(RunTool("convert --no-auto-orient " + Q(dir / "photo.jpg") + " " + Q(dir / "stored.png")).status, 0);
    // Without auto-orientation the stored 48 x 32 size and the tag value 6 both pass through
    // unchanged.
    EXPECT_EQ(Identify(dir / "stored.png", "%w x %h %[EXIF:Orientation]"), "48 x 32 6");
}

} // namespace
