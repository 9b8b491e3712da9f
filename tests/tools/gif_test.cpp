// The tool's GIF pieces: `tessera animated` and the GIF lines of `tessera info`.
#include "tests/gif/GifEncoder.h"
#include "tools/RunTool.h"

#include <gtest/gtest.h>

namespace {

// Builds a GIF of `frames` frames, each 12 x 9 pixels, under a 256-colour global table, writes it
// into dir and returns its path. One frame gives a still file and more give an animated one.
std::string WriteGif(TempFolder const& dir, std::string const& name, int frames, bool interlaced = false)
{
    giftest::File f;
    f.globalTable = giftest::MakeTable(256);
    for (int i = 0; i < frames; ++i) {
        giftest::Frame fr;
        fr.width = 12;
        fr.height = 9;
        fr.interlaced = interlaced;
        // Each frame is a single flat index, i * 40. With three frames that is 0, 40 and 80, so
        // the frames differ.
        fr.pixels.assign(12 * 9, static_cast<uint8_t>(i * 40));
        if (i == 0)
            fr.localTable = giftest::MakeTable(4);
        f.frames.push_back(fr);
    }
    giftest::Bytes bytes = giftest::Build(f);
    std::string path = dir / name;
    // Binary mode keeps the encoded bytes unchanged.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace

TEST(ToolAnimated, TellsAnimatedAndStillFilesApartAndNamesUnreadableOnes)
{
    TempFolder dir;
    std::string still = WriteGif(dir, "still.gif", 1);
    std::string moving = WriteGif(dir, "moving.gif", 3);
    std::string text = dir / "text.gif";
    // This is a text file with a .gif name: the tool must judge by content, not by extension, and
    // report it as not a GIF.
    std::ofstream(text) << "not an image";

    ToolResult ok = RunTool("animated '" + still + "' '" + moving + "'");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, still + ": not animated\n" + moving + ": animated\n");
    EXPECT_EQ(ok.err, "");

    // A missing file and a non-GIF come before a good one. Each failure gets its own stderr line,
    // the good file is still reported, and the status becomes 1.
    ToolResult bad = RunTool("animated '" + dir / "missing.gif" + "' '" + text + "' '" + moving + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, moving + ": animated\n");
    EXPECT_EQ(bad.err,
              "tessera: " + dir / "missing.gif" + ": no such file\n" + "tessera: " + text + ": not a GIF file\n");

    // Giving no file at all is a usage error with status 2, distinct from the status 1 for files
    // that cannot be read.
    ToolResult none = RunTool("animated");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no input file"), std::string::npos);
    ToolResult help = RunTool("animated --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tessera animated FILE..."), std::string::npos);
}

TEST(ToolInfo, DescribesGifFramesInterlaceAndColourTables)
{
    TempFolder dir;
    std::string path = WriteGif(dir, "frames.gif", 2, true);
    ToolResult r = RunTool("info '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The first frame is what a load returns: its size, its local table, its interlace.
    for (const char* line : {"  size:         12 x 9\n", "  mode:         indexed\n", "  frames:       2\n",
                             "  compression:  LZW, interlaced\n", "  palette:      4 colours\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}
