// tessera convert and info across the formats of the IO library.
#include "tools/RunTool.h"

#include "io/IO.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/inotify.h>

namespace {

// Saves a width x height image of `mode` at 200 dpi through CIO::SaveImage, fills its first plane
// with a byte ramp, and passes `text` along as the comment or description the info tests look for.
// A failed save fails the calling test.
void WriteSample(std::string const& path, IMAGE_MODE mode, int width, int height, CString const& text = CString())
{
    CImage image(mode, width, height, 200.0);
    CPixMap map(mode, width, height, true);
    // Each byte is i * 37 cut to 8 bits. For example, i = 7 gives 259, which is stored as 3, so
    // neighbouring samples differ.
    for (size_t i = 0; i < map.size[0]; ++i)
        map.plane[0].data[i] = static_cast<unsigned char>(i * 37);
    image.SetBuf(0, 0, map, MM_CLIP, 1);
    CIO::IOError error;
    ASSERT_TRUE(CIO::SaveImage(CString(path), image, 0, 90, error, text));
}

} // namespace

TEST(ToolConvert, BetweenTiffAndJpegWithModeFlags)
{
    TempFolder dir;
    // The source is 16-bit RGB with alpha, so the JPEG output has to both drop alpha and narrow
    // the samples.
    WriteSample(dir / "in.tif", IM_RGB16 | IM_ALPHA, 40, 30);

    // Without a flag the image becomes what JPEG holds: alpha flattened onto white,
    // samples narrowed to 8 bits.
    ToolResult flattened = RunTool("convert '" + (dir / "in.tif") + "' '" + (dir / "flat.jpg") + "'");
    ASSERT_EQ(flattened.status, 0) << flattened.err;
    // The whole line, newline included, is searched for so that a mode of RGB+alpha would not
    // match.
    EXPECT_NE(RunTool("info '" + (dir / "flat.jpg") + "'").out.find("  mode:         RGB\n"), std::string::npos);

    ToolResult ok =
        RunTool("convert '" + (dir / "in.tif") + "' '" + (dir / "out.jpg") + "' --to-rgb-no-alpha --quality 90");
    ASSERT_EQ(ok.status, 0) << ok.err;
    ToolResult info = RunTool("info '" + (dir / "out.jpg") + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("40 x 30"), std::string::npos);
    EXPECT_NE(info.out.find("RGB"), std::string::npos);

    // An upper-case .TIFF extension must still pick the TIFF writer.
    ToolResult back = RunTool("convert '" + (dir / "out.jpg") + "' '" + (dir / "back.TIFF") + "'");
    ASSERT_EQ(back.status, 0) << back.err;
    // --to-rgb narrows the samples to 8 bits but keeps alpha, which is shown by the RGB+alpha mode
    // expected below, unlike --to-rgb-no-alpha above.
    ToolResult narrowed = RunTool("convert '" + (dir / "in.tif") + "' '" + (dir / "n.tif") + "' --to-rgb");
    ASSERT_EQ(narrowed.status, 0) << narrowed.err;
    EXPECT_NE(RunTool("info '" + (dir / "n.tif") + "'").out.find("  mode:         RGB+alpha\n"), std::string::npos);
}

TEST(ToolInfo, ShowsJpegCommentAndTiffDescription)
{
    TempFolder dir;
    WriteSample(dir / "c.jpg", IM_GRAY, 8, 8, CString("scanned 1998"));
    WriteSample(dir / "d.tif", IM_INDEXED, 8, 8, CString("a palette"));
    ToolResult info = RunTool("info '" + (dir / "c.jpg") + "' '" + (dir / "d.tif") + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  comment:      scanned 1998\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  comment:      a palette\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("indexed"), std::string::npos);
}

// info used to load a JPEG or TIFF file a second time for its comment or description:
// a second full decode (and for a hostile file, a second bomb). Each file is opened
// once now; inotify counts the opens.
TEST(ToolInfo, OpensEachJpegAndTiffFileOnlyOnce)
{
    TempFolder dir;
    const std::vector<std::pair<std::string, std::string>> files = {{dir / "c.jpg", "comment:      scanned 1998"},
                                                                    {dir / "d.tif", "comment:      a palette"}};
    // The files are written before the watches are added, so these writes are not counted as
    // opens.
    WriteSample(files[0].first, IM_GRAY, 8, 8, CString("scanned 1998"));
    WriteSample(files[1].first, IM_INDEXED, 8, 8, CString("a palette"));
    // The watcher is non-blocking, so the read loop below stops with -1 once the queued events are
    // drained instead of waiting for more.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    std::map<int, std::string> names;
    for (auto const& f : files)
        names[inotify_add_watch(watcher, f.first.c_str(), IN_OPEN)] = f.first;
    ToolResult info = RunTool("info '" + files[0].first + "' '" + files[1].first + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    std::map<std::string, int> opens;
    alignas(inotify_event) char buffer[4096];
    // Each event is an inotify_event header followed by len bytes of name, so p steps over both to
    // reach the next event.
    for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            ++opens[names[reinterpret_cast<inotify_event*>(p)->wd]];
    close(watcher);
    for (auto const& f : files) {
        EXPECT_EQ(opens[f.first], 1) << f.first;
        EXPECT_NE(info.out.find(f.second), std::string::npos) << info.out;
    }
}

TEST(ToolConvert, MissingInputAndUnknownFormat)
{
    TempFolder dir;
    ToolResult missing = RunTool("convert '" + (dir / "none.tif") + "' '" + (dir / "x.jpg") + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.tif: no such file"), std::string::npos);
    WriteSample(dir / "in.tif", IM_GRAY, 4, 4);
    ToolResult psd = RunTool("convert '" + (dir / "in.tif") + "' '" + (dir / "x.psd") + "'");
    EXPECT_EQ(psd.status, 1);
    EXPECT_NE(psd.err.find("no writer for this extension"), std::string::npos);
    // A refused write must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.psd"));
}
