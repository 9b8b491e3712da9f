// Standard input and output as files ("-"), and folders as inputs: the tool in
// pipelines and over a tree of photos.
#include "RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs a shell line in which every "@" stands for the tool; returns the status,
// stdout and stderr of the whole line.
ToolResult RunLine(std::string const& line)
{
    TempFolder capture;
    std::string cmd;
    for (char c : line)
        cmd += c == '@' ? "'" + std::string(TESSERA_TOOL) + "'" : std::string(1, c);
    cmd = "(" + cmd + ") >'" + (capture / "out") + "' 2>'" + (capture / "err") + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWhole(capture / "out"), ReadWhole(capture / "err")};
}

void Magick(std::string const& args)
{
    ASSERT_EQ(std::system(("convert " + args).c_str()), 0) << args;
}

std::vector<std::string> Tree(fs::path const& root)
{
    std::vector<std::string> names;
    for (auto const& e : fs::recursive_directory_iterator(root))
        names.push_back(e.path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ToolStreams, StandardInputIsReadByContentAndStandardOutputWritesTheFormatOfTo)
{
    TempFolder dir;
    const std::string png = dir / "in.png", bmp = dir / "in.bmp";
    Magick("rose: '" + png + "'");
    Magick("rose: '" + bmp + "'");

    // convert - OUT < IN: the same file as from IN itself.
    ToolResult fromStdin = RunLine("@ convert - '" + (dir / "a.jpg") + "' < '" + png + "'");
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.err, "");
    ASSERT_EQ(RunTool("convert '" + png + "' '" + (dir / "b.jpg") + "'").status, 0);
    EXPECT_EQ(ReadWhole(dir / "a.jpg"), ReadWhole(dir / "b.jpg"));

    // convert IN - --to png: stdout holds the PNG and nothing else.
    ToolResult toStdout = RunLine("@ convert '" + bmp + "' - --to png");
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.err, "");
    ASSERT_EQ(RunTool("convert '" + bmp + "' '" + (dir / "c.png") + "'").status, 0);
    EXPECT_EQ(toStdout.out, ReadWhole(dir / "c.png"));

    // ... and into a pipe to another tessera reading standard input.
    ToolResult piped = RunLine("@ convert '" + bmp + "' - --to png | @ info -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("-\n  format:       PNG\n  size:         70 x 46\n", 0), 0u) << piped.out;

    // Both ends at once, with a format change.
    ToolResult both = RunLine("@ convert - - --to gif < '" + png + "' | @ info -");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("  format:       GIF\n"), std::string::npos) << both.out;

    // Damaged content on standard input is named as such.
    ToolResult bad = RunLine("echo hello | @ convert - '" + (dir / "d.png") + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "tessera: standard input: not an image file\n");
    EXPECT_FALSE(fs::exists(dir / "d.png"));

    // Endless bytes stop at what the pixel limit allows (8 bytes a pixel + 16 MiB).
    for (std::string const command : {"info", "convert"}) {
        ToolResult endless = RunLine("head -c 20000000 /dev/zero | @ " + command + " --limit-pixels 100 - " +
                                     (command == "convert" ? "'" + (dir / "e.png") + "'" : ""));
        EXPECT_EQ(endless.status, 1) << command;
        EXPECT_EQ(endless.err,
                  "tessera: standard input: more than 16 MiB, more than any image the pixel limit allows\n")
            << command;
    }
    EXPECT_FALSE(fs::exists(dir / "e.png"));
}

TEST(ToolFolders, AFolderStandsForItsImageFilesAndRecursesWithR)
{
    TempFolder dir;
    const fs::path photos = dir.path / "photos";
    fs::create_directories(photos / "sub" / "deeper");
    fs::create_directories(photos / ".cache");
    Magick("rose: '" + (photos / "b.png").string() + "'");
    Magick("rose: '" + (photos / "A.BMP").string() + "'");
    Magick("rose: png:'" + (photos / "c.data").string() + "'"); // an image by content, whatever its name
    Magick("rose: '" + (photos / ".hidden.png").string() + "'");
    Magick("rose: '" + (photos / ".cache" / "x.png").string() + "'");
    Magick("rose: '" + (photos / "sub" / "d.gif").string() + "'");
    Magick("rose: '" + (photos / "sub" / "deeper" / "e.tif").string() + "'");
    std::ofstream(photos / "notes.txt") << "not an image";

    // Without -r: the folder's own image files, sorted, hidden ones skipped.
    const std::string flat = (dir.path / "flat").string();
    ToolResult r = RunTool("convert --to jpg --out-dir '" + flat + "' '" + photos.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string p = photos.string() + "/";
    EXPECT_EQ(r.out, p + "A.BMP -> " + flat + "/A.jpg (70 x 46, RGB)\n" + p + "b.png -> " + flat +
                         "/b.jpg (70 x 46, RGB)\n" + p + "c.data -> " + flat + "/c.jpg (70 x 46, RGB)\n" +
                         "3 of 3 files converted\n");
    EXPECT_EQ(Tree(flat), (std::vector<std::string>{"A.jpg", "b.jpg", "c.jpg"}));

    // With -r: the subfolders too, recreated under --out-dir.
    const std::string deep = (dir.path / "deep").string();
    r = RunTool("convert -r --to png --out-dir '" + deep + "' '" + photos.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(deep), (std::vector<std::string>{"A.png", "b.png", "c.png", "sub", "sub/d.png", "sub/deeper",
                                                    "sub/deeper/e.png"}));

    // Reading commands expand folders the same way.
    r = RunTool("info -r '" + photos.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> described;
    for (size_t at = 0; (at = r.out.find(p, at)) != std::string::npos; at += p.size())
        described.push_back(r.out.substr(at + p.size(), r.out.find('\n', at) - at - p.size()));
    EXPECT_EQ(described, (std::vector<std::string>{"A.BMP", "b.png", "c.data", "sub/d.gif", "sub/deeper/e.tif"}));
}
