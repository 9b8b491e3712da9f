// tessera raster: SVG path strings into grey BMP masks, colours over backgrounds in
// any format, path data from files and the paths of simple SVG files.
#include "RunTool.h"
#include "io/ImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A minimal reader for the tool's output: 8-bit palette or 24/32-bit BMP, returned as
// grey values row by row, top first. Empty on anything else.
std::vector<int> ReadGreyBmp(std::string const& bytes, int& width, int& height)
{
    auto u16 = [&](size_t o) { return uint32_t(uint8_t(bytes[o])) | uint32_t(uint8_t(bytes[o + 1])) << 8; };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return {};
    uint32_t offset = u32(10), header = u32(14);
    width = int32_t(u32(18));
    int32_t h = int32_t(u32(22));
    int bits = int(u16(28));
    bool bottomUp = h > 0;
    height = bottomUp ? h : -h;
    if (u32(30) != 0 || (bits != 8 && bits != 24 && bits != 32))
        return {};
    size_t stride = (size_t(width) * bits / 8 + 3) & ~size_t(3);
    if (offset + stride * height > bytes.size())
        return {};
    std::vector<int> grey;
    for (int y = 0; y < height; ++y) {
        size_t row = offset + stride * size_t(bottomUp ? height - 1 - y : y);
        for (int x = 0; x < width; ++x) {
            if (bits == 8) {
                size_t entry = 14 + header + 4 * size_t(uint8_t(bytes[row + x]));
                grey.push_back(uint8_t(bytes[entry + 1])); // green of a grey entry
            } else {
                grey.push_back(uint8_t(bytes[row + x * bits / 8 + 1]));
            }
        }
    }
    return grey;
}

std::vector<int> RasterFile(std::string const& svg, std::string const& options, int& width, int& height)
{
    TempFolder dir;
    std::string out = dir / "mask.bmp";
    ToolResult r = RunTool("raster '" + svg + "' '" + out + "' " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadGreyBmp(ReadWhole(out), width, height);
}

TEST(ToolRaster, WritesTheMaskOfAnSvgPath)
{
    struct Case {
        const char* svg;
        const char* options;
        std::vector<int> want;
    } cases[] = {
        // The half-pixel square at level 4, absolute and relative forms.
        {"M0.5 0.5 L3.5 0.5 L3.5 3.5 L0.5 3.5 Z",
         "--size 4x4 --level 4",
         {63, 127, 127, 63, 127, 255, 255, 127, 127, 255, 255, 127, 63, 127, 127, 63}},
        {"m.5,.5 h3 v3 h-3 z",
         "--size 4x4 --level 4",
         {63, 127, 127, 63, 127, 255, 255, 127, 127, 255, 255, 127, 63, 127, 127, 63}},
        // Implicit lines after M, and a hole under both rules.
        {"M0 0 4 0 4 4 0 4Z M1 1 H3 V3 H1 Z",
         "--size 4x4 --evenodd --level 1",
         {255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
        {"M0 0 4 0 4 4 0 4Z M1 1 H3 V3 H1 Z", "--size 4x4 --nonzero --level 1", std::vector<int>(16, 255)},
        // The triangle at level 16.
        {"M0 0L4 0L0 4z", "--size 4x4", {255, 255, 255, 135, 255, 255, 135, 0, 255, 135, 0, 0, 135, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        int w = 0, h = 0;
        auto grey = RasterFile(c.svg, c.options, w, h);
        EXPECT_EQ(w, 4) << c.svg;
        EXPECT_EQ(h, 4) << c.svg;
        EXPECT_EQ(grey, c.want) << c.svg << " " << c.options;
    }
}

TEST(ToolRaster, CurvesAndSmoothCurvesAgree)
{
    // S reflects the previous control point: both strings describe the same outline.
    int w = 0, h = 0;
    auto full = RasterFile("M2 10 C2 2 10 2 10 10 C10 18 18 18 18 10 V19 H2 Z", "--size 20x20", w, h);
    auto smooth = RasterFile("M2 10 C2 2 10 2 10 10 S18 18 18 10 V19 H2 Z", "--size 20x20", w, h);
    auto relative = RasterFile("m2 10 c0-8 8-8 8 0 s8 8 8 0 v9 h-16 z", "--size 20x20", w, h);
    ASSERT_EQ(full.size(), 400u);
    EXPECT_EQ(smooth, full);
    EXPECT_EQ(relative, full);
    EXPECT_EQ(full[5 * 20 + 6], 255);  // inside the upper bump
    EXPECT_EQ(full[15 * 20 + 6], 255); // the lower body
    EXPECT_EQ(full[14 * 20 + 14], 0);  // inside the lower bump's hollow
}

TEST(ToolRaster, RefusesBadArguments)
{
    TempFolder dir;
    std::string out = "'" + (dir / "m.bmp") + "'";
    const char* bad[] = {
        "'M0 0 L1 1' %s", // no size
        "'M0 0 L1 1' %s --size 0x4",
        "'M0 0 L1 1' %s --size 40000x4",
        "'M0 0 L1 1' %s --size 4x4 --level 0",
        "'M0 0 L1 1' %s --size 4x4 --level 17",
        "'M0 0 L1 1' %s --size 4x4 --level x",
        "'L1 1' %s --size 4x4",          // no move first
        "'M0 0 X1 1 2 2' %s --size 4x4", // unknown command
        "'M0 0 L1 1' %s --size 4x4 --fill bogus",
        "'M0 0 L1 1' %s --size 4x4 --background red", // a mask has no background
        "'M0 0 A1 1 0 2 0 3 3' %s --size 4x4",        // a flag that is not 0 or 1
        "'M0 0 L1' %s --size 4x4",                    // missing number
        "'M0 0 L1e9 1' %s --size 4x4",                // out of the 16.16 range
        "'' %s --size 4x4",
        "'M0 0' %s --size 4x4 --bogus",
        "'M0 0' --size 4x4", // no output
    };
    for (const char* pattern : bad) {
        std::string args = pattern;
        size_t at = args.find("%s");
        if (at != std::string::npos)
            args.replace(at, 2, out);
        ToolResult r = RunTool("raster " + args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.err.find("tessera: "), std::string::npos) << args;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "m.bmp")) << args;
    }
}

// The pixels of an image file as R, G, B, A (A 255 without alpha), row by row.
struct Pixels {
    int width = 0, height = 0;
    bool alpha = false;
    std::vector<int> rgba;
    int At(int x, int y, int channel) const { return rgba[(size_t(y) * width + x) * 4 + channel]; }
};

Pixels ReadPixels(std::string const& path)
{
    Pixels p;
    ImageFileStatus status;
    std::unique_ptr<CImage> image(CImageFile::Load(CString(path), nullptr, status));
    EXPECT_TRUE(image) << path << ": " << status.reason;
    if (!image)
        return p;
    const IMAGE_MODE mode = image->GetMode();
    EXPECT_TRUE(mode == IM_RGB || mode == IMAGE_MODE(IM_RGB | IM_ALPHA)) << path << " mode " << int(mode);
    p.width = image->Width();
    p.height = image->Height();
    p.alpha = mode & IM_ALPHA;
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* px = row + x * (p.alpha ? 4 : 3);
            p.rgba.insert(p.rgba.end(), {px[p.alpha], px[p.alpha + 1], px[p.alpha + 2], p.alpha ? px[0] : 255});
        }
    }
    return p;
}

void WriteText(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// --fill paints the mask's coverage m over the background: each channel
// background + (fill - background) * m / 255, and with a transparent background the
// alpha is m (and the colour the fill's own).
TEST(ToolRaster, FillPaintsTheCoverageOverTheBackground)
{
    // A band with a half-covered row and a diagonal edge.
    const std::string svg = "M0 0 H8 V3.5 L4 7 H0 Z";
    int w = 0, h = 0;
    auto mask = RasterFile(svg, "--size 8x8", w, h);
    ASSERT_EQ(mask.size(), 64u);
    struct Case {
        const char* file;
        const char* options;
        int fill[4], background[4];
        int tolerance; // JPEG: lossy
    } cases[] = {
        {"a.png", "--fill red", {255, 0, 0, 255}, {255, 255, 255, 255}, 0},
        {"b.png", "--fill '#336699' --background black", {0x33, 0x66, 0x99, 255}, {0, 0, 0, 255}, 0},
        {"c.bmp", "--fill 'rgb(10, 200, 30)' --background navy", {10, 200, 30, 255}, {0, 0, 128, 255}, 0},
        {"d.png", "--fill navy --background none", {0, 0, 128, 255}, {0, 0, 0, 0}, 0},
        // JPEG: grey levels only, away from the subsampled chroma.
        {"e.jpg", "--fill white --background black", {255, 255, 255, 255}, {0, 0, 0, 255}, 24},
    };
    for (auto const& c : cases) {
        TempFolder dir;
        const std::string out = dir / c.file;
        ToolResult r = RunTool("raster '" + svg + "' '" + out + "' --size 8x8 " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        Pixels p = ReadPixels(out);
        ASSERT_EQ(p.width, 8);
        ASSERT_EQ(p.height, 8);
        EXPECT_EQ(p.alpha, c.background[3] != 255) << c.file;
        int worst = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int m = mask[y * 8 + x];
                for (int k = 0; k < 4; ++k) {
                    int want;
                    if (p.alpha) // straight alpha: the colour is the fill's wherever it covers
                        want = k == 3 ? m : (m ? c.fill[k] : c.background[k]);
                    else
                        want = int(std::lround(c.background[k] + (c.fill[k] - c.background[k]) * m / 255.0));
                    worst = std::max(worst, std::abs(p.At(x, y, k) - want));
                }
            }
        EXPECT_LE(worst, c.tolerance) << c.file << " " << c.options;
    }
}

TEST(ToolRaster, ReadsPathDataFromAFile)
{
    TempFolder dir;
    WriteText(dir / "shape.txt", "M2 10 C2 2 10 2 10 10 S18 18 18 10\nQ 18 19 10 19 T2 10 Z\n");
    int w = 0, h = 0;
    auto inline_ = RasterFile("M2 10 C2 2 10 2 10 10 S18 18 18 10 Q 18 19 10 19 T2 10 Z", "--size 20x20", w, h);
    ToolResult r = RunTool("raster '@" + (dir / "shape.txt") + "' '" + (dir / "m.bmp") + "' --size 20x20");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadGreyBmp(ReadWhole(dir / "m.bmp"), w, h), inline_);

    // A file that is missing, and one whose data is refused, are named with the reason.
    r = RunTool("raster '@" + (dir / "none.txt") + "' '" + (dir / "m2.bmp") + "' --size 20x20");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessera: " + (dir / "none.txt") + ": no such file\n");
    WriteText(dir / "bad.txt", "M0 0 L1");
    r = RunTool("raster '@" + (dir / "bad.txt") + "' '" + (dir / "m2.bmp") + "' --size 20x20");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessera: " + (dir / "bad.txt") + ": SVG path: number expected at offset 7\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "m2.bmp"));
}

// The <path> elements of a small SVG file painted in order, with their fill and
// fill-rule (attributes or style), skipping <defs> and fill="none"; the size from
// width/height or the viewBox, whose origin is the image's corner.
TEST(ToolRaster, PaintsThePathsOfAnSvgFile)
{
    const std::string svg = "<?xml version=\"1.0\"?>\n<!-- <path d='M0 0 H9'/> in a comment -->\n"
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40px\" height=\"30\">\n"
                            "  <path d=\"M0 0 H40 V30 H0 Z\" fill=\"#00f\"/>\n"
                            "  <path d='M5 5 H35 V25 H5 Z M10 10 H30 V20 H10 Z' style='fill: yellow; "
                            "fill-rule:evenodd'/>\n"
                            "  <defs><path d=\"M0 0 H40 V30 Z\" fill=\"red\"/></defs>\n"
                            "  <path d=\"M0 0 H40 V2 H0 Z\" fill=\"none\"/>\n"
                            "  <path d=\"M36 26 h4 v4 h-4 z\"/>\n" // black, the default fill
                            "</svg>\n";
    TempFolder dir;
    WriteText(dir / "d.svg", svg);
    ToolResult r = RunTool("raster '" + (dir / "d.svg") + "' '" + (dir / "d.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    Pixels p = ReadPixels(dir / "d.png");
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    auto colour = [&](int x, int y) {
        return std::vector<int>{p.At(x, y, 0), p.At(x, y, 1), p.At(x, y, 2), p.At(x, y, 3)};
    };
    using C = std::vector<int>;
    EXPECT_EQ(colour(1, 1), (C{0, 0, 255, 255}));   // blue, nothing over it
    EXPECT_EQ(colour(6, 6), (C{255, 255, 0, 255})); // yellow ring
    EXPECT_EQ(colour(15, 15), (C{0, 0, 255, 255})); // the even-odd hole
    EXPECT_EQ(colour(38, 28), (C{0, 0, 0, 255}));   // default black

    // --fill replaces every fill colour (not fill="none"); an @ file starting with '<'
    // is read as SVG too; --size wins over the file's size.
    WriteText(dir / "d.txt", svg);
    r = RunTool("raster '@" + (dir / "d.txt") + "' '" + (dir / "e.png") + "' --fill lime --size 20x20");
    ASSERT_EQ(r.status, 0) << r.err;
    p = ReadPixels(dir / "e.png");
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(colour(1, 1), (C{0, 255, 0, 255}));
    EXPECT_EQ(colour(15, 15), (C{0, 255, 0, 255}));

    // The size from the viewBox alone, its origin moved to the corner.
    WriteText(dir / "v.svg", "<svg viewBox='100 50 10 8'><path d='M100 50 h5 v8 h-5 z' fill='red'/></svg>");
    r = RunTool("raster '" + (dir / "v.svg") + "' '" + (dir / "v.png") + "' --background none");
    ASSERT_EQ(r.status, 0) << r.err;
    p = ReadPixels(dir / "v.png");
    ASSERT_EQ(p.width, 10);
    ASSERT_EQ(p.height, 8);
    EXPECT_EQ(colour(0, 0), (C{255, 0, 0, 255}));
    EXPECT_EQ(colour(4, 7), (C{255, 0, 0, 255}));
    EXPECT_EQ(colour(5, 0)[3], 0);
}

TEST(ToolRaster, RefusesSvgFilesItCannotDrawWithTheReason)
{
    struct Case {
        const char* svg;
        const char* reason;
    } cases[] = {
        {"<svg width='9' height='9'><g transform='scale(2)'><path d='M0 0 H9 V9 Z'/></g></svg>",
         "SVG: <g> has a transform, which this reader does not apply"},
        {"<svg width='20' height='20' viewBox='0 0 10 10'><path d='M0 0 H9 V9 Z'/></svg>",
         "SVG: a viewBox that scales the drawing is not supported"},
        {"<svg width='9' height='9'><path d='M0 0 H9 V9 Z' fill='url(#g)'/></svg>",
         "SVG: fill 'url(#g)' is not a colour this reader takes (a name, #rgb, #rrggbb or rgb(r, g, b))"},
        {"<svg width='9' height='9'><path d='M0 0 H9 V9 Z' fill-rule='odd'/></svg>",
         "SVG: fill-rule 'odd' is not nonzero or evenodd"},
        {"<svg width='9' height='9'><path d='M0 0 H9 V9 Z'/><path d='M0 0 L'/></svg>",
         "path 2: SVG path: number expected at offset 6"},
        {"<svg width='9' height='9'><rect width='9' height='9'/></svg>", "SVG: no <path> element with a d attribute"},
        {"<svg width='9' height='9'><path d='M0 0 H9 V9 Z'</svg>", "SVG: a damaged attribute in <path> at offset 48"},
        {"<svg width='9' height='9'><path d='M0 0 H9 V9 Z/></svg>", "SVG: an attribute value is not closed in <path>"},
        {"<svg width='9cm' height='9'><path d='M0 0 H9 V9 Z'/></svg>",
         "SVG: width and height must be lengths in pixels from 1 to 32767"},
        {"<path d='M0 0 H9 V9 Z'/>", "SVG: a <path> before the <svg> element"},
        {"<!-- never closed <svg>", "SVG: a comment or declaration is not closed"},
        {"<svg><path d='M0 0 H9 V9 Z'/></svg>", nullptr}, // no size anywhere: a usage error
    };
    for (auto const& c : cases) {
        TempFolder dir;
        WriteText(dir / "x.svg", c.svg);
        ToolResult r = RunTool("raster '" + (dir / "x.svg") + "' '" + (dir / "x.png") + "'");
        EXPECT_NE(r.status, 0) << c.svg;
        if (c.reason)
            EXPECT_EQ(r.err, "tessera: " + (dir / "x.svg") + ": " + c.reason + "\n") << c.svg;
        else
            EXPECT_NE(r.err.find("--size WxH is required (the SVG gives no width and height)"), std::string::npos)
                << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png")) << c.svg;
    }
}

} // namespace
