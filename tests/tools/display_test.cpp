// The crc and view commands. The view test under Xvfb runs only when xvfb-run and xwd
// are installed (packages xvfb, xauth, x11-apps); the snapshot tests need a build
// that writes BMP files.
#include "RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An image as 0x00RRGGBB pixels, rows top to bottom.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> p;
    std::uint32_t at(int x, int y) const { return p[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t Rgb(int r, int g, int b)
{
    return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

// The tool's generated sample picture (`--sample WxH`), pixel by pixel.
std::uint32_t SamplePixel(int x, int y, int width, int height)
{
    const double cx = width / 2.0, cy = height / 2.0;
    double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    bool ring = static_cast<int>(d / 12.0) % 2 == 0;
    if (x < width / 8 && y < height / 8)
        return Rgb(240, 240, 240);
    return Rgb(255 * x / std::max(1, width - 1), 255 * y / std::max(1, height - 1), ring ? 200 : 60);
}

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::uint32_t Big32(std::string const& s, std::size_t at)
{
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// An X window dump (xwd) of a true-colour screen: header of big-endian 32-bit fields,
// the window name, ncolors colour entries of 12 bytes, then the pixels in the dump's
// byte order.
bool ParseXwd(std::string const& xwd, Pixels& out)
{
    if (xwd.size() < 100)
        return false;
    auto field = [&](int i) { return Big32(xwd, 4 * static_cast<std::size_t>(i)); };
    std::uint32_t headerSize = field(0), version = field(1), format = field(2), width = field(4), height = field(5),
                  byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14),
                  greenMask = field(15), blueMask = field(16), ncolors = field(19);
    if (version != 7 || format != 2 /* ZPixmap */ || bitsPerPixel != 32)
        return false;
    std::size_t data = headerSize + 12ull * ncolors;
    if (xwd.size() < data + static_cast<std::size_t>(bytesPerLine) * height)
        return false;
    auto channel = [](std::uint32_t v, std::uint32_t mask) {
        int shift = 0;
        while (mask && !((mask >> shift) & 1))
            ++shift;
        return (v & mask) >> shift;
    };
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.p.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(xwd.data()) + data +
                                     static_cast<std::size_t>(y) * bytesPerLine + 4 * x;
            std::uint32_t v = byteOrder == 0 ? (b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24)
                                             : (std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
            out.p[static_cast<std::size_t>(y) * width + x] =
                Rgb(channel(v, redMask), channel(v, greenMask), channel(v, blueMask));
        }
    return true;
}

void Put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A small BMP encoder for test inputs: 24-bit, or 8-bit with `palette` (0x00RRGGBB).
std::string EncodeBmp(Pixels const& image, std::vector<std::uint32_t> const& palette = {},
                      std::vector<unsigned char> const& indices = {})
{
    const bool indexed = !palette.empty();
    const int bits = indexed ? 8 : 24;
    const std::uint32_t stride = (image.width * bits / 8 + 3) / 4 * 4;
    const std::uint32_t tableBytes = indexed ? 4 * 256 : 0;
    const std::uint32_t offset = 14 + 40 + tableBytes;
    std::string s = "BM";
    Put32(s, offset + stride * image.height);
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, 40);
    Put32(s, image.width);
    Put32(s, image.height);
    Put16(s, 1);
    Put16(s, bits);
    for (int i = 0; i < 6; ++i)
        Put32(s, i == 1 ? stride * image.height : i == 4 && indexed ? 256 : 0);
    for (std::size_t i = 0; indexed && i < 256; ++i)
        Put32(s, i < palette.size() ? palette[i] : 0);
    for (int y = image.height - 1; y >= 0; --y) { // bottom-up
        std::string row;
        for (int x = 0; x < image.width; ++x) {
            if (indexed) {
                row += static_cast<char>(indices[static_cast<std::size_t>(y) * image.width + x]);
            } else {
                std::uint32_t c = image.at(x, y);
                row += static_cast<char>(c & 0xFF);
                row += static_cast<char>(c >> 8 & 0xFF);
                row += static_cast<char>(c >> 16 & 0xFF);
            }
        }
        row.resize(stride, '\0');
        s += row;
    }
    return s;
}

// Reads a 24-bit uncompressed BMP.
bool DecodeBmp24(std::string const& s, Pixels& out)
{
    auto le32 = [&](std::size_t at) {
        return std::uint32_t(static_cast<unsigned char>(s[at])) |
               std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 8 |
               std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 16 |
               std::uint32_t(static_cast<unsigned char>(s[at + 3])) << 24;
    };
    if (s.size() < 54 || s[0] != 'B' || s[1] != 'M' || static_cast<unsigned char>(s[28]) != 24 || le32(30) != 0)
        return false;
    std::uint32_t offset = le32(10);
    int width = static_cast<int>(le32(18)), height = static_cast<int>(le32(22));
    bool bottomUp = height > 0;
    height = std::abs(height);
    std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    if (s.size() < offset + stride * height)
        return false;
    out.width = width;
    out.height = height;
    out.p.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(s.data()) + offset + stride * (bottomUp ? height - 1 - y : y);
        for (int x = 0; x < width; ++x)
            out.p[static_cast<std::size_t>(y) * width + x] = Rgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return true;
}

Pixels Gradient(int width, int height)
{
    Pixels img;
    img.width = width;
    img.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.p.push_back(Rgb((x * 37) & 0xFF, (y * 53) & 0xFF, (x * y) & 0xFF));
    return img;
}

// Runs `tessera view ARGS` on a virtual X screen and dumps the screen once the tool
// reports the window shown. Then, when xdotool is there, presses a key in the window
// titled `title` and notes in `closed` how the tool ended ("exit 0"), or "open" when
// it was still running after 5 s. Every step has a time limit.
bool ViewUnderXvfb(TempFolder const& tmp, std::string const& args, std::string const& title, Pixels& screen,
                   std::string& closed, std::string& log)
{
    const std::string out = tmp / "view.out", err = tmp / "view.err", dump = tmp / "screen.xwd", ended = tmp / "closed";
    std::string script = "'" + std::string(TESSERA_TOOL) + "' view " + args + " >'" + out + "' 2>'" + err +
                         "' & pid=$!\n"
                         "i=0; until grep -q showing '" +
                         out +
                         "'; do i=$((i+1)); [ $i -gt 200 ] && break; "
                         "kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                         "xwd -root -silent >'" +
                         dump +
                         "'\n"
                         "if command -v xdotool >/dev/null; then\n"
                         "  wid=$(xdotool search --name '" +
                         title +
                         "' | head -n 1)\n"
                         "  [ -n \"$wid\" ] && xdotool key --window \"$wid\" q\n"
                         "  i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 50 ]; do i=$((i+1)); sleep 0.1; done\n"
                         "fi\n"
                         "if kill -0 $pid 2>/dev/null; then kill $pid; wait $pid; echo open >'" +
                         ended +
                         "';\n"
                         "else wait $pid; echo \"exit $?\" >'" +
                         ended + "'; fi\n";
    std::ofstream(tmp / "run.sh") << script;
    std::string cmd = "timeout -k 5 60 xvfb-run -a -s '-screen 0 160x120x24' sh '" + (tmp / "run.sh") + "' >'" +
                      (tmp / "xvfb.log") + "' 2>&1";
    int status = std::system(cmd.c_str());
    closed = ReadWhole(ended);
    log = "xvfb-run status " + std::to_string(status) + "\n" + ReadWhole(tmp / "xvfb.log") + ReadWhole(out) +
          ReadWhole(err);
    return ParseXwd(ReadWhole(dump), screen);
}

} // namespace

TEST(CrcCommand, PrintsEachChecksumInHex)
{
    TempFolder tmp;
    std::ofstream(tmp / "abc") << "abc";
    std::ofstream(tmp / "empty");
    auto r = RunTool("crc '" + (tmp / "abc") + "' '" + (tmp / "empty") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3ab551ce  " + (tmp / "abc") + "\n00000000  " + (tmp / "empty") + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(CrcCommand, ReportsEachFailingFileAndGoesOn)
{
    TempFolder tmp;
    std::ofstream(tmp / "ab") << "ab";
    auto r = RunTool("crc '" + (tmp / "missing") + "' '" + tmp.path.string() + "' '" + (tmp / "ab") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "3ab551ce  " + (tmp / "ab") + "\n");
    EXPECT_NE(r.err.find("tessera: " + (tmp / "missing") + ": no such file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tessera: " + tmp.path.string() + ": is a folder"), std::string::npos) << r.err;

    auto none = RunTool("crc");
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("no input file"), std::string::npos) << none.err;
}

TEST(ViewCommand, WithoutADisplaySaysSoAndFails)
{
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    auto r = RunTool("view --sample 16x8");
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
}

TEST(ViewCommand, RefusesBadArgumentsAndMissingFiles)
{
    TempFolder tmp;
    for (std::string args : {"", "--sample 0x5", "--sample", "--frobnicate x.bmp", "a.bmp b.bmp"}) {
        auto r = RunTool("view " + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("tessera: "), std::string::npos) << args;
    }
    auto r = RunTool("view '" + (tmp / "missing.bmp") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(tmp / "missing.bmp"), std::string::npos) << r.err;
}

TEST(ViewCommand, SnapshotShowsEveryPixelOfTheFile)
{
    TempFolder tmp;
    Pixels rgb = Gradient(13, 7);
    std::ofstream(tmp / "rgb.bmp", std::ios::binary) << EncodeBmp(rgb);
    // A palette image whose table is not grey: index i is shown as palette[i].
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(Rgb(i, 255 - i, (i * 5) & 0xFF));
    Pixels indexed;
    indexed.width = 6;
    indexed.height = 5;
    std::vector<unsigned char> indices;
    for (int i = 0; i < 30; ++i) {
        indices.push_back(static_cast<unsigned char>(i * 9 % 256));
        indexed.p.push_back(palette[static_cast<std::size_t>(i * 9 % 256)]);
    }
    std::ofstream(tmp / "pal.bmp", std::ios::binary) << EncodeBmp(indexed, palette, indices);
    // A grey table: the image loads as grey levels.
    std::vector<std::uint32_t> ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back(Rgb(i, i, i));
    Pixels grey = indexed;
    for (std::size_t i = 0; i < indices.size(); ++i)
        grey.p[i] = ramp[indices[i]];
    std::ofstream(tmp / "grey.bmp", std::ios::binary) << EncodeBmp(grey, ramp, indices);

    for (auto const& [name, want] :
         {std::pair<std::string, Pixels const&>{"rgb.bmp", rgb}, {"pal.bmp", indexed}, {"grey.bmp", grey}}) {
        auto r = RunTool("view '" + (tmp / name) + "' --snapshot '" + (tmp / "shot.bmp") + "'");
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        Pixels got;
        ASSERT_TRUE(DecodeBmp24(ReadWhole(tmp / "shot.bmp"), got)) << name;
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                ASSERT_EQ(got.at(x, y), want.at(x, y)) << name << " pixel " << x << "," << y;
    }
}

TEST(ViewCommand, DrawsTheImageInAWindowUnderXvfbAndClosesOnAKey)
{
    if (!HaveProgram("xvfb-run") || !HaveProgram("Xvfb") || !HaveProgram("xwd") || !HaveProgram("xauth"))
        GTEST_SKIP() << "xvfb-run, Xvfb, xauth or xwd missing (packages xvfb, xauth, x11-apps): window not tested";
    const bool canPressKeys = HaveProgram("xdotool");
    if (!canPressKeys)
        std::printf("note: xdotool missing (package xdotool): closing on a key press not tested\n");
    TempFolder tmp;
    Pixels screen;
    std::string closed, log;
    // The window opens at the screen's top-left corner (no window manager).
    ASSERT_TRUE(ViewUnderXvfb(tmp, "--sample 64x48", "sample 64x48", screen, closed, log)) << log;
    EXPECT_NE(log.find("showing"), std::string::npos) << log;
    ASSERT_GE(screen.width, 64);
    ASSERT_GE(screen.height, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(screen.at(x, y), SamplePixel(x, y, 64, 48)) << "screen pixel " << x << "," << y << "\n" << log;
    if (canPressKeys) {
        EXPECT_EQ(closed, "exit 0\n") << log;
    }

    Pixels rgb = Gradient(70, 20);
    std::ofstream(tmp / "g.bmp", std::ios::binary) << EncodeBmp(rgb);
    ASSERT_TRUE(ViewUnderXvfb(tmp, "'" + (tmp / "g.bmp") + "'", "g.bmp", screen, closed, log)) << log;
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
            ASSERT_EQ(screen.at(x, y), rgb.at(x, y)) << "screen pixel " << x << "," << y << "\n" << log;
    if (canPressKeys) {
        EXPECT_EQ(closed, "exit 0\n") << log;
    }
}
