// The tool's error lines, exactly: each cause of a failure for each family of
// commands (reading: info, crc, animated, convert; writing: convert, resize,
// rotate; the command line itself), with the exit status. Every line names the file
// and says why, in one voice: "tessera: <file>: <reason>".
#include "RunTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Wraps a path in single quotes so that spaces in it survive the shell.
std::string Q(std::string const& path)
{
    return "'" + path + "'";
}

// Runs `prefix TOOL args` through the shell; prefix may wrap the tool in another
// program (unshare, setpriv).
ToolResult RunWrapped(std::string const& prefix, std::string const& args)
{
    // Stdout and stderr go to files in a temporary folder of their own. Stdin comes from /dev/null
    // so the tool never waits on input.
    TempFolder capture;
    const std::string cmd = prefix + " '" + TESSERA_TOOL + "' " + args + " >'" + (capture / "out") + "' 2>'" +
                            (capture / "err") + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status. This takes the exit code when the tool exited normally
    // and -1 otherwise, for example when a signal ended it.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWhole(capture / "out"), ReadWhole(capture / "err")};
}

// A 1 x 1 24-bit BMP whose negative height asks for rows stored top row first.
std::string TopDownBmp()
{
    // The file is 58 bytes in all, the total that le32(2, 58) records. le32(10, 54) places the
    // pixels after the first 54 bytes, which leaves 4 bytes for the one 3-byte row padded to 4.
    std::string b(58, '\0');
    // Writes v little-endian, low byte first, starting at byte offset `at`.
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 58);
    le32(10, 54);
    le32(14, 40);
    le32(18, 1);           // width
    le32(22, 0xFFFFFFFFu); // height -1
    b[26] = 1;             // planes
    b[28] = 24;            // bits per pixel
    return b;
}

// A 4 x 3 RLE8 bitmap whose second row from the bottom (image row 1) runs 5 pixels.
std::string RleRunPastEdgeBmp()
{
    const unsigned char stream[] = {4, 1, 0, 0, 2, 1, 3, 1, 0, 1};
    // The header fields and a 2-entry colour table fill the first 62 bytes, and the stream follows
    // them.
    std::string b(62, '\0');
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    // The recorded file size counts the header and the stream together.
    le32(2, 62 + sizeof stream);
    le32(10, 62);
    le32(14, 40);
    le32(18, 4); // width
    le32(22, 3); // height
    b[26] = 1;   // planes
    b[28] = 8;   // bits per pixel
    b[30] = 1;   // RLE8
    le32(46, 2); // colours used: black, then white at 58
    // Only white is written here; black is the zero bytes the string was filled with.
    b[58] = b[59] = b[60] = '\xFF';
    return b + std::string(reinterpret_cast<const char*>(stream), sizeof stream);
}

// One expected failure. cause only labels the case in failure messages, while status and err must
// both match exactly.
struct Case {
    const char* cause;
    std::string args;
    int status;
    std::string err; // the whole of stderr
};

// An empty prefix runs the tool directly; any other prefix wraps it through RunWrapped in the
// shell.
void Check(std::vector<Case> const& cases, std::string const& prefix = std::string())
{
    for (auto const& c : cases) {
        ToolResult r = prefix.empty() ? RunTool(c.args) : RunWrapped(prefix, c.args);
        EXPECT_EQ(r.status, c.status) << c.cause << ": " << c.args;
        EXPECT_EQ(r.err, c.err) << c.cause << ": " << c.args;
        // Every case is a failure, and a failing command must print nothing on stdout.
        EXPECT_EQ(r.out, "") << c.cause << ": " << c.args;
    }
}

// This is the list the no-writer message appends, compared in full, so adding a writer means
// updating it here.
const std::string kWritable =
    "(writable: .bmp, .gif, .jpg, .jpeg, .png, .pnm, .pbm, .pgm, .ppm, .pam, .tif, .tiff, .webp)";

} // namespace

TEST(ToolMessages, EachCauseIsNamedForEveryCommandFamily)
{
    TempFolder dir;
    const std::string in = dir / "in.bmp", gif = dir / "in.gif";
    // Both inputs come from the system's convert command and its built-in rose: image; without
    // that command the test stops here.
    ASSERT_EQ(std::system(("convert rose: '" + in + "' && convert rose: '" + gif + "'").c_str()), 0);
    // noFolder sits under a folder that does not exist, so both reading it and writing it must
    // report no such folder.
    const std::string missing = dir / "missing.png", noFolder = dir / "none/x.png", text = dir / "text.png";
    const std::string heif = dir / "photo.heic", topDown = dir / "top.bmp", folder = dir / "folder",
                      empty = dir / "empty";
    std::ofstream(text) << "hello";
    // Sixteen bytes are written, and the cases below expect the tool to recognise them as HEIF
    // rather than as an unknown file.
    std::ofstream(heif, std::ios::binary) << std::string("\0\0\0\x18"
                                                         "ftypheic\0\0\0\0",
                                                         16);
    std::ofstream(topDown, std::ios::binary) << TopDownBmp();
    const std::string rle = dir / "rle.bmp";
    std::ofstream(rle, std::ios::binary) << RleRunPastEdgeBmp();
    // The only image lies in folder/sub, so convert without -r finds none and the message points
    // to -r.
    fs::create_directories(folder + "/sub");
    fs::copy_file(in, folder + "/sub/a.bmp");
    fs::create_directory(empty);
    const std::string out = dir / "out.png", folderOut = dir / "taken.png";
    // A folder with an image's name makes each writer meet an existing folder as its output.
    fs::create_directory(folderOut);

    const std::string noFile = ": no such file\n", noSuchFolder = ": no such folder\n";
    const std::vector<Case> cases = {
        // Reading.
        {"missing file", "info " + Q(missing), 1, "tessera: " + missing + noFile},
        {"missing file", "crc " + Q(missing), 1, "tessera: " + missing + noFile},
        {"missing file", "animated " + Q(missing), 1, "tessera: " + missing + noFile},
        {"missing file", "convert " + Q(missing) + " " + Q(out), 1, "tessera: " + missing + noFile},
        {"missing folder", "info " + Q(noFolder), 1, "tessera: " + noFolder + noSuchFolder},
        {"missing folder", "crc " + Q(noFolder), 1, "tessera: " + noFolder + noSuchFolder},
        {"missing folder", "convert " + Q(noFolder) + " " + Q(out), 1, "tessera: " + noFolder + noSuchFolder},
        {"empty folder", "info " + Q(empty), 1, "tessera: " + empty + ": is a folder\n"},
        {"empty folder", "crc " + Q(empty), 1, "tessera: " + empty + ": is a folder\n"},
        {"folder with images below", "convert " + Q(folder) + " " + Q(out), 1,
         "tessera: " + folder + ": is a folder with no image files (-r searches its subfolders)\n"},
        {"not an image", "info " + Q(text), 1, "tessera: " + text + ": not an image file\n"},
        {"not an image", "convert " + Q(text) + " " + Q(out), 1, "tessera: " + text + ": not an image file\n"},
        {"not a GIF", "animated " + Q(in), 1, "tessera: " + in + ": not a GIF file\n"},
        {"format not supported", "info " + Q(heif), 1, "tessera: " + heif + ": a HEIF file, which is not supported\n"},
        {"format not supported", "convert " + Q(heif) + " " + Q(out), 1,
         "tessera: " + heif + ": a HEIF file, which is not supported\n"},
        {"reader's refusal", "convert " + Q(topDown) + " " + Q(out), 1,
         "tessera: " + topDown + ": BMP: top-down bitmaps are not supported\n"},
        {"reader's refusal with its row", "convert " + Q(rle) + " " + Q(out), 1,
         "tessera: " + rle + ": BMP: an RLE run passes the right edge in row 1\n"},
        {"standard input empty", "convert - " + Q(out), 1,
         "tessera: standard input: not an image file (the file is empty)\n"},
        // Writing.
        {"missing folder", "convert " + Q(in) + " " + Q(noFolder), 1, "tessera: " + noFolder + noSuchFolder},
        {"missing folder", "resize " + Q(in) + " " + Q(noFolder) + " 10x10", 1, "tessera: " + noFolder + noSuchFolder},
        {"missing folder", "rotate " + Q(in) + " " + Q(noFolder) + " --angle 5", 1,
         "tessera: " + noFolder + noSuchFolder},
        {"output is a folder", "convert " + Q(in) + " " + Q(folderOut), 1, "tessera: " + folderOut + ": is a folder\n"},
        {"output is a folder", "resize " + Q(in) + " " + Q(folderOut) + " 10x10", 1,
         "tessera: " + folderOut + ": is a folder\n"},
        {"output is a folder", "rotate " + Q(in) + " " + Q(folderOut) + " --angle 5", 1,
         "tessera: " + folderOut + ": is a folder\n"},
        {"no writer", "convert " + Q(in) + " " + Q(dir / "o.psd"), 1,
         "tessera: " + (dir / "o.psd") + ": no writer for this extension " + kWritable + "\n"},
        // The command line.
        {"no input", "info", 2, "tessera: info: no input file (see tessera info --help)\n"},
        {"no input", "crc", 2, "tessera: crc: no input file (see tessera crc --help)\n"},
        {"no input", "animated", 2, "tessera: animated: no input file (see tessera animated --help)\n"},
        {"no input", "convert --to png", 2, "tessera: convert: no input file (see tessera convert --help)\n"},
        {"one file", "convert " + Q(in), 2, "tessera: convert: expected IN and OUT (see tessera convert --help)\n"},
        {"unknown option", "convert " + Q(in) + " " + Q(out) + " --bogus", 2,
         "tessera: convert: unknown option --bogus (see tessera convert --help)\n"},
        {"bad value", "convert " + Q(in) + " " + Q(dir / "o.jpg") + " --quality 0", 2,
         "tessera: convert: --quality: '0' is not a whole number from 1 to 100 (see tessera convert --help)\n"},
        {"setting the format lacks", "convert " + Q(in) + " " + Q(dir / "o.png") + " --quality 80", 2,
         "tessera: convert: PNG has no setting 'quality' (see tessera convert --help)\n"},
        {"standard output without a format", "convert " + Q(in) + " -", 2,
         "tessera: convert: standard output (-) needs --to EXT for its format (see tessera convert --help)\n"},
        {"standard input in a batch", "convert --to png - " + Q(in), 2,
         "tessera: convert: standard input (-) is read only in the form convert - OUT (see tessera convert --help)\n"},
    };
    Check(cases);
}

// A file system of its own, mounted in a private mount namespace (unshare -rm: no
// root needed where user namespaces are allowed), read-only or nearly full.
TEST(ToolMessages, ReadOnlyAndFullFileSystemsAreNamed)
{
    TempFolder dir;
    const std::string in = dir / "in.bmp", mount = dir / "mnt";
    // The 300 x 300 grey image is at least 90000 bytes at one byte per pixel, more than the 64k
    // tmpfs below can hold.
    ASSERT_EQ(std::system(("convert -size 300x300 xc:gray '" + in + "'").c_str()), 0);
    // A PNG source streams its rows into a TIFF written in place in its temporary file.
    const std::string png = dir / "in.png";
    ASSERT_EQ(std::system(("convert -size 300x300 xc:gray '" + png + "'").c_str()), 0);
    fs::create_directory(mount);
    // A first mount tests whether this host allows one at all. If it does not, the test is skipped
    // rather than failed.
    if (std::system(("unshare -rm sh -c \"mount -t tmpfs tmpfs '" + mount + "'\" 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here (unshare -rm refused): "
                        "read-only and full file systems not shown";
    const std::string target = mount + "/out.bmp";
    // RunWrapped puts the tool and its arguments after this prefix, and sh -c receives them as $0
    // and $@. It mounts the tmpfs in a fresh namespace and then execs the tool, so each command
    // sees its own empty mount.
    const std::string ro =
        "unshare -rm sh -c \"mount -t tmpfs -o ro tmpfs '" + mount + "' && exec \\\"\\$0\\\" \\\"\\$@\\\"\"";
    // size=64k caps the file system at 65536 bytes, below the roughly 90000 bytes of any of the
    // outputs below, so each write runs out of space.
    const std::string full =
        "unshare -rm sh -c \"mount -t tmpfs -o size=64k tmpfs '" + mount + "' && exec \\\"\\$0\\\" \\\"\\$@\\\"\"";
    const std::vector<Case> readOnly = {
        {"read-only file system", "convert " + Q(in) + " " + Q(target), 1,
         "tessera: " + target + ": read-only file system\n"},
        {"read-only file system", "rotate " + Q(in) + " " + Q(target) + " --flip", 1,
         "tessera: " + target + ": read-only file system\n"},
    };
    Check(readOnly, ro);
    // Three writers must fail the same way: BMP, PNG with compression 0, and uncompressed TIFF fed
    // with rows streamed from the PNG source.
    const std::vector<Case> diskFull = {
        {"disk full", "convert " + Q(in) + " " + Q(target), 1, "tessera: " + target + ": disk full\n"},
        {"disk full", "convert " + Q(in) + " " + Q(mount + "/out.png") + " --compression 0", 1,
         "tessera: " + mount + "/out.png: disk full\n"},
        {"disk full", "convert " + Q(png) + " " + Q(mount + "/out.tif") + " --compression none", 1,
         "tessera: " + mount + "/out.tif: disk full\n"},
    };
    Check(diskFull, full);
}

// Permission bits stop every user but root; as root the tool runs as nobody
// (setpriv), so the refusal shows there too.
TEST(ToolMessages, PermissionDeniedIsNamed)
{
    TempFolder dir;
    // The folder is opened to everyone so that the tool, when run as another user under setpriv,
    // can still reach the files inside.
    fs::permissions(dir.path, fs::perms::all);
    const std::string in = dir / "in.bmp", locked = dir / "locked.bmp", shut = dir / "shut";
    ASSERT_EQ(std::system(("convert rose: '" + in + "' && convert rose: '" + locked + "'").c_str()), 0);
    // in is readable by everyone, so only locked and shut cause refusals.
    fs::permissions(in, fs::perms::all);
    // With no permission bits at all, reading locked fails for any user but root.
    fs::permissions(locked, fs::perms::none);
    fs::create_directory(shut);
    // shut can be listed and entered but not written, so creating o.png inside it is refused.
    fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string prefix;
    if (geteuid() == 0) {
        // --clear-groups also drops the supplementary groups, so no group of root's can grant
        // access.
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // A --version run checks that the wrapped tool starts at all before its failures are taken
        // as permission errors.
        if (RunWrapped(prefix, "--version").status != 0)
            GTEST_SKIP() << "running as root and setpriv cannot run the tool as nobody: permission bits do not "
                            "stop root, so \"permission denied\" is not shown";
    }
    const std::string denied = ": permission denied\n";
    const std::vector<Case> cases = {
        {"unreadable", "info " + Q(locked), 1, "tessera: " + locked + denied},
        {"unreadable", "crc " + Q(locked), 1, "tessera: " + locked + denied},
        {"unreadable", "convert " + Q(locked) + " " + Q(dir / "o.png"), 1, "tessera: " + locked + denied},
        {"unwritable folder", "convert " + Q(in) + " " + Q(shut + "/o.png"), 1, "tessera: " + shut + "/o.png" + denied},
        {"unwritable folder", "resize " + Q(in) + " " + Q(shut + "/o.png") + " 10x10", 1,
         "tessera: " + shut + "/o.png" + denied},
    };
    // prefix is empty unless the test runs as root, in which case Check runs the tool directly.
    Check(cases, prefix);
}
