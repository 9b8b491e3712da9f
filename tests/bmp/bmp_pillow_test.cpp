// Cross-checks against Pillow (Debian's python3-pil): files Pillow writes read
// the same here, files written here read the same in Pillow, and Pillow's decoding of
// bit-field files agrees. Skipped with a message when Pillow is not installed.
#include "BmpBuilder.h"

#include <cstdlib>
#include <sstream>

using namespace bmptest;

namespace {

// A Python helper with three commands. "make" builds an image from raw samples with
// Image.frombytes and saves it as BMP; a "P" image gets the palette whose entry i is (i, 255 - i,
// 7), the same table the write test sets on its images. "rgb" writes each named file's RGB
// conversion beside it, with ".rgb" appended. "dump" writes a line "mode width height" and then
// Pillow's raw samples.
const char* kScript = R"PY(
import sys
from PIL import Image
cmd = sys.argv[1]
if cmd == "make":
    mode, w, h, raw, out = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
    im = Image.frombytes(mode, (w, h), open(raw, "rb").read())
    if mode == "P":
        im.putpalette([v for i in range(256) for v in (i, 255 - i, 7)])
    im.save(out, "BMP")
elif cmd == "rgb":
    for path in sys.argv[2:]:
        with open(path + ".rgb", "wb") as f:
            f.write(Image.open(path).convert("RGB").tobytes())
elif cmd == "dump":
    im = Image.open(sys.argv[2])
    im.load()
    with open(sys.argv[3], "wb") as f:
        f.write(("%s %d %d\n" % (im.mode, im.size[0], im.size[1])).encode())
        f.write(im.tobytes())
)PY";

// Each test gets its own TempFolder, a Python that can import PIL, and the helper script written
// into that folder.
class Pillow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The absolute path is tried before a PATH lookup. The probe's output is discarded, and
        // only exit status 0 selects a candidate.
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            std::string probe = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) {
                python_ = candidate;
                break;
            }
        }
        // Skipping in SetUp keeps the test body from running. The folder in dir_ was already made,
        // and it is still removed.
        if (python_.empty())
            GTEST_SKIP() << "Pillow (python3-pil) not installed: cross-checks skipped";
        script_ = dir_ / "pillow.py";
        WriteFile(script_, Bytes(kScript, kScript + std::strlen(kScript)));
    }

    // The arguments go through the shell unquoted, so every path given must be free of spaces; the
    // TempFolder names are. The result is true only on exit status 0.
    bool Run(std::string const& args)
    {
        std::string command = python_ + " " + script_ + " " + args;
        return std::system(command.c_str()) == 0;
    }

    // Pillow's mode and samples of a file.
    bool Dump(std::string const& path, std::string& mode, Bytes& samples)
    {
        // The dump's first word is the mode, and the width and height after it are left unread.
        // The samples are every byte after the first newline.
        std::string out = dir_ / "dump";
        if (!Run("dump " + path + " " + out))
            return false;
        Bytes bytes = ReadFile(out);
        auto newline = std::find(bytes.begin(), bytes.end(), '\n');
        std::istringstream head(std::string(bytes.begin(), newline));
        head >> mode;
        samples.assign(newline + 1, bytes.end());
        return true;
    }

    TempFolder dir_;
    std::string python_;
    std::string script_;
};

} // namespace

TEST_F(Pillow, FilesPillowWritesReadTheSame)
{
    // A width of 37 is a multiple of neither 8 nor 4, so both Pillow's byte-aligned rows and the
    // BMP's 4-byte rows carry padding. The 290 rows are more than one strip of 256.
    const int w = 37, h = 290;
    const struct {
        const char* mode;
        int bytesPerPixel; // in Pillow's raw layout; 0: one bit
        IMAGE_MODE expect;
    } cases[] = {{"1", 0, IM_GRAY}, {"L", 1, IM_GRAY}, {"P", 1, IM_INDEXED}, {"RGB", 3, IM_RGB}, {"RGBA", 4, IM_RGB}};
    for (auto const& c : cases) {
        // For mode "1" each raw row is (37 + 7) / 8 = 5 bytes, so 5 * 290 = 1450 bytes. For "RGB"
        // the size is 37 * 290 * 3 = 32190.
        const size_t rawBytes = c.bytesPerPixel ? static_cast<size_t>(w) * h * c.bytesPerPixel : (w + 7) / 8 * h;
        // The seed is bytesPerPixel + 3, so "L" and "P" get the same bytes.
        Bytes raw = RandomBytes(rawBytes, static_cast<uint32_t>(c.bytesPerPixel + 3));
        WriteFile(dir_ / "raw", raw);
        std::string file = dir_ / (std::string("p_") + c.mode + ".bmp");
        ASSERT_TRUE(Run(std::string("make ") + c.mode + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                        dir_ / "raw" + " " + file));
        CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
        ImagePtr image(CBmpIO::Load(CString(file.c_str()), error));
        ASSERT_TRUE(image) << c.mode << " error " << error;
        EXPECT_EQ(image->GetMode(), c.expect) << c.mode;
        Bytes want;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (c.bytesPerPixel == 0) {
                    // Pillow's table is black then white: bit 0 reads black, as in Pillow.
                    const int bit = (raw[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
                    want.push_back(bit ? 255 : 0);
                } else {
                    // For "P" the single sample is the index, as an IM_INDEXED image holds it.
                    // min(4, 3) drops the fourth sample of "RGBA".
                    const uint8_t* p = &raw[(static_cast<size_t>(y) * w + x) * c.bytesPerPixel];
                    want.insert(want.end(), p, p + std::min(c.bytesPerPixel, 3));
                }
            }
        }
        EXPECT_EQ(Pixels(*image), want) << c.mode;
    }
}

TEST_F(Pillow, FilesWrittenHereReadTheSameInPillow)
{
    // 41 * 3 = 123 bytes per RGB row, so the rows need padding. The 270 rows pass one strip of
    // 256.
    const int w = 41, h = 270;
    const struct {
        IMAGE_MODE mode;
        bool rle;
        const char* pillowMode;
    } cases[] = {{IM_GRAY, false, "L"},
                 {IM_GRAY, true, "L"},
                 {IM_INDEXED, false, "P"},
                 {IM_INDEXED, true, "P"},
                 {IM_RGB, false, "RGB"}};
    for (auto const& c : cases) {
        // ModePlaneCount gives the number of samples per pixel, which is 1 for grey and indexed
        // and 3 for RGB.
        Bytes px = RandomBytes(static_cast<size_t>(w) * h * ModePlaneCount(c.mode), 11);
        // Each byte below 128 becomes i / 50, which stays the same for 50 neighbours; indices 0 to
        // 49 all become 0. Stretches of such bytes form runs, and the bytes of 128 and above stay
        // as literals.
        for (size_t i = 0; i < px.size(); ++i) // runs and literals both
            px[i] = px[i] < 128 ? static_cast<uint8_t>(i / 50) : px[i];
        ImagePtr image = MakeImage(c.mode, w, h, px);
        // This is the same table as the script's "P" palette. It is set on every case, and the
        // samples of the indexed cases are compared as indices.
        CLut lut;
        for (int i = 0; i < 256; ++i)
            lut[i] = LutColor{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7};
        image->SetLut(lut);
        std::string file = dir_ / "ours.bmp";
        CImageError::IOError error;
        ASSERT_TRUE(CBmpIO::Save(CString(file.c_str()), *image, c.rle, error));
        std::string mode;
        Bytes samples;
        ASSERT_TRUE(Dump(file, mode, samples)) << c.mode << " rle " << c.rle;
        // Pillow's mode shows how the file was written. A grey image must come back as "L", not as
        // a palette image.
        EXPECT_EQ(mode, c.pillowMode);
        EXPECT_EQ(samples, px) << c.mode << " rle " << c.rle;
    }
}

TEST_F(Pillow, BitFieldFilesDecodeAlike)
{
    // At 64 pixels, the 16- and 32-bit rows are 128 and 256 bytes. Both are multiples of 4, so the
    // raw bytes assigned to pixels need no padding.
    const int w = 64, h = 3;
    const struct {
        uint16_t bitCount;
        std::vector<uint32_t> masks;
        uint32_t headerSize;
        // A 5-bit 16 reads 132 here, from 16 * 255 / 31 = 131.6 rounded (see
        // SixteenBitDefaultsToFiveFiveFive). Truncation gives 131, a difference of 1.
        int tolerance; // Pillow widens 5- and 6-bit channels by truncation
    } cases[] = {
        {16, {0xF800, 0x07E0, 0x001F}, 40, 1},
        {16, {0x7C00, 0x03E0, 0x001F}, 40, 1},
        {32, {0x00FF0000, 0x0000FF00, 0x000000FF}, 40, 0},
        {32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 108, 0},
    };
    for (auto const& c : cases) {
        BmpBuilder b;
        b.bitCount = c.bitCount;
        // Compression 3 is bit fields. With a 40-byte header the three masks follow it; with 108
        // bytes the four masks sit inside it.
        b.compression = 3;
        b.headerSize = c.headerSize;
        b.masks = c.masks;
        b.width = w;
        b.height = h;
        b.pixels = RandomBytes(static_cast<size_t>(w) * h * c.bitCount / 8, c.bitCount);
        std::string file = dir_ / "masked.bmp";
        WriteFile(file, b.Build());
        CImageError::IOError error;
        ImagePtr image(CBmpIO::Load(CString(file.c_str()), error));
        ASSERT_TRUE(image);
        std::string mode;
        Bytes theirs;
        ASSERT_TRUE(Dump(file, mode, theirs));
        Bytes ours = Pixels(*image);
        // The sizes match only if both sides agree on alpha: 3 samples per pixel without it and 4
        // with it.
        ASSERT_EQ(ours.size(), theirs.size()) << mode;
        const bool alpha = image->HasAlpha();
        for (size_t i = 0; i < ours.size(); i += alpha ? 4 : 3) {
            for (int k = 0; k < 3; ++k) {
                // Ours: alpha first; Pillow's RGBA: alpha last.
                const int a = ours[i + k + (alpha ? 1 : 0)], t = theirs[i + k];
                ASSERT_LE(std::abs(a - t), c.tolerance) << c.bitCount << " sample " << i;
            }
            if (alpha) {
                ASSERT_EQ(ours[i], theirs[i + 3]);
            }
        }
    }
}

TEST_F(Pillow, ImageMagickRle8FilesReadAsPillowReadsThem)
{
    // ImageMagick's RLE8 encoder runs over each row as stored uncompressed, padding
    // included, so every width that is not a multiple of 4 ends its rows with runs past
    // the edge (once refused: "an RLE run passes the right edge"). Pillow drops those
    // pixels; so must we. Widths 1 to 40, a smooth and a busy content, rows enough for
    // both RLE8 decoding loops.
    ASSERT_EQ(std::system("convert -version >/dev/null 2>&1"), 0) << "ImageMagick's convert is required";
    const struct {
        const char* name;
        const char* source; // 40 pixels wide, quantized once, then cut to each width
    } contents[] = {
        {"gradient", "-size 40x64 gradient: -colors 32"},
        {"plasma", "-seed 7 -size 40x24 plasma:fractal -colors 16"},
    };
    std::vector<std::string> files;
    for (auto const& c : contents) {
        // -write mpr:source +delete keeps the quantized image in memory and drops it from the
        // list. Each parenthesized crop then adds one image w pixels wide; the 100-row height is
        // more than either source has. +adjoin writes one file per image, numbered from 00, and
        // bmp3: selects the format with the 40-byte header.
        std::string command = std::string("convert ") + c.source + " -write mpr:source +delete";
        for (int w = 1; w <= 40; ++w)
            command += " '(' mpr:source -crop " + std::to_string(w) + "x100+0+0 +repage ')'";
        command += " -compress RLE +adjoin bmp3:" + (dir_ / c.name) + "-%02d.bmp";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (int w = 1; w <= 40; ++w) {
            char name[32];
            // Numbering starts at 00, so width w is in file w - 1.
            std::snprintf(name, sizeof name, "%s-%02d.bmp", c.name, w - 1);
            files.push_back(dir_ / name);
        }
    }
    std::string list;
    for (std::string const& f : files)
        list += " " + f;
    // A single Python run converts all 80 files.
    ASSERT_TRUE(Run("rgb" + list));
    for (std::string const& f : files) {
        const Bytes file = ReadFile(f);
        // Offset 30 is the compression field: 14 bytes of file header plus 16 into the info
        // header. The value 1 is RLE8.
        ASSERT_EQ(Get32(file, 30), 1u) << f << ": not RLE8";
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr image = LoadBytes(file, error);
        // On failure, the reader's refusal and the row it stopped in name the cause.
        ASSERT_TRUE(image) << f << ": " << RefusalName(bmp::LoadRefusal()) << " in row " << bmp::LoadRefusalRow();
        // Ours as RGB: grey samples, or indices through the table.
        const Bytes samples = Pixels(*image);
        const CLut lut = image->GetLut();
        Bytes rgb;
        for (uint8_t v : samples) {
            // Grey samples become three equal samples. Indices go through the table, so both modes
            // compare with Pillow's RGB conversion.
            if (image->GetMode() == IM_GRAY)
                rgb.insert(rgb.end(), {v, v, v});
            else
                rgb.insert(rgb.end(), {lut[v].red, lut[v].green, lut[v].blue});
        }
        EXPECT_EQ(rgb, ReadFile(f + ".rgb")) << f;
    }
}
