// Cut files through the tool: a GIF, JPEG (baseline and progressive) or TIFF whose
// data ends early converts with the notice "tessera: FILE: image data ends early:
// N of H rows" on stderr, where N and H are what the library reports; --strict makes
// the same line a failure (status 1, nothing written); a file cut inside its headers
// stays refused with the reader's reason; and a batch on two threads keeps every line
// in the order of the inputs.
#include "RunTool.h"
#include "gif/GifCodec.h"
#include "io/ImageFile.h"
#include "jpeg/JpegIO.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

// A colourful picture whose rows all differ.
ImagePtr Pattern(int width, int height)
{
    ImagePtr image(new CImage(IM_RGB, width, height, 72.0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            image->StoreRow(y)[x] = static_cast<unsigned char>((x * 5 + y * 3 + ((x ^ y) & 63)) & 255);
    return image;
}

std::string Bytes(std::vector<unsigned char> const& v)
{
    return std::string(v.begin(), v.end());
}

// Whole files of each kind, 150 x 120: our own GIF and JPEG writers; the TIFF by
// Pillow, which writes its directory before the strips (a cut libtiff file loses its
// directory, which comes last).
struct Kind {
    const char* name;
    const char* extension;
};
const Kind kKinds[] = {{"gif", ".gif"}, {"baseline", ".jpg"}, {"progressive", ".jpg"}, {"tiff", ".tif"}};

std::string WholeFile(TempFolder const& dir, std::string const& kind)
{
    const ImagePtr image = Pattern(150, 120);
    std::vector<unsigned char> out;
    CImageError::IOError error;
    std::string reason;
    if (kind == "gif") {
        EXPECT_TRUE(CGifCodec::Encode(*image, GifWriteOptions(), nullptr, out, error, &reason)) << reason;
    } else if (kind == "baseline" || kind == "progressive") {
        JpegWriteOptions options;
        options.progressive = kind == "progressive";
        EXPECT_TRUE(CJpegIO::Encode(*image, options, nullptr, out, error, &reason)) << reason;
    } else {
        std::vector<unsigned char> png;
        ImageFileStatus status;
        EXPECT_TRUE(CImageFile::Encode(ImageFormat::Png, *image, nullptr, png, status)) << status.reason;
        dir.Write("source.png", Bytes(png));
        const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "Image.open(sys.argv[1]).save(sys.argv[2], compression=None)\" " +
                                    Q(dir / "source.png") + " " + Q(dir / "pil.tif");
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadWhole(dir / "pil.tif");
    }
    return Bytes(out);
}

// The notice the tool prints for a file, from what the library reports on it.
std::string NoticeFor(std::string const& path)
{
    CImageMetadata meta;
    ImageFileStatus status;
    std::unique_ptr<CImage> image(CImageFile::Load(CString(path), &meta, status));
    EXPECT_TRUE(image) << path << ": " << status.reason;
    EXPECT_TRUE(status.IsPartial()) << path;
    EXPECT_GT(meta.partial.rowsDecoded, 0) << path;
    EXPECT_LT(meta.partial.rowsDecoded, 120) << path;
    EXPECT_EQ(meta.partial.rowsDeclared, 120) << path;
    return "tessera: " + path + ": image data ends early: " + std::to_string(meta.partial.rowsDecoded) +
           " of 120 rows\n";
}

// The first 60% of a whole file of the kind, written as cut-<kind><extension>.
std::string CutFile(TempFolder const& dir, Kind const& kind)
{
    const std::string whole = WholeFile(dir, kind.name);
    return dir.Write(std::string("cut-") + kind.name + kind.extension, whole.substr(0, whole.size() * 6 / 10));
}

TEST(DamagedFiles, CutFileConvertsWithANoticeAndStrictMakesItAFailure)
{
    TempFolder dir;
    for (Kind const& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::string cut = CutFile(dir, kind);
        const std::string notice = NoticeFor(cut);
        const std::string out = dir / (std::string(kind.name) + ".png");
        ToolResult r = RunTool("convert " + Q(cut) + " " + Q(out));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, notice);
        EXPECT_TRUE(fs::exists(out));
        fs::remove(out);
        r = RunTool("convert --strict " + Q(cut) + " " + Q(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, notice);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
    // The other writers load the same way; resize takes its streaming JPEG path first,
    // which gives the cut file back to the whole-image load.
    const std::string cut = dir / "cut-baseline.jpg";
    const std::string half = NoticeFor(cut);
    ToolResult r = RunTool("rotate " + Q(cut) + " " + Q(dir / "r.png") + " --angle 90");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, half);
    r = RunTool("resize --strict " + Q(cut) + " " + Q(dir / "s.png") + " 300x240");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, half);
    EXPECT_FALSE(fs::exists(dir / "s.png"));
}

TEST(DamagedFiles, FileCutInsideItsHeadersStaysRefusedWithTheReadersReason)
{
    TempFolder dir;
    const struct {
        Kind kind;
        size_t keep;
        const char* reason;
    } cases[] = {
        {kKinds[0], 100, "GIF: the file ends inside its screen descriptor or colour table"},
        {kKinds[1], 200, "JPEG: the data is damaged (Premature end of JPEG file)"},
        {kKinds[3], 4, "TIFF: not a TIFF file (Cannot read TIFF header)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.kind.name);
        const std::string file = dir.Write(std::string("head-") + c.kind.name + c.kind.extension,
                                           WholeFile(dir, c.kind.name).substr(0, c.keep));
        for (const char* strict : {"", "--strict "}) {
            const ToolResult r = RunTool("convert " + std::string(strict) + Q(file) + " " + Q(dir / "o.png"));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "tessera: " + file + ": " + c.reason + "\n");
        }
        EXPECT_FALSE(fs::exists(dir / "o.png"));
    }
}

TEST(DamagedFiles, BatchOnTwoThreadsKeepsTheLinesInTheOrderOfTheInputs)
{
    TempFolder dir;
    const std::string whole = dir.Write("a-whole.jpg", WholeFile(dir, "baseline"));
    const std::string gif = dir.Write("b-cut.gif", WholeFile(dir, "gif").substr(0, 3000));
    const std::string jpeg = dir.Write("c-cut.jpg", ReadWhole(whole).substr(0, 2500));
    const std::string head = dir.Write("d-head.jpg", ReadWhole(whole).substr(0, 200));
    const std::string tiff = dir.Write("e-cut.tif", WholeFile(dir, "tiff").substr(0, 20000));
    const std::string files = Q(whole) + " " + Q(gif) + " " + Q(jpeg) + " " + Q(head) + " " + Q(tiff);
    const std::string headLine = "tessera: " + head + ": JPEG: the data is damaged (Premature end of JPEG file)\n";

    ToolResult r = RunTool("convert -j 2 --to png --out-dir " + Q(dir / "o") + " " + files);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, NoticeFor(gif) + NoticeFor(jpeg) + headLine + NoticeFor(tiff));
    EXPECT_EQ(FolderNames(dir / "o"), (std::vector<std::string>{"a-whole.png", "b-cut.png", "c-cut.png", "e-cut.png"}));

    r = RunTool("convert -j 2 --strict --to png --out-dir " + Q(dir / "s") + " " + files);
    EXPECT_EQ(r.status, 1);
    // The same lines, each now a failure.
    EXPECT_EQ(r.err, NoticeFor(gif) + NoticeFor(jpeg) + headLine + NoticeFor(tiff));
    EXPECT_EQ(r.out.substr(r.out.rfind("1 of 5")), "1 of 5 files converted, 4 failed\n");
    EXPECT_EQ(FolderNames(dir / "s"), (std::vector<std::string>{"a-whole.png"}));
}

} // namespace
