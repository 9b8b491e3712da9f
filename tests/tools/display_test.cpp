// The crc and view commands. The view tests under Xvfb run only when xvfb-run, xwd,
// xdotool and xprop are installed (packages xvfb, xauth, x11-apps, xdotool,
// x11-utils); the snapshot tests need a build that writes BMP files, the alpha one
// ImageMagick's convert.
#include "RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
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

// What a run of `tessera view` under Xvfb showed: the screen and the window's title
// at each view the tool reported ("showing ..." on standard output), and how it ended:
// "exit N", or "open" when it was still running 5 s after q.
struct XvfbRun {
    std::vector<Pixels> screens;
    std::vector<std::string> titles;
    std::string closed, log;
};

// Runs `tessera view ARGS` on a virtual X screen of screenSize. At each view the tool
// reports it dumps the screen (xwd) and reads the title (xprop), then presses the next
// of `keys` in the window with xdotool ("wheel X Y" turns the mouse wheel instead);
// after the last view it presses q. Every wait has a time limit (10 s for a view, as
// a loaded machine may need; 5 s to close), the whole run 60 s. False when a screen
// dump is missing or unreadable.
bool ViewUnderXvfb(TempFolder const& tmp, std::string const& args, std::vector<std::string> const& keys, XvfbRun& run,
                   std::string const& screenSize = "160x120")
{
    const std::string out = tmp / "view.out", err = tmp / "view.err", ended = tmp / "closed";
    std::string script = "'" + std::string(TESSERA_TOOL) + "' view " + args + " >'" + out + "' 2>'" + err +
                         "' & pid=$!\n"
                         "views() { grep -c showing '" +
                         out +
                         "'; }\n"
                         "wait_view() { i=0; until [ \"$(views)\" -ge $1 ]; do i=$((i+1)); [ $i -gt 200 ] && return 1;"
                         " kill -0 $pid 2>/dev/null || return 1; sleep 0.05; done; }\n"
                         "wid=\n";
    for (std::size_t k = 0; k <= keys.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        script += "wait_view " + n + "\n";
        script += "[ -z \"$wid\" ] && wid=$(xdotool search --classname tessera 2>/dev/null | head -n 1)\n";
        script += "xwd -root -silent >'" + (tmp / ("screen" + n + ".xwd")) + "'\n";
        script += "[ -n \"$wid\" ] && xprop -id \"$wid\" WM_NAME >'" + (tmp / ("title" + n)) + "' 2>&1\n";
        // "wheel X Y": one wheel notch up with the pointer at window point (X, Y); q is
        // pressed down only, as the window is gone before a release could reach it.
        const std::string key = k < keys.size() ? keys[k] : "q";
        if (key.rfind("wheel ", 0) == 0)
            script += "[ -n \"$wid\" ] && xdotool mousemove --window \"$wid\" " + key.substr(6) + " click 4\n";
        else
            script += "[ -n \"$wid\" ] && xdotool " + std::string(key == "q" ? "keydown" : "key") +
                      " --window \"$wid\" " + key + "\n";
    }
    script += "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 50 ]; do i=$((i+1)); sleep 0.1; done\n"
              "if kill -0 $pid 2>/dev/null; then kill $pid; wait $pid; echo open >'" +
              ended +
              "';\n"
              "else wait $pid; echo \"exit $?\" >'" +
              ended + "'; fi\n";
    std::ofstream(tmp / "run.sh") << script;
    // xvfb-run -a takes the first free display from 99 up, and two runs starting at
    // once (ctest -j) can both take the same one: each test process starts its search
    // at a number of its own.
    const std::string firstDisplay = std::to_string(100 + getpid() % 20000);
    std::string cmd = "timeout -k 5 60 xvfb-run -a -n " + firstDisplay + " -s '-screen 0 " + screenSize + "x24' sh '" +
                      (tmp / "run.sh") + "' >'" + (tmp / "xvfb.log") + "' 2>&1";
    int status = std::system(cmd.c_str());
    run.closed = ReadWhole(ended);
    run.log = "xvfb-run status " + std::to_string(status) + "\n" + ReadWhole(tmp / "xvfb.log") + ReadWhole(out) +
              ReadWhole(err);
    run.screens.clear();
    run.titles.clear();
    for (std::size_t k = 0; k <= keys.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        Pixels screen;
        if (!ParseXwd(ReadWhole(tmp / ("screen" + n + ".xwd")), screen))
            return false;
        run.screens.push_back(screen);
        run.titles.push_back(ReadWhole(tmp / ("title" + n)));
    }
    return true;
}

// Two test pictures for the views: a 2:1 picture, red on the left half, blue on the
// right, with a lime 20 x 20 square in the middle (x 90..109, y 40..59), and a flat
// yellow 50 x 50 one.
Pixels RedBlueWithSquare()
{
    Pixels img;
    img.width = 200;
    img.height = 100;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.p.push_back(x >= 90 && x < 110 && y >= 40 && y < 60 ? Rgb(0, 255, 0)
                            : x < 100                               ? Rgb(255, 0, 0)
                                                                    : Rgb(0, 0, 255));
    return img;
}
Pixels Flat(int width, int height, std::uint32_t colour)
{
    Pixels img;
    img.width = width;
    img.height = height;
    img.p.assign(static_cast<std::size_t>(width) * height, colour);
    return img;
}

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kLime = 0x00FF00, kYellow = 0xFFFF00;
constexpr std::uint32_t kLetterbox = 0x303030;                         // around the image
constexpr std::uint32_t kCheckLight = 0x999999, kCheckDark = 0x666666; // 8 x 8 squares behind alpha

// A pixel expected at window position (x, y).
struct Expect {
    int x, y;
    std::uint32_t colour;
};

// The picture RedBlueWithSquare in a 100 x 100 window, as each view shows it.
// Fit (50%): 100 x 50 at y 25..74, the square at 45..54; 100%: the middle 100 x 100
// (image x 50..149), the square at 40..59; 200%: image x 75..124, y 25..74, the
// square at 30..69.
const std::vector<Expect> kFitView = {{10, 10, kLetterbox}, {10, 90, kLetterbox}, {10, 40, kRed},
                                      {90, 40, kBlue},      {50, 50, kLime},      {41, 41, kRed}};
const std::vector<Expect> kFullView = {
    {10, 10, kRed}, {90, 90, kBlue}, {41, 41, kLime}, {58, 58, kLime}, {39, 39, kRed}};
const std::vector<Expect> kDoubleView = {
    {10, 10, kRed}, {90, 90, kBlue}, {31, 31, kLime}, {68, 68, kLime}, {29, 29, kRed}};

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
    for (std::string args : {"", "--sample 0x5", "--sample", "--frobnicate x.bmp", "a.bmp b.bmp --snapshot s.bmp",
                             "a.bmp --zoom 0", "a.bmp --zoom 65", "a.bmp --zoom big", "a.bmp --window 0x5"}) {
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

// Checks the expected pixels of a view; `what` names the view in failures.
void ExpectPixels(Pixels const& got, std::vector<Expect> const& want, std::string const& what)
{
    for (Expect const& e : want) {
        ASSERT_LT(e.x, got.width) << what;
        ASSERT_LT(e.y, got.height) << what;
        EXPECT_EQ(got.at(e.x, e.y), e.colour) << what << ": pixel " << e.x << "," << e.y;
    }
}

TEST(ViewCommand, SnapshotFitsZoomsAndCentresTheView)
{
    TempFolder tmp;
    std::ofstream(tmp / "a.bmp", std::ios::binary) << EncodeBmp(RedBlueWithSquare());
    std::ofstream(tmp / "b.bmp", std::ios::binary) << EncodeBmp(Flat(50, 50, kYellow));
    struct Case {
        std::string file, options;
        int width, height;
        std::vector<Expect> want;
    };
    const Case cases[] = {
        {"a.bmp", "--window 100x100", 100, 100, kFitView},
        {"a.bmp", "--window 100x100 --zoom fit", 100, 100, kFitView},
        {"a.bmp", "--window 100x100 --zoom 100%", 100, 100, kFullView},
        {"a.bmp", "--window 100x100 --zoom 2", 100, 100, kDoubleView},
        // Never enlarged to fit: a small image sits 1:1 in the middle.
        {"b.bmp",
         "--window 100x80",
         100,
         80,
         {{24, 14, kLetterbox}, {25, 15, kYellow}, {74, 64, kYellow}, {75, 65, kLetterbox}}},
        // Zoomed out below the fit: letterboxed on all sides (25 x 25 at 37..61, 27..51).
        {"b.bmp",
         "--window 100x80 --zoom 50%",
         100,
         80,
         {{36, 40, kLetterbox},
          {37, 40, kYellow},
          {61, 40, kYellow},
          {62, 40, kLetterbox},
          {50, 26, kLetterbox},
          {50, 27, kYellow},
          {50, 51, kYellow},
          {50, 52, kLetterbox}}},
    };
    for (Case const& c : cases) {
        auto r = RunTool("view '" + (tmp / c.file) + "' --snapshot '" + (tmp / "shot.bmp") + "' " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        Pixels got;
        ASSERT_TRUE(DecodeBmp24(ReadWhole(tmp / "shot.bmp"), got)) << c.options;
        ASSERT_EQ(got.width, c.width) << c.options;
        ASSERT_EQ(got.height, c.height) << c.options;
        ExpectPixels(got, c.want, c.file + " " + c.options);
    }
}

TEST(ViewCommand, SnapshotShowsAlphaOverACheckerboard)
{
    TempFolder tmp;
    // 32 x 16: transparent on the left half, opaque blue on the right, half-transparent
    // white in the bottom-right quarter.
    const std::string png = tmp / "alpha.png";
    ASSERT_EQ(
        std::system(("convert -size 32x16 xc:'rgba(255,0,0,0)' -fill 'rgba(0,0,255,1)' -draw 'rectangle 16,0 31,7'"
                     " -fill 'rgba(255,255,255,0.5)' -draw 'rectangle 16,8 31,15' '" +
                     png + "'")
                        .c_str()),
        0);
    auto r = RunTool("view '" + png + "' --snapshot '" + (tmp / "shot.bmp") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    Pixels got;
    ASSERT_TRUE(DecodeBmp24(ReadWhole(tmp / "shot.bmp"), got));
    ASSERT_EQ(got.width, 32);
    ExpectPixels(got,
                 {{0, 0, kCheckLight},
                  {7, 7, kCheckLight},
                  {8, 0, kCheckDark},
                  {0, 8, kCheckDark},
                  {8, 8, kCheckLight},
                  {20, 3, kBlue}},
                 "alpha");
    // Half-transparent white (alpha 128 of 255) over the light and the dark squares.
    const int a = 128;
    const int overLight = (255 * a + 0x99 * (255 - a) + 127) / 255, overDark = (255 * a + 0x66 * (255 - a) + 127) / 255;
    ExpectPixels(got, {{16, 8, Rgb(overDark, overDark, overDark)}, {24, 8, Rgb(overLight, overLight, overLight)}},
                 "half alpha");
}

TEST(ViewCommand, FitsZoomsAndTurnsToTheNextFileUnderXvfb)
{
    if (!HaveProgram("xvfb-run") || !HaveProgram("Xvfb") || !HaveProgram("xwd") || !HaveProgram("xauth") ||
        !HaveProgram("xdotool") || !HaveProgram("xprop"))
        GTEST_SKIP() << "xvfb-run, Xvfb, xauth, xwd, xdotool or xprop missing (packages xvfb, xauth, x11-apps, "
                        "xdotool, x11-utils): window not tested";
    TempFolder tmp;
    std::ofstream(tmp / "a.bmp", std::ios::binary) << EncodeBmp(RedBlueWithSquare());
    std::ofstream(tmp / "b.bmp", std::ios::binary) << EncodeBmp(Flat(50, 50, kYellow));
    XvfbRun run;
    // The window opens at the screen's top-left corner (no window manager): window
    // pixels are screen pixels. Fit, + (the square grows), - (fit again), the wheel at
    // (20, 50), which keeps image point (40, 50) under the pointer at 100% (image x
    // 20..119 shown, the square at window x 70..89), then space: gone.bmp is reported
    // and left out, b.bmp is shown, and the run ends with status 1.
    ASSERT_TRUE(ViewUnderXvfb(
        tmp, "'" + (tmp / "a.bmp") + "' '" + (tmp / "gone.bmp") + "' '" + (tmp / "b.bmp") + "' --window 100x100",
        {"plus", "minus", "wheel 20 50", "space"}, run, "200x200"))
        << run.log;
    ASSERT_EQ(run.screens.size(), 5u);
    ExpectPixels(run.screens[0], kFitView, "fit\n" + run.log);
    EXPECT_NE(run.titles[0].find("\"a.bmp (1/3, 50%)\""), std::string::npos) << run.titles[0];
    ExpectPixels(run.screens[1], kFullView, "after +\n" + run.log);
    EXPECT_NE(run.titles[1].find("\"a.bmp (1/3, 100%)\""), std::string::npos) << run.titles[1];
    ExpectPixels(run.screens[2], kFitView, "after -\n" + run.log);
    EXPECT_NE(run.titles[2].find("\"a.bmp (1/3, 50%)\""), std::string::npos) << run.titles[2];
    ExpectPixels(run.screens[3], {{71, 41, kLime}, {88, 58, kLime}, {69, 41, kRed}, {90, 41, kBlue}, {10, 10, kRed}},
                 "after the wheel\n" + run.log);
    EXPECT_NE(run.titles[3].find("\"a.bmp (1/3, 100%)\""), std::string::npos) << run.titles[3];
    ExpectPixels(run.screens[4], {{10, 10, kLetterbox}, {25, 25, kYellow}, {74, 74, kYellow}, {75, 75, kLetterbox}},
                 "after space\n" + run.log);
    EXPECT_NE(run.titles[4].find("\"b.bmp (2/2, 100%)\""), std::string::npos) << run.titles[4];
    EXPECT_EQ(run.closed, "exit 1\n") << run.log;
    EXPECT_NE(run.log.find("tessera: " + (tmp / "gone.bmp") + ": "), std::string::npos) << run.log;
}

TEST(ViewCommand, DrawsTheImageInAWindowUnderXvfbAndClosesOnAKey)
{
    if (!HaveProgram("xvfb-run") || !HaveProgram("Xvfb") || !HaveProgram("xwd") || !HaveProgram("xauth") ||
        !HaveProgram("xdotool"))
        GTEST_SKIP() << "xvfb-run, Xvfb, xauth, xwd or xdotool missing (packages xvfb, xauth, x11-apps, xdotool): "
                        "window not tested";
    TempFolder tmp;
    XvfbRun run;
    // The window takes the image's size when it fits the screen; the view is 1:1.
    ASSERT_TRUE(ViewUnderXvfb(tmp, "--sample 64x48", {}, run)) << run.log;
    EXPECT_NE(run.log.find("showing"), std::string::npos) << run.log;
    Pixels const& screen = run.screens[0];
    ASSERT_GE(screen.width, 64);
    ASSERT_GE(screen.height, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(screen.at(x, y), SamplePixel(x, y, 64, 48)) << "screen pixel " << x << "," << y << "\n"
                                                                  << run.log;
    EXPECT_EQ(run.closed, "exit 0\n") << run.log;

    Pixels rgb = Gradient(70, 20);
    std::ofstream(tmp / "g.bmp", std::ios::binary) << EncodeBmp(rgb);
    ASSERT_TRUE(ViewUnderXvfb(tmp, "'" + (tmp / "g.bmp") + "'", {}, run)) << run.log;
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
            ASSERT_EQ(run.screens[0].at(x, y), rgb.at(x, y)) << "screen pixel " << x << "," << y << "\n" << run.log;
    EXPECT_EQ(run.closed, "exit 0\n") << run.log;
}
