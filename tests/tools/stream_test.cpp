// tessera resize and thumbnail on JPEG files: the streamed reduction (rows decoded a
// band at a time and filtered as they come, the decoder on a thread of its own) gives
// the pixels of the whole-image path (CImageFile::Load at the decode scale asked for,
// then CResize), with one thread or several; the decode scale is the largest that
// keeps the filter's own reduction at least 2x for the size the geometry gives; files
// the streaming path does not take (a turned photo) or cannot finish (a damaged file)
// get the whole-image path's result or error. A JPEG output is encoded while the rows
// come, with the bytes of the result saved whole.
#include "RunTool.h"

#include "io/ImageFile.h"
#include "jpeg/JpegIO.h"
#include "jpeg/JpegRows.h"
#include "transform/Resize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

int Shell(std::string const& command)
{
    return std::system(command.c_str());
}

// The file loaded upright, as the tool loads it.
std::unique_ptr<CImage> Load(std::string const& path, ImageLoadOptions options)
{
    options.autoOrient = true;
    ImageFileStatus status;
    return std::unique_ptr<CImage>(CImageFile::Load(CString(path), nullptr, status, options));
}

} // namespace

// Each source is made by ImageMagick, run through the tool as a PNG (lossless, so its
// pixels are the resize's), and compared with the whole-image path at the decode
// scale the table names (1/reduction of the stored size).
TEST(ToolStream, StreamedResizeGivesTheWholeImagePixels)
{
    struct Case {
        const char* name;
        const char* make; // ImageMagick's arguments before the output file
        const char* args; // the tool's command and size
        int reduction;    // the decode scale the geometry allows
        bool smooth;
        int orientation = 1; // EXIF orientation written by exiftool
    };
    const Case cases[] = {
        // 4:2:0 colour of odd sides: 301 x 199 needs 602 x 398, which 1/2 gives.
        {"odd", "-seed 3 -size 1203x797 plasma:fractal -sampling-factor 2x2 -quality 90", "thumbnail --size 301", 2,
         true},
        // Two rows of output tiles; a fit into 750 x 750 of a 3:2 photo is decoded at
        // twice 750 x 500, not twice the box.
        {"large", "-seed 5 -size 3000x2000 plasma:fractal -quality 85", "thumbnail --size 750", 2, true},
        {"grey", "-seed 4 -size 1000x1500 plasma:fractal -colorspace Gray -quality 90", "resize --size x333", 2, true},
        {"cmyk", "-seed 6 -size 800x600 plasma:fractal -colorspace CMYK -quality 90", "thumbnail --size 100", 4, true},
        {"pixel", "-seed 8 -size 640x480 plasma:fractal", "resize --size 1x1!", 8, true},
        {"percent", "-seed 9 -size 640x480 plasma:fractal", "resize --size 37%", 1, true},
        {"enlarged", "-seed 10 -size 150x100 plasma:fractal", "resize --size 200%", 1, true},
        {"nearest", "-seed 11 -size 640x480 plasma:fractal", "resize --nearest --size 123x77!", 1, false},
        // Stored 900 x 600, upright 600 x 900: the whole-image path (turned first).
        {"turned", "-seed 12 -size 900x600 plasma:fractal", "thumbnail --size 150", 2, true, 6},
    };
    TempFolder dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = dir / (std::string(c.name) + ".jpg");
        ASSERT_EQ(Shell("convert " + std::string(c.make) + " " + Q(jpeg)), 0);
        if (c.orientation != 1) {
            ASSERT_EQ(Shell("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.orientation) + " " +
                            Q(jpeg)),
                      0);
        }
        // The whole-image path at the table's scale.
        std::unique_ptr<CImage> full = Load(jpeg, ImageLoadOptions());
        ASSERT_TRUE(full);
        ImageLoadOptions reduced;
        reduced.minWidth = (full->Width() + c.reduction - 1) / c.reduction;
        reduced.minHeight = (full->Height() + c.reduction - 1) / c.reduction;
        std::unique_ptr<CImage> decoded = Load(jpeg, reduced);
        ASSERT_TRUE(decoded);
        for (const char* jobs : {"-j 1", "-j 2", "-j 3"}) {
            SCOPED_TRACE(jobs);
            const std::string out = dir / (std::string(c.name) + jobs[3]);
            ToolResult r = RunTool(std::string(c.args) + " " + jobs + " --to png --out-dir " + Q(out) + " " + Q(jpeg));
            ASSERT_EQ(r.status, 0) << r.err;
            std::unique_ptr<CImage> got = Load(out + "/" + c.name + ".png", ImageLoadOptions());
            ASSERT_TRUE(got);
            CResize::Options options;
            options.smooth = c.smooth;
            CImageError::IOError error;
            std::unique_ptr<CImage> expected(CResize::Resize(*decoded, got->Width(), got->Height(), options, error));
            ASSERT_TRUE(expected);
            ASSERT_EQ(got->GetMode(), expected->GetMode());
            for (int y = 0; y < got->Height(); ++y)
                ASSERT_EQ(std::memcmp(got->StoreRow(y), expected->StoreRow(y), got->StoreRowBytes()), 0) << "row " << y;
        }
    }
}

// Damaged JPEG files: one cut short fails in the middle of its rows, one with a second
// SOI after its scans only once every row is out. The tool then answers as for any
// load of that file (convert takes the whole-image path), in status and message (a
// notice naming the rows read, or the refusal): the sizes keep the full decode, so
// that the rows counted are the same.
TEST(ToolStream, DamagedJpegGetsTheWholeImageAnswer)
{
    TempFolder dir;
    const std::string whole = dir / "whole.jpg";
    ASSERT_EQ(Shell("convert -seed 2 -size 1200x900 plasma:fractal -quality 90 " + Q(whole)), 0);
    const struct {
        const char* name;
        std::string make; // a shell command writing the damaged file from whole.jpg
    } kFiles[] = {
        {"cut.jpg", "head -c 60000 " + Q(whole)},
        {"soi.jpg", "head -c $(($(stat -c %s " + Q(whole) + ") - 2)) " + Q(whole) + "; printf '\\377\\330\\377\\331'"},
    };
    for (auto const& f : kFiles) {
        SCOPED_TRACE(f.name);
        const std::string file = dir / f.name;
        ASSERT_EQ(Shell("(" + f.make + ") > " + Q(file)), 0);
        const ToolResult load = RunTool("convert " + Q(file) + " " + Q(dir / "c.png"));
        for (const char* command :
             {"thumbnail --size 1000 --to png --out-dir ", "resize --size 50% --to png --out-dir "}) {
            SCOPED_TRACE(command);
            ToolResult r = RunTool(std::string(command) + Q(dir / "t") + " " + Q(file));
            EXPECT_EQ(r.status, load.status) << r.err;
            EXPECT_EQ(r.err, load.err);
        }
    }
}

// A second SOI after the scans: CJpegIO::Decode refuses the file when it reads the
// end, so CJpegRows refuses it in the read that hands out the last row.
TEST(JpegRowsRegress, SecondSoiAfterTheScansFailsTheLastRead)
{
    CImage card(IM_RGB, 40, 24, 72.0);
    for (int y = 0; y < 24; ++y)
        std::memset(card.StoreRow(y), y * 10, card.StoreRowBytes());
    std::vector<unsigned char> bytes;
    CImageError::IOError error;
    std::string reason;
    ASSERT_TRUE(CJpegIO::Encode(card, JpegWriteOptions(), nullptr, bytes, error, &reason));
    bytes.insert(bytes.end() - 2, {0xFF, 0xD8});
    EXPECT_FALSE(std::unique_ptr<CImage>(CJpegIO::Decode(bytes.data(), bytes.size(), error, nullptr, &reason)));
    CJpegRows rows;
    ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), JpegReadOptions(), error, nullptr, &reason)) << reason;
    std::vector<unsigned char> row(40 * 3);
    unsigned char* pointer = row.data();
    for (int y = 0; y < 23; ++y)
        ASSERT_TRUE(rows.Read(&pointer, 1, error, &reason)) << "row " << y << ": " << reason;
    EXPECT_FALSE(rows.Read(&pointer, 1, error, &reason));
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_NE(reason.find("SOI"), std::string::npos) << reason;
}

namespace {

std::vector<unsigned char> FileBytes(std::string const& path)
{
    std::vector<unsigned char> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// The regular files left in a folder (none when it is missing).
std::vector<std::string> FilesIn(std::string const& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// A JPEG output of the streamed path is encoded as its rows come; its bytes are those
// of the result saved whole: the same command's PNG output (its pixels) encoded by
// CJpegIO::Encode at the quality asked for, with what the command keeps of the
// file's metadata (resize all of it, thumbnail only the ICC profile, --strip none),
// cut to the --crop box, with one thread and several.
TEST(ToolStream, JpegOutputIsEncodedAsItsRowsCome)
{
    TempFolder dir;
    const struct {
        const char* name;
        const char* make;
    } kSources[] = {
        {"colour", "-seed 13 -size 1203x797 plasma:fractal -quality 90"},
        {"grey", "-seed 14 -size 701x1001 plasma:fractal -colorspace Gray -quality 90"},
    };
    for (auto const& s : kSources) {
        const std::string file = dir / (std::string(s.name) + ".jpg");
        ASSERT_EQ(Shell("convert " + std::string(s.make) + " " + Q(file)), 0);
        ASSERT_EQ(Shell("exiftool -q -overwrite_original -Comment='kept by resize' -XMP-dc:Title=streamed "
                        "-Artist=tessera " +
                        Q(file)),
                  0);
    }
    struct Case {
        const char* name;
        const char* source;
        const char* args;
        int quality;
        bool keepsMetadata;
    };
    const Case cases[] = {
        {"thumbnail", "colour", "thumbnail --size 301", 75, false},
        {"crop", "colour", "thumbnail --size 333x100 --crop", 60, false},
        {"resize", "colour", "resize --size 40%", 93, true},
        {"strip", "colour", "resize --size 50% --strip", 75, false},
        {"grey", "grey", "resize --size x300", 75, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir / (std::string(c.source) + ".jpg");
        std::vector<unsigned char> sourceBytes = FileBytes(source);
        CImageMetadata metadata;
        CImageError::IOError error;
        std::string reason;
        ASSERT_TRUE(std::unique_ptr<CImage>(
            CJpegIO::Decode(sourceBytes.data(), sourceBytes.size(), error, &metadata, &reason)));
        ASSERT_FALSE(metadata.comment.empty());
        for (const char* jobs : {"-j 1", "-j 3"}) {
            SCOPED_TRACE(jobs);
            const std::string out = dir / (std::string(c.name) + jobs[3]);
            // The quality is a JPEG setting: PNG has none, and says so.
            const std::string quality = c.quality == 75 ? "" : " --quality " + std::to_string(c.quality);
            ToolResult r =
                RunTool(std::string(c.args) + quality + " " + jobs + " --out-dir " + Q(out) + " " + Q(source));
            ASSERT_EQ(r.status, 0) << r.err;
            r = RunTool(std::string(c.args) + " " + jobs + " --to png --out-dir " + Q(out) + " " + Q(source));
            ASSERT_EQ(r.status, 0) << r.err;
            std::unique_ptr<CImage> pixels = Load(out + "/" + c.source + ".png", ImageLoadOptions());
            ASSERT_TRUE(pixels);
            JpegWriteOptions options;
            options.quality = c.quality;
            std::vector<unsigned char> expected;
            ASSERT_TRUE(
                CJpegIO::Encode(*pixels, options, c.keepsMetadata ? &metadata : nullptr, expected, error, &reason));
            EXPECT_EQ(FileBytes(out + "/" + c.source + ".jpg"), expected);
        }
    }
}

// A JPEG output that cannot be finished leaves no file behind: a save refused by the
// file system (the name taken by a folder) answers as the whole-image save does, and a
// cut file under --strict is refused after its rows were partly encoded.
TEST(ToolStream, FailedJpegOutputLeavesNoFile)
{
    TempFolder dir;
    const std::string whole = dir / "photo.jpg";
    ASSERT_EQ(Shell("convert -seed 15 -size 1200x900 plasma:fractal -quality 90 " + Q(whole)), 0);

    // The output's name is a folder: the rename at the end fails.
    std::error_code ec;
    for (const char* to : {".jpg", ".png"})
        std::filesystem::create_directories(dir / "taken" + "/photo" + to, ec);
    const ToolResult jpeg = RunTool("thumbnail --size 500 --out-dir " + Q(dir / "taken") + " " + Q(whole));
    const ToolResult png = RunTool("thumbnail --size 500 --to png --out-dir " + Q(dir / "taken") + " " + Q(whole));
    EXPECT_NE(jpeg.status, 0);
    EXPECT_EQ(jpeg.status, png.status);
    std::string pngMessage = png.err;
    for (size_t at; (at = pngMessage.find("photo.png")) != std::string::npos;)
        pngMessage.replace(at, 9, "photo.jpg");
    EXPECT_EQ(jpeg.err, pngMessage);
    EXPECT_TRUE(FilesIn(dir / "taken").empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken/photo.jpg"));

    // Cut in the middle of its rows: the streamed encode stops there, the whole-image
    // path refuses the file under --strict.
    const std::string cut = dir / "cut.jpg";
    ASSERT_EQ(Shell("head -c 60000 " + Q(whole) + " > " + Q(cut)), 0);
    const ToolResult strict = RunTool("thumbnail --strict --size 500 --out-dir " + Q(dir / "strict") + " " + Q(cut));
    EXPECT_NE(strict.status, 0);
    EXPECT_NE(strict.err.find("cut.jpg"), std::string::npos) << strict.err;
    EXPECT_TRUE(FilesIn(dir / "strict").empty());
}
