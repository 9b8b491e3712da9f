// tessera info: the text for people and the JSON Lines for scripts, which Python's
// json module reads back here.
#include "RunTool.h"
#include "exif/Exif.h"
#include "io/ImageFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

std::string Q(std::string const& path)
{
    return "'" + path + "'";
}

// Saves a small image of `mode` by the name's extension, with the metadata given.
void Save(std::string const& path, IMAGE_MODE mode, int width, int height, CImageMetadata const& metadata,
          double dpi = 72.0)
{
    CImage image(mode, width, height, dpi);
    if (ModeColorModel(mode) == IM_INDEXED) {
        CLut lut;
        lut.SetColors(4);
        image.SetLut(lut);
    }
    ImageFileStatus status;
    ASSERT_TRUE(CImageFile::Save(CString(path.c_str()), image, &metadata, status)) << path << ": " << status.reason;
}

// Runs a Python program with the text on its standard input; its standard output.
std::string Python(TempFolder const& dir, std::string const& program, std::string const& input)
{
    std::ofstream(dir / "py.in", std::ios::binary) << input;
    std::ofstream(dir / "py.py") << program;
    const std::string cmd = "/usr/bin/python3 " + Q(dir / "py.py") + " <" + Q(dir / "py.in") + " >" + Q(dir / "py.out");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << program;
    return ReadWhole(dir / "py.out");
}

CImageMetadata WithOrientation(int orientation)
{
    CImageMetadata m;
    CExif::SetOrientation(m.exif, orientation);
    return m;
}

} // namespace

// One object per line per file, in order, every key in each, the values those of the
// file; a failed file costs its error line on stderr only.
TEST(ToolInfoJson, EveryFormatGivesOneObjectPerLineWithStableKeys)
{
    TempFolder dir;
    CImageMetadata none;
    CImageMetadata photo = WithOrientation(6);
    photo.comment = "holiday";
    CImageMetadata profiled;
    profiled.icc.assign(3000, 7);
    profiled.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    struct Case {
        std::string name;
        IMAGE_MODE mode;
        CImageMetadata const* metadata;
        const char* expected; // format width height mode orientation frames
    } cases[] = {
        {"a.bmp", IM_RGB, &none, "BMP 5 4 RGB None 1"},
        {"b.gif", IM_INDEXED, &none, "GIF 5 4 indexed None 1"},
        {"c.jpg", IM_RGB, &photo, "JPEG 5 4 RGB 6 1"},
        {"d.tif", IM_GRAY16, &none, "TIFF 5 4 grey16 None 1"},
        {"e.png", IM_RGB | IM_ALPHA, &profiled, "PNG 5 4 RGB+alpha None 1"},
        {"f.webp", IM_RGB, &none, "WebP 5 4 RGB None 1"},
    };
    std::string args = "info --json";
    for (auto const& c : cases) {
        Save(dir / c.name, c.mode, 5, 4, *c.metadata);
        args += " " + Q(dir / c.name);
        if (c.name == "c.jpg")
            args += " " + Q(dir / "missing.png");
    }
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessera: " + (dir / "missing.png") + ": no such file\n");

    const std::string parsed = Python(dir,
                                      "import json, sys\n"
                                      "keys = None\n"
                                      "for line in sys.stdin:\n"
                                      "    o = json.loads(line)\n"
                                      "    k = list(o)\n"
                                      "    assert keys is None or k == keys, (k, keys)\n"
                                      "    keys = k\n"
                                      "    print(o['file'].split('/')[-1], o['format'], o['width'], o['height'],\n"
                                      "          o['mode'], o['orientation'], o['frames'])\n"
                                      "print(' '.join(keys))\n",
                                      r.out);
    std::string expected;
    for (auto const& c : cases)
        expected += c.name + " " + c.expected + "\n";
    expected += "file format width height mode bits_per_sample samples_per_pixel color_model compression subsampling "
                "interlaced progressive dpi_x dpi_y palette_size frames loop_count transparent_index orientation "
                "exif_bytes icc_bytes xmp_bytes comment exif file_bytes\n";
    EXPECT_EQ(parsed, expected) << r.out;

    const std::string sizes = Python(dir,
                                     "import json, sys\n"
                                     "for line in sys.stdin:\n"
                                     "    o = json.loads(line)\n"
                                     "    print(o['icc_bytes'], o['xmp_bytes'], o['exif_bytes'] > 0, o['comment'])\n",
                                     r.out);
    EXPECT_EQ(sizes, "0 0 False None\n0 0 False None\n0 0 True holiday\n0 0 False None\n"
                     "3000 37 False None\n0 0 False None\n");
}

// Text from a file reaches the JSON escaped: quotes, backslashes, control characters,
// and bytes that are not UTF-8 (replaced by U+FFFD) all still parse.
TEST(ToolInfoJson, StringsAreEscapedAndInvalidUtf8Replaced)
{
    TempFolder dir;
    CImageMetadata m;
    m.comment = std::string("a \"quote\" a \\ back\nnew\ttab \x01 \xC3\xA9 \xFF \xE2\x82", 36);
    Save(dir / "c.jpg", IM_GRAY, 3, 3, m);
    ToolResult r = RunTool("info --json " + Q(dir / "c.jpg"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string parsed =
        Python(dir, "import json, sys\nprint(ascii(json.loads(sys.stdin.readline())['comment']))\n", r.out);
    EXPECT_EQ(parsed, "'a \"quote\" a \\\\ back\\nnew\\ttab \\x01 \\xe9 \\ufffd \\ufffd\\ufffd'\n") << r.out;
}

// For people: dpi rounded to two decimals, sizes in KB, the orientation named, the
// EXIF fields listed, control characters of a comment made visible.
TEST(ToolInfo, PeopleReadRoundedDpiSizesAndNamedOrientation)
{
    TempFolder dir;
    CImageMetadata m = WithOrientation(6);
    m.icc.assign(3000, 7);
    m.comment = "two\nlines";
    Save(dir / "p.png", IM_RGB, 6, 5, m, 96.012); // pHYs 3780 pixels per metre
    ToolResult r = RunTool("info " + Q(dir / "p.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"  size:         6 x 5\n", "  dpi:          96.01\n", "  orientation:  6 (rotate 90 CW)\n",
                             "  ICC profile:  2.9 KB\n", "  comment:      two\\nlines\n", "  compression:  deflate\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    ToolResult help = RunTool("info --help");
    EXPECT_NE(help.out.find("JSON Lines"), std::string::npos);
    EXPECT_NE(help.out.find("exif_bytes, icc_bytes, xmp_bytes"), std::string::npos);
}

// An image over the pixel limit is named with its size, as a load would refuse it;
// the description itself decodes nothing.
TEST(ToolInfo, AnImageOverThePixelLimitGetsItsSizeInTheErrorLine)
{
    TempFolder dir;
    Save(dir / "big.png", IM_GRAY, 200, 100, CImageMetadata());
    ToolResult r = RunTool("info --limit-pixels 19999 " + Q(dir / "big.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("200 x 100 is larger than the pixel limit"), std::string::npos) << r.err;
}
