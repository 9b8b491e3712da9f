// Batches on several files at once (-j): the same outputs, reports, error lines,
// closing line and status as one file after another, whatever the completion order;
// and the first interrupt, which starts no new file and lets those in flight finish.
#include "RunTool.h"
#include "io/IO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

void WriteNoise(std::string const& path, IMAGE_MODE mode, int width, int height)
{
    CImage image(mode, width, height, 72.0);
    CPixMap map(mode, width, height, true);
    uint32_t state = static_cast<uint32_t>(width * 31 + height);
    for (size_t i = 0; i < map.size[0]; ++i) {
        state = state * 1664525u + 1013904223u;
        map.plane[0].data[i] = static_cast<unsigned char>(state >> 24);
    }
    image.SetBuf(0, 0, map, MM_CLIP, 1);
    CIO::IOError error = CIO::IOERR_NONE;
    ASSERT_TRUE(CIO::SaveImage(CString(path), image, 0, 95, error, CString())) << path;
}

void WriteFile(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Replaced(std::string text, std::string const& from, std::string const& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whether the process has a file open in `folder` (the temporary of a save).
bool WritesIn(pid_t pid, std::string const& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* entry = readdir(d)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        found = found || std::string(target, static_cast<size_t>(std::max<ssize_t>(n, 0))).rfind(folder + "/", 0) == 0;
    }
    closedir(d);
    return found;
}

} // namespace

TEST(ToolJobs, SeveralFilesAtOnceGiveTheOutputsAndMessagesOfOneAfterAnother)
{
    TempFolder dir;
    // Large files first, so that with several at once the later ones finish first; a
    // damaged file and a missing one in the middle.
    const std::string in = dir / "in";
    fs::create_directory(in);
    std::string inputs;
    const struct {
        const char* name;
        int width, height;
    } files[] = {{"a", 301, 257}, {"b", 263, 199}, {"c", 0, 0}, {"d", 31, 17}, {"e", 0, -1}, {"f", 7, 5}, {"g", 63, 2}};
    for (auto const& f : files) {
        const std::string path = in + "/" + f.name + ".bmp";
        if (f.width > 0)
            WriteNoise(path, f.name[0] % 2 ? IM_RGB : IM_GRAY, f.width, f.height);
        else if (f.height == 0)
            WriteFile(path, "BM not really a bitmap");
        inputs += " '" + path + "'";
    }
    const std::vector<std::string> commands = {
        "convert --to png",
        "rotate --angle 30 --background '#40a040' --to bmp",
        "rotate --angle -90 --flop --to tif",
        "resize --size 40x30 --to bmp",
        "info",
    };
    for (auto const& command : commands) {
        ToolResult serial;
        std::string serialOut;
        for (int jobs : {1, 2, 3}) {
            const std::string out = dir / ("out" + std::to_string(jobs));
            fs::remove_all(out);
            const bool writes = command != "info";
            const ToolResult r = RunTool(command + (writes ? " --out-dir '" + out + "'" : std::string()) + " -j " +
                                         std::to_string(jobs) + inputs);
            if (jobs == 1) {
                serial = r;
                serialOut = out;
                EXPECT_EQ(r.status, 1) << command << "\n" << r.err;
                EXPECT_NE(r.err.find("c.bmp"), std::string::npos) << command;
                EXPECT_NE(r.err.find("e.bmp"), std::string::npos) << command;
                continue;
            }
            const std::string label = command + " -j " + std::to_string(jobs);
            EXPECT_EQ(r.status, serial.status) << label;
            EXPECT_EQ(Replaced(r.out, out, serialOut), serial.out) << label;
            EXPECT_EQ(Replaced(r.err, out, serialOut), serial.err) << label;
            if (!writes)
                continue;
            const auto names = FolderNames(out);
            EXPECT_EQ(names, FolderNames(serialOut)) << label;
            EXPECT_EQ(names.size(), 5u) << label;
            for (auto const& name : names)
                EXPECT_TRUE(ReadWhole(out + "/" + name) == ReadWhole(serialOut + "/" + name)) << label << ": " << name;
        }
    }
}

// The first SIGINT during a batch of many files on two workers: the files in flight
// are finished, no other is started, the outputs are those of the first files and
// every one is whole; the tool says how far it came and ends with status 130.
TEST(ToolJobs, AFirstInterruptLetsTheFilesInFlightFinishAndStartsNoOther)
{
    TempFolder dir;
    const std::string in = dir / "in";
    fs::create_directory(in);
    const int count = 24;
    std::vector<std::string> args = {"resize", "-j", "2", "--size", "1500x1500", "--nearest", "--to", "bmp"};
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.bmp", i);
        WriteNoise(in + "/" + name, IM_GRAY, 8, 8);
        args.push_back(in + "/" + name);
    }
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the batch always ended before the signal";
        const std::string out = dir / ("out" + std::to_string(attempt));
        fs::create_directory(out);
        std::vector<std::string> run = args;
        run.insert(run.begin() + 8, {"--out-dir", out});
        const pid_t pid = SpawnTool(run, dir / "stdout", dir / "stderr");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!WritesIn(pid, out) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        kill(pid, SIGINT);
        const int raw = WaitTool(pid);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        if (WEXITSTATUS(raw) == 0)
            continue; // every file was done before the signal came
        EXPECT_EQ(WEXITSTATUS(raw), 130);
        const std::string err = ReadWhole(dir / "stderr");
        const std::string head = "tessera: resize: interrupted; ";
        const std::string tail = " of 24 files done, the rest not started\n";
        const size_t at = err.rfind(head);
        ASSERT_NE(at, std::string::npos) << err;
        ASSERT_EQ(err.compare(err.size() - tail.size(), tail.size(), tail), 0) << err;
        const int done = std::atoi(err.c_str() + at + head.size());
        EXPECT_GE(done, 1);
        EXPECT_LT(done, count);
        // The outputs are those of the first `done` inputs, each one whole.
        const auto names = FolderNames(out);
        ASSERT_EQ(static_cast<int>(names.size()), done) << err;
        for (int i = 0; i < done; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.bmp", i);
            EXPECT_EQ(names[static_cast<size_t>(i)], name);
            EXPECT_EQ(fs::file_size(out + "/" + name), 1078u + 1500u * 1500u) << name; // 8-bit BMP with its table
        }
        EXPECT_NE(ReadWhole(dir / "stdout").find(std::to_string(done) + " of 24 files resized\n"), std::string::npos);
        break;
    }
}
