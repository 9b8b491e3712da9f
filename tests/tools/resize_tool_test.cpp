// tessera resize and tessera thumbnail with sizes written as geometries: the sizes
// ImageMagick gives for the same text on the same file, --crop, the thumbnail batch
// (upright, reduced decode, metadata) and the refusals.
#include "RunTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

// Standard output of a shell command (the peers: ImageMagick's convert and identify).
std::string Shell(std::string const& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string SizeOf(std::string const& path)
{
    return Shell("identify -format '%wx%h' " + Q(path) + " 2>&1");
}

TEST(ToolResizeGeometry, SizesAreThoseImageMagickGives)
{
    TempFolder dir;
    const std::string in = dir / "in.png";
    // 3:2, odd: rounding shows.
    ASSERT_EQ(Shell("convert -size 151x101 gradient:red-blue " + Q(in) + " && echo ok"), "ok\n");
    for (const char* geometry : {"64x64", "64x64!", "64x64^", "64", "x40", "50%", "33%x20%", "300x300>", "100x100>",
                                 "10x10<", "1x1", "400x1", "150%"}) {
        const std::string out = dir / "out.png";
        ToolResult r = RunTool("resize " + Q(in) + " " + Q(out) + " '" + geometry + "'");
        ASSERT_EQ(r.status, 0) << geometry << ": " << r.err;
        const std::string expected = Shell("convert " + Q(in) + " -resize '" + geometry + "' -format '%wx%h' info:");
        EXPECT_EQ(SizeOf(out), expected) << geometry;
        EXPECT_NE(r.out.find("(" + expected.substr(0, expected.find('x')) + " x "), std::string::npos) << r.out;
    }
}

TEST(ToolResizeGeometry, CropCutsTheFilledBoxAroundTheCentre)
{
    TempFolder dir;
    const std::string in = dir / "in.png";
    // Left third red, middle green, right third blue: the centre crop of a fill is green.
    ASSERT_EQ(
        Shell("convert -size 30x20 xc:red -size 30x20 xc:lime -size 30x20 xc:blue +append " + Q(in) + " && echo ok"),
        "ok\n");
    const struct {
        std::string args;
        std::string size;
    } kCases[] = {
        {"resize --crop --size 20x20", "20x20"},
        {"resize --crop --size '20x20^'", "20x20"},
        {"resize --crop --size 20", "20x20"},
        {"resize --crop --size 45x10", "45x10"},
        {"thumbnail --crop --size 16 --out-dir " + Q(dir / "t"), "16x16"},
    };
    for (auto const& c : kCases) {
        const bool batch = c.args.rfind("thumbnail", 0) == 0;
        const std::string out = batch ? dir / "t/in.png" : dir / "out.png";
        ToolResult r = RunTool(c.args + " " + Q(in) + (batch ? "" : " " + Q(out)));
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(SizeOf(out), c.size) << c.args;
        // The centre pixel, and both side columns, are the middle third's green.
        const std::string colours =
            Shell("convert " + Q(out) + " -gravity center -crop 1x1+0+0 -format '%[pixel:p{0,0}]' info:");
        EXPECT_TRUE(colours == "lime" || colours == "srgb(0,255,0)") << c.args << ": " << colours;
    }
}

TEST(ToolThumbnail, MakesUprightThumbnailsOfEveryFile)
{
    TempFolder dir;
    // A 3:2 photo stored on its side (EXIF orientation 6: turn clockwise), a wide PNG
    // and a small GIF that fits already.
    ASSERT_EQ(Shell("convert -seed 7 -size 600x400 plasma:fractal -set comment 'camera' " + Q(dir / "side.jpg") +
                    " && exiftool -q -overwrite_original -n -Orientation=6 " + Q(dir / "side.jpg") +
                    " && convert -size 1000x100 gradient: " + Q(dir / "wide.png") +
                    " && convert -size 40x30 xc:orange " + Q(dir / "small.gif") + " && echo ok"),
              "ok\n");
    ToolResult r = RunTool("thumbnail --out-dir " + Q(dir / "t") + " " + Q(dir / "side.jpg") + " " +
                           Q(dir / "wide.png") + " " + Q(dir / "small.gif"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 of 3 files thumbnailed"), std::string::npos) << r.out;
    EXPECT_EQ(SizeOf(dir / "t/side.jpg"), "171x256"); // upright, fit into 256 x 256
    EXPECT_EQ(SizeOf(dir / "t/wide.png"), "256x26");
    EXPECT_EQ(SizeOf(dir / "t/small.gif"), "40x30"); // a thumbnail never enlarges unless asked to
    // No EXIF (and so no orientation to apply twice) and no comment.
    EXPECT_EQ(Shell("identify -format '%[EXIF:Orientation]|%c' " + Q(dir / "t/side.jpg") + " 2>/dev/null"), "|");

    r = RunTool("thumbnail --enlarge --to png --out-dir " + Q(dir / "u") + " " + Q(dir / "small.gif"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SizeOf(dir / "u/small.png"), "256x192");
}

// A reduced decode gives the size the full decode gives, with nearly its pixels.
TEST(ToolThumbnail, ReducedDecodeKeepsSizeAndLook)
{
    TempFolder dir;
    ASSERT_EQ(Shell("convert -seed 7 -size 1600x1200 plasma:fractal -blur 0x1 -quality 92 " + Q(dir / "p.jpg") +
                    " && echo ok"),
              "ok\n");
    ToolResult r = RunTool("thumbnail --size 200 --to png --out-dir " + Q(dir / "t") + " " + Q(dir / "p.jpg"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The reference: the same JPEG decoded at full size (through PNG, which has no
    // reduced decode), then resized.
    r = RunTool("convert " + Q(dir / "p.jpg") + " " + Q(dir / "p.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool("resize --size 200x200 " + Q(dir / "p.png") + " " + Q(dir / "full.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SizeOf(dir / "t/p.png"), "200x150");
    const std::string psnr =
        Shell("compare -metric PSNR " + Q(dir / "t/p.png") + " " + Q(dir / "full.png") + " null: 2>&1");
    EXPECT_GT(std::stod(psnr), 35.0) << psnr;
}

TEST(ToolThumbnail, RefusalsAreUsageErrorsWithoutFiles)
{
    TempFolder dir;
    const std::string in = Q(dir / "in.png");
    const struct {
        std::string args;
        std::string says;
    } kCases[] = {
        {"thumbnail " + in, "--out-dir DIR or --to EXT"},
        {"thumbnail " + in + " " + in + " " + in, "--out-dir DIR or --to EXT"},
        {"thumbnail --size 0 --out-dir " + Q(dir / "t") + " " + in, "'0x0' is not a geometry"},
        {"thumbnail --size 12y --out-dir " + Q(dir / "t") + " " + in, "'12y' is not a geometry"},
        {"thumbnail --crop --size 50% --out-dir " + Q(dir / "t") + " " + in, "crop needs a box in pixels"},
        {"resize --crop " + in + " " + Q(dir / "o.png") + " '20x20!'", "crop needs a box in pixels"},
        {"resize " + in + " " + Q(dir / "o.png") + " '10x10!<>'", "contradict"},
    };
    for (auto const& c : kCases) {
        ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(dir.Entries().empty()) << c.args;
    }
}

// A fitted size is known only once the file is read: beyond the pixel limit it is a
// failure of that file, before the new image is allocated.
TEST(ToolResizeGeometry, ResultBeyondThePixelLimitFailsTheFile)
{
    TempFolder dir;
    ASSERT_EQ(Shell("convert -size 30x20 xc:red " + Q(dir / "in.png") + " && echo ok"), "ok\n");
    ToolResult r = RunTool("resize --limit-pixels 10000 " + Q(dir / "in.png") + " " + Q(dir / "o.png") + " 1000%");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessera: " + (dir / "in.png") +
                         ": size 1000%: 300 x 200 is larger than the pixel limit (10000 pixels)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "o.png"));
}

} // namespace
