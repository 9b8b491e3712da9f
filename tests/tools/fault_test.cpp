// The tool under faults: a save that runs out of room (a file size limit stands in for
// a full disk: unprivileged, and the writes fail with EFBIG as they would with ENOSPC)
// and the signals that end it while it writes. Either way no temporary file stays
// beside the target and an existing target keeps its old bytes.
#include "RunTool.h"
#include "io/IO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Noise compresses badly, so every format's file is about as large as the pixels.
void WriteNoise(std::string const& path, IMAGE_MODE mode, int width, int height)
{
    CImage image(mode, width, height, 72.0);
    CPixMap map(mode, width, height, true);
    uint32_t state = 12345;
    for (size_t i = 0; i < map.size[0]; ++i) {
        state = state * 1664525u + 1013904223u;
        map.plane[0].data[i] = static_cast<unsigned char>(state >> 24);
    }
    image.SetBuf(0, 0, map, MM_CLIP, 1);
    CIO::IOError error = CIO::IOERR_NONE;
    ASSERT_TRUE(CIO::SaveImage(CString(path), image, 0, 95, error, CString())) << path;
}

std::pair<int, int> SizeOf(std::string const& path)
{
    CIO::IOError error = CIO::IOERR_NONE;
    std::unique_ptr<CImage> image(CIO::LoadImageA(CString(path), 0, error, nullptr));
    return image ? std::make_pair(image->Width(), image->Height()) : std::make_pair(0, 0);
}

// Files larger than this cannot be written by the tool started under it.
constexpr rlim_t kFileSizeLimit = 32 * 1024;

void LimitFileSize()
{
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace

// The tool used to die with "terminate called" (status 134) when a writer threw on a
// failed write, its temporary file left behind. SIGXFSZ keeps its default action in
// the child: the tool ignores it itself, so that the write fails instead.
TEST(ToolFaults, ASaveOntoAFullDiskFailsAndLeavesTheOldFile)
{
    TempFolder dir, capture;                      // capture: the tool's stdout and stderr
    WriteNoise(dir / "in.bmp", IM_RGB, 300, 300); // 270 KB of pixels, over 100 KB in every format
    const std::string old = "the old file, kept byte for byte";
    for (const char* ext : {".bmp", ".jpg", ".tif"}) {
        const std::string target = dir / ("out" + std::string(ext));
        std::ofstream(target, std::ios::binary) << old;
        const auto before = FolderNames(dir.path.string());
        const pid_t pid =
            SpawnTool({"convert", dir / "in.bmp", target}, capture / "stdout", capture / "stderr", LimitFileSize);
        const int raw = WaitTool(pid);
        ASSERT_TRUE(WIFEXITED(raw)) << ext << ": killed by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        EXPECT_EQ(WEXITSTATUS(raw), 1) << ext;
        const std::string err = ReadWhole(capture / "stderr");
        EXPECT_EQ(err.rfind("tessera: " + target + ": ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(ReadWhole(target) == old) << ext << ": the target was replaced";
        EXPECT_EQ(FolderNames(dir.path.string()), before) << ext;
    }
}

// In a batch the file that does not fit fails and the next one is still written.
TEST(ToolFaults, ABatchGoesOnPastASaveThatDoesNotFit)
{
    TempFolder dir;
    WriteNoise(dir / "big.bmp", IM_RGB, 200, 200);
    WriteNoise(dir / "small.bmp", IM_RGB, 20, 20);
    const std::string out = dir / "out";
    const pid_t pid = SpawnTool({"convert", "--to", "tif", "--out-dir", out, dir / "big.bmp", dir / "small.bmp"},
                                dir / "stdout", dir / "stderr", LimitFileSize);
    const int raw = WaitTool(pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(ReadWhole(dir / "stderr").rfind("tessera: " + out + "/big.tif: ", 0), 0u) << ReadWhole(dir / "stderr");
    EXPECT_NE(ReadWhole(dir / "stdout").find("1 of 2 files converted, 1 failed"), std::string::npos);
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{"small.tif"});
    EXPECT_EQ(SizeOf(out + "/small.tif"), std::make_pair(20, 20));
}

namespace {

// The name of a file the process has open in `folder`, "" when none: a named
// temporary ".NAME.XXXXXX", or an unnamed one, which /proc shows as "#INODE (deleted)".
std::string FileOpenIn(pid_t pid, std::string const& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d)
        return std::string();
    std::string found;
    while (dirent* entry = readdir(d)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        const std::string link(target, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (link.rfind(folder + "/", 0) == 0)
            found = link.substr(folder.size() + 1);
    }
    closedir(d);
    return found;
}

#if defined(TESSERA_NO_TMPFILE_SHIM)
// In the child: unnamed temporaries refused, so saves write named ones. The sanitizer
// runtime is told not to insist on coming first among the loaded libraries.
void RefuseUnnamedTemporaries()
{
    setenv("LD_PRELOAD", TESSERA_NO_TMPFILE_SHIM, 1);
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
}
#endif

// Whether the process has ended (a zombie, not yet waited for).
bool Ended(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') != std::string::npos;
    return true;
}

// Whether a signal is still pending for the process: sent, not yet delivered. False
// once the process has ended (a zombie keeps what was sent to it pending for ever).
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (signal - 1);
    bool pending = false;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    return pending && !Ended(pid);
}

} // namespace

#if defined(TESSERA_NO_TMPFILE_SHIM)
// SIGTERM, SIGHUP, a second SIGINT in a batch, or any of them outside one (a single IN
// OUT conversion included): the tool ends by that signal (the status says so) and
// leaves no temporary file. The tool runs with named temporaries only (what a file
// system without unnamed ones gives), and the signal is sent while one is open:
// without the handler it would stay behind.
TEST(ToolSignals, EndingSignalsDuringASaveLeaveNoTemporaryFile)
{
    struct Case {
        std::vector<std::string> args; // the output folder is OUT, the input folder IN
        std::vector<int> signals;      // sent in turn, each once the one before was delivered
    } const cases[] = {
        {{"raster", "M0 0 H3000 V3000 Z", "OUT/mask.bmp", "--size", "6000x6000", "--level", "1"}, {SIGTERM}},
        {{"raster", "M0 0 H3000 V3000 Z", "OUT/mask.tif", "--size", "6000x6000", "--level", "1"}, {SIGINT}},
        {{"demo", "--out", "OUT", "--size", "4000x3000"}, {SIGHUP}},
        // one file is not a batch: the first SIGINT ends it
        {{"resize", "IN/a.bmp", "OUT/a.bmp", "6000x6000", "--nearest"}, {SIGINT}},
        {{"resize", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp", "IN/b.bmp"},
         {SIGHUP}},
        {{"resize", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp", "IN/b.bmp"},
         {SIGINT, SIGINT}},
        {{"resize", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp", "IN/b.bmp"},
         {SIGTERM, SIGTERM}},
        // two files in flight at once: the second signal removes both temporaries
        {{"resize", "-j", "2", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp",
          "IN/b.bmp"},
         {SIGINT, SIGINT}},
    };
    TempFolder dir;
    const std::string in = dir / "in";
    fs::create_directory(in);
    WriteNoise(in + "/a.bmp", IM_GRAY, 8, 8);
    WriteNoise(in + "/b.bmp", IM_GRAY, 8, 8);
    int caseNumber = 0;
    for (auto const& c : cases) {
        // In a batch the first SIGINT or SIGTERM only asks for a stop after the file being
        // written; on a busy machine that file may be finished (and the tool gone with
        // status 130) before the second signal is sent. Such a run shows nothing about
        // the second signal and is tried again.
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 10) << "the batch always ended before its second signal";
            const std::string out = dir / ("out" + std::to_string(caseNumber++));
            fs::create_directory(out);
            std::vector<std::string> args;
            std::string label;
            for (std::string a : c.args) {
                for (auto [word, folder] : {std::make_pair("OUT", out), std::make_pair("IN", in)})
                    if (a.rfind(word, 0) == 0)
                        a = folder + a.substr(std::strlen(word));
                args.push_back(a);
                label += " " + a;
            }
            const pid_t pid = SpawnTool(args, dir / "stdout", dir / "stderr", RefuseUnnamedTemporaries);
            // Wait (at most a minute) until a temporary is open: the tool is writing.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            std::string open;
            int raw = 0;
            while (open.empty() && std::chrono::steady_clock::now() < deadline) {
                open = FileOpenIn(pid, out);
                if (open.empty() && waitpid(pid, &raw, WNOHANG) == pid)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ASSERT_FALSE(open.empty()) << label << ": the tool ended before it wrote\n" << ReadWhole(dir / "stderr");
            EXPECT_EQ(open[0], '.') << label << ": " << open << " is not a named temporary";
            bool endedEarly = false;
            for (size_t k = 0; k < c.signals.size() && !endedEarly; ++k) {
                kill(pid, c.signals[k]);
                while (SignalPending(pid, c.signals[k]) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                endedEarly = k + 1 < c.signals.size() && Ended(pid);
            }
            raw = WaitTool(pid);
            if (endedEarly) {
                // Stopped between two files, as the first signal asked.
                EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 130)
                    << label << ": the first signal ended the batch at once";
            } else {
                EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signals.back())
                    << label << ": status " << (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) << "\n"
                    << ReadWhole(dir / "stderr");
            }
            // Only complete files: no temporary, and what is there reads whole.
            for (auto const& name : FolderNames(out)) {
                EXPECT_NE(name[0], '.') << label << ": " << name << " left behind";
                EXPECT_NE(SizeOf(out + "/" + name).first, 0) << label << ": " << name;
            }
            fs::remove_all(out);
            if (!endedEarly)
                break;
        }
    }
}
#endif
