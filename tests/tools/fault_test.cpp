// The tool under faults: a save that runs out of room (a file size limit stands in for
// a full disk: unprivileged, and the writes fail with EFBIG as they would with ENOSPC)
// and the signals that end it while it writes. Either way no temporary file stays
// beside the target and an existing target keeps its old bytes.
#include "RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <thread>

#if TESSERA_HAVE_IO
#include "io/IO.h"
#endif

namespace {

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> Listing(std::string const& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto const& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#if TESSERA_HAVE_IO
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
#endif

// Files larger than this cannot be written by the tool started under it.
constexpr rlim_t kFileSizeLimit = 32 * 1024;

void LimitFileSize()
{
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace

#if TESSERA_HAVE_IO
// The tool used to die with "terminate called" (status 134) when a writer threw on a
// failed write, its temporary file left behind. SIGXFSZ keeps its default action in
// the child: the tool ignores it itself, so that the write fails instead.
TEST(ToolFaults, ASaveOntoAFullDiskFailsAndLeavesTheOldFile)
{
    TempFolder dir, capture; // capture: the tool's stdout and stderr
    WriteNoise(dir / "in.bmp", IM_RGB, 300, 300); // 270 KB of pixels, over 100 KB in every format
    const std::string old = "the old file, kept byte for byte";
    for (const char* ext : {".bmp", ".jpg", ".tif"}) {
        const std::string target = dir / ("out" + std::string(ext));
        std::ofstream(target, std::ios::binary) << old;
        const auto before = Listing(dir.path.string());
        const pid_t pid =
            SpawnTool({"convert", dir / "in.bmp", target}, capture / "stdout", capture / "stderr", LimitFileSize);
        const int raw = WaitTool(pid);
        ASSERT_TRUE(WIFEXITED(raw)) << ext << ": killed by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        EXPECT_EQ(WEXITSTATUS(raw), 1) << ext;
        const std::string err = ReadWhole(capture / "stderr");
        EXPECT_EQ(err.rfind("tessera: " + target + ": ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(ReadWhole(target) == old) << ext << ": the target was replaced";
        EXPECT_EQ(Listing(dir.path.string()), before) << ext;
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
    EXPECT_EQ(Listing(out), std::vector<std::string>{"small.tif"});
    EXPECT_EQ(SizeOf(out + "/small.tif"), std::make_pair(20, 20));
}
#endif

namespace {

// Whether the process has a file open in `folder` (named, or an unnamed temporary,
// which /proc shows as "FOLDER/#INODE (deleted)").
bool HasFileOpenIn(pid_t pid, std::string const& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* entry = readdir(d)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) == 0)
            found = true;
    }
    closedir(d);
    return found;
}

// Whether a signal is still pending for the process (not yet delivered).
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (signal - 1);
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            if (std::stoull(line.substr(7), nullptr, 16) & bit)
                return true;
    return false;
}

} // namespace

#if TESSERA_HAVE_IO && TESSERA_HAVE_PATH && TESSERA_HAVE_TRANSFORM
// SIGTERM, SIGHUP, a second SIGINT in a batch, or any of them outside one: the tool
// ends by that signal (the status says so) and leaves no temporary file, whatever it
// was writing at the moment. The signal is sent once the tool has an output open.
TEST(ToolSignals, EndingSignalsDuringASaveLeaveNoTemporaryFile)
{
    struct Case {
        std::vector<std::string> args; // the output folder is OUT
        std::vector<int> signals;      // sent in turn, each once the one before was delivered
    } const cases[] = {
        {{"raster", "M0 0 H3000 V3000 Z", "OUT/mask.bmp", "--size", "6000x6000", "--level", "1"}, {SIGTERM}},
        {{"raster", "M0 0 H3000 V3000 Z", "OUT/mask.tif", "--size", "6000x6000", "--level", "1"}, {SIGINT}},
        {{"demo", "--out", "OUT", "--size", "4000x3000"}, {SIGHUP}},
        {{"resize", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp", "IN/b.bmp"},
         {SIGHUP}},
        {{"resize", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp", "IN/b.bmp"},
         {SIGINT, SIGINT}},
        {{"resize", "--size", "6000x6000", "--nearest", "--to", "bmp", "--out-dir", "OUT", "IN/a.bmp", "IN/b.bmp"},
         {SIGTERM, SIGTERM}},
    };
    TempFolder dir;
    const std::string in = dir / "in";
    fs::create_directory(in);
    WriteNoise(in + "/a.bmp", IM_GRAY, 8, 8);
    WriteNoise(in + "/b.bmp", IM_GRAY, 8, 8);
    int caseNumber = 0;
    for (auto const& c : cases) {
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
        const pid_t pid = SpawnTool(args, dir / "stdout", dir / "stderr");
        // Wait (at most a minute) until an output is open: the tool is writing.
        bool writing = false;
        int raw = 0;
        for (int i = 0; i < 600000 && !writing; ++i) {
            writing = HasFileOpenIn(pid, out);
            if (!writing && waitpid(pid, &raw, WNOHANG) == pid)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_TRUE(writing) << label << ": the tool ended before it wrote\n" << ReadWhole(dir / "stderr");
        for (int signal : c.signals) {
            kill(pid, signal);
            for (int i = 0; i < 100000 && SignalPending(pid, signal); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        raw = WaitTool(pid);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signals.back())
            << label << ": status " << (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) << "\n"
            << ReadWhole(dir / "stderr");
        // Only complete files: no temporary, and what is there reads whole.
        for (auto const& name : Listing(out)) {
            EXPECT_NE(name[0], '.') << label << ": " << name << " left behind";
            EXPECT_NE(SizeOf(out + "/" + name).first, 0) << label << ": " << name;
        }
        fs::remove_all(out);
    }
}
#endif
