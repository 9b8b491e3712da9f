// CFile: failure causes from errno, reading and writing, files that are not files,
// and atomic replacement (modes, temporaries left behind, a full disk, threads).
#include "TestFiles.h"
#include "platform/File.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteText(std::string const& file, std::string const& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

const Temporaries kBothWays[] = {Temporaries::unnamed, Temporaries::named};

// Runs body(way) in a child for each way of keeping temporaries.
void ForBothWays(std::function<void(Temporaries)> const& body)
{
    for (Temporaries way : kBothWays) {
        SCOPED_TRACE(ToString(way));
        const std::string outcome = RunInChild([&] { body(way); });
        if (outcome == kChildSkipped) {
            std::printf("note: %s not possible here, not tested\n", ToString(way));
        } else {
            EXPECT_EQ(outcome, "");
        }
    }
}

} // namespace

TEST(FileException, CausesFromErrno)
{
    struct Row {
        int err, cause;
        // clang-format off
    } const rows[] = {
        {ENOTDIR, CFileException::badPath},        {ENAMETOOLONG, CFileException::badPath},
        {EACCES, CFileException::accessDenied},    {EPERM, CFileException::accessDenied},
        {EISDIR, CFileException::accessDenied},    {EMFILE, CFileException::tooManyOpenFiles},
        {ENFILE, CFileException::tooManyOpenFiles}, {ENOSPC, CFileException::diskFull},
        {EIO, CFileException::hardIO},             {EINVAL, CFileException::generic},
        {ENOENT, CFileException::fileNotFound},    {EROFS, CFileException::accessDenied},
        // No room left, whatever imposes the limit: the disk, a quota, RLIMIT_FSIZE.
        {EDQUOT, CFileException::diskFull},        {EFBIG, CFileException::diskFull},
        {EINTR, CFileException::generic},
    };
    // clang-format on
    for (auto const& r : rows)
        EXPECT_EQ(CFileException::CauseFromErrno(r.err), r.cause) << r.err;
}

TEST(File, OpenFailuresTellMissingFileFolderAndDirectoryApart)
{
    TempFolder dir;
    CFile file;
    CFileException e;
    EXPECT_FALSE(file.Open((dir / "missing.bmp").c_str(), CFile::modeRead | CFile::shareDenyNone, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_FALSE(file.Open((dir / "nofolder/x.bmp").c_str(), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::badPath);
    EXPECT_FALSE(file.Open(dir.path.c_str(), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    EXPECT_FALSE(file.IsOpen());
}

TEST(File, WriteSeekReadRoundTrip)
{
    TempFolder dir;
    std::string name = dir / "data.bin";
    {
        CFile out;
        ASSERT_TRUE(out.Open(name.c_str(), CFile::modeCreate | CFile::modeReadWrite));
        out.Seek(4, CFile::begin);
        out.Write("world", 5);
        out.SeekToBegin();
        out.Write("helo", 4);
        EXPECT_EQ(out.GetLength(), 9u);
    }
    CFile in(name.c_str(), CFile::modeRead);
    char buffer[16] = {};
    EXPECT_EQ(in.Read(buffer, 16), 9u);
    EXPECT_EQ(std::string(buffer, 9), "heloworld");
    EXPECT_EQ(in.Read(buffer, 16), 0u);
    in.Seek(-3, CFile::current);
    EXPECT_EQ(in.GetPosition(), 6u);
    EXPECT_THROW(CFile(dir.path.c_str(), CFile::modeRead), CFileException);
    EXPECT_THROW(CFile::Remove((dir / "missing").c_str()), CFileException);
}

TEST(AtomicFile, CommitReplacesAndDiscardLeavesTheTargetAlone)
{
    TempFolder dir;
    std::string target = dir / "picture.bmp";
    WriteText(target, "old contents");
    chmod(target.c_str(), 0640);
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Create(target.c_str()));
        file.Write("partial", 7);
        // Abandoned: destructor discards.
    }
    EXPECT_EQ(ReadWhole(target), "old contents");
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Create(target.c_str()));
        file.Write("new", 3);
        file.Commit();
    }
    EXPECT_EQ(ReadWhole(target), "new");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the target is left in the folder.
    int entries = 0;
    for (auto const& entry : fs::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    CAtomicFile bad;
    CFileException e;
    EXPECT_FALSE(bad.Create((dir / "missing/out.bmp").c_str(), &e));
    EXPECT_EQ(e.m_cause, CFileException::badPath);
    EXPECT_FALSE(bad.Create(dir.path.c_str(), &e));
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
}

// A FIFO named like an image blocked the open for ever, and a link to /dev/zero was
// read until killed: a read-only open refuses anything but a regular file, at once,
// and a save does not replace one.
TEST(FileRegress, FifoAndDeviceAreRefusedWithoutBlocking)
{
    TempFolder dir;
    ASSERT_EQ(mkfifo((dir / "x.bmp").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero.bmp").c_str()), 0);
    WriteText(dir / "real.bmp", "BM");
    ASSERT_EQ(symlink((dir / "real.bmp").c_str(), (dir / "link.bmp").c_str()), 0);
    const std::string outcome = RunInChild(
        [&] {
            for (const char* name : {"x.bmp", "zero.bmp"}) {
                SCOPED_TRACE(name);
                CFile file;
                CFileException e;
                EXPECT_FALSE(file.Open((dir / name).c_str(), CFile::modeRead | CFile::shareDenyNone, &e));
                EXPECT_EQ(e.m_cause, CFileException::accessDenied);
                EXPECT_FALSE(file.IsOpen());
                EXPECT_THROW(CFile((dir / name).c_str(), CFile::modeRead), CFileException);
            }
            // Nor does a save replace them.
            CAtomicFile save;
            CFileException e;
            EXPECT_FALSE(save.Create((dir / "x.bmp").c_str(), &e));
            EXPECT_EQ(e.m_cause, CFileException::accessDenied);
            // A link to a regular file is still a regular file, and reads block again.
            CFile file;
            ASSERT_TRUE(file.Open((dir / "link.bmp").c_str(), CFile::modeRead));
            EXPECT_EQ(fcntl(file.m_hFile, F_GETFL) & O_NONBLOCK, 0);
            char buffer[4];
            EXPECT_EQ(file.Read(buffer, 4), 2u);
        },
        5);
    EXPECT_EQ(outcome, "");
}

namespace {
volatile sig_atomic_t g_alarms = 0;
extern "C" void CountAlarm(int)
{
    if (++g_alarms > 1)
        _exit(3); // the read went back to waiting after the first signal
    alarm(1);
}
} // namespace

// EINTR was retried for ever, so a handler that asked the program to stop was
// ignored while a read waited. A handler without SA_RESTART now ends the read.
TEST(FileRegress, ReadEndsWhenAHandlerWithoutRestartInterruptsIt)
{
    const std::string outcome = RunInChild([] {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        struct sigaction action {};
        action.sa_handler = CountAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, nullptr);
        alarm(1);
        CFile file;
        file.m_hFile = fds[0]; // a pipe nobody writes to: only a signal ends the read
        char buffer[16];
        try {
            file.Read(buffer, sizeof buffer);
            ADD_FAILURE() << "the read returned";
        } catch (CFileException const& e) {
            EXPECT_EQ(e.m_lOsError, EINTR);
        }
    });
    EXPECT_EQ(outcome, "");
}

// Every thread read the umask with umask(0) then umask(mask): two threads at once saw
// 0 and left it there, so new files came out 0666 and so could the process umask.
// The race needs many saves to show on two processors (one run in three or so with
// 24,000 files), and each save flushes to the disk twice: where tmpfs is at hand,
// where flushing costs nothing, the full count runs, each file checked and removed
// at once so the folder stays small.
TEST(AtomicFileRegress, ConcurrentSavesKeepTheUmask)
{
    constexpr int kThreads = 8;
    struct statfs shm;
    const bool tmpfs = statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0;
    const int filesPerThread = tmpfs ? 3000 : 250;
    TempFolder dir(tmpfs ? "/dev/shm" : "/tmp");
    const mode_t before = umask(022);
    std::atomic<int> saved{0}, wider{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < filesPerThread; ++i) {
                const std::string name = dir / (std::to_string(t) + "-" + std::to_string(i));
                CAtomicFile file;
                if (!file.Create(name.c_str()))
                    return;
                file.Write("x", 1);
                file.Commit();
                struct stat st;
                if (stat(name.c_str(), &st) != 0)
                    return;
                ++saved;
                wider += (st.st_mode & 0777) != 0644;
                unlink(name.c_str());
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(umask(before), 022u);
    EXPECT_EQ(saved, kThreads * filesPerThread);
    EXPECT_EQ(wider, 0);
}

// A replacing file copied setuid, setgid and sticky bits from the one it replaced:
// only the permission bits carry over.
TEST(AtomicFileRegress, ReplacingKeepsOnlyThePermissionBits)
{
    TempFolder dir;
    struct Row {
        mode_t old, expected;
    } const rows[] = {{04755, 0755}, {02750, 0750}, {01777, 0777}, {07600, 0600}, {0640, 0640}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.old);
        const std::string target = dir / "tool";
        WriteText(target, "old");
        ASSERT_EQ(chmod(target.c_str(), row.old), 0);
        CAtomicFile file;
        ASSERT_TRUE(file.Create(target.c_str()));
        file.Write("new", 3);
        file.Commit();
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.expected);
        EXPECT_EQ(ReadWhole(target), "new");
    }
}

// Abandoned, discarded and failed saves leave nothing beside the target, whether the
// data sat in an unnamed or a named temporary; pending named temporaries go with
// DiscardPendingTemporaries (what the tool's signal handlers call).
TEST(AtomicFileRegress, NoTemporaryIsLeftBehind)
{
    TempFolder dir;
    const std::string target = dir / "picture.tif";
    ForBothWays([&](Temporaries way) {
        UseTemporaries(way, dir.path.string());
        WriteText(target, "old contents");
        const std::vector<std::string> onlyTarget{"picture.tif"};
        {
            CAtomicFile file;
            ASSERT_TRUE(file.Create(target.c_str()));
            file.Write("partial", 7);
            // Named temporaries show while pending; unnamed ones never do.
            EXPECT_EQ(FolderNames(dir.path).size(), way == Temporaries::named ? 2u : 1u);
        }
        EXPECT_EQ(FolderNames(dir.path), onlyTarget);
        {
            CAtomicFile file;
            ASSERT_TRUE(file.Create(target.c_str()));
            file.Write("partial", 7);
            file.Discard();
            EXPECT_EQ(FolderNames(dir.path), onlyTarget);
        }
        {
            // The rename fails: a folder has taken the target's name meanwhile.
            const std::string other = dir / "other.tif";
            CAtomicFile file;
            ASSERT_TRUE(file.Create(other.c_str()));
            file.Write("partial", 7);
            ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
            EXPECT_THROW(file.Commit(), CFileException);
            rmdir(other.c_str());
            EXPECT_EQ(FolderNames(dir.path), onlyTarget);
        }
        {
            CAtomicFile a, b;
            ASSERT_TRUE(a.Create(target.c_str()));
            ASSERT_TRUE(b.Create((dir / "second.jpg").c_str()));
            a.Write("partial", 7);
            CAtomicFile::DiscardPendingTemporaries();
            EXPECT_EQ(FolderNames(dir.path), onlyTarget);
            if (way == Temporaries::named) {
                EXPECT_THROW(a.Commit(), CFileException); // its data is gone
            }
            b.Discard();
        }
        EXPECT_EQ(ReadWhole(target), "old contents");
        EXPECT_EQ(FolderNames(dir.path), onlyTarget);
    });
}

// A target name of NAME_MAX bytes left no room for ".NAME.XXXXXX": the temporary's
// stem is shortened, at a character boundary.
TEST(AtomicFileRegress, LongTargetNamesGetAValidTemporary)
{
    TempFolder dir;
    std::string longName;
    while (longName.size() + 2 <= NAME_MAX)
        longName += "\xc3\xa9"; // e acute, two bytes
    longName += "x";
    ASSERT_EQ(longName.size(), static_cast<size_t>(NAME_MAX));
    const std::string target = dir / longName;
    ForBothWays([&](Temporaries way) {
        UseTemporaries(way, dir.path.string());
        fs::remove(target);
        CAtomicFile file;
        ASSERT_TRUE(file.Create(target.c_str()));
        file.Write("long", 4);
        if (way == Temporaries::named) {
            for (std::string const& name : FolderNames(dir.path)) {
                EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
                EXPECT_EQ(name.compare(0, 3, ".\xc3\xa9"), 0);
                // No character cut in two: the stem (all but ".", ".XXXXXX") is whole e acutes.
                EXPECT_EQ((name.size() - 8) % 2, 0u);
            }
        }
        file.Commit();
        EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{longName});
        EXPECT_EQ(ReadWhole(target), "long");
    });
    CAtomicFile tooLong;
    CFileException e;
    EXPECT_FALSE(tooLong.Create((dir / (longName + "y")).c_str(), &e));
    EXPECT_EQ(e.m_cause, CFileException::badPath);
}

// Running out of room mid-save (here the file size limit, which unprivileged tests can
// impose) fails the write as diskFull and leaves the old file and nothing else.
TEST(AtomicFileRegress, FileSizeLimitFailsTheSaveAndLeavesTheOldFile)
{
    TempFolder dir;
    const std::string target = dir / "big.tif";
    WriteText(target, "old contents");
    ForBothWays([&](Temporaries way) {
        UseTemporaries(way, dir.path.string());
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const std::vector<char> data(1 << 20, 'x');
        {
            CAtomicFile file;
            ASSERT_TRUE(file.Create(target.c_str()));
            try {
                file.Write(data.data(), static_cast<UINT>(data.size()));
                ADD_FAILURE() << "a write past the limit succeeded";
            } catch (CFileException const& e) {
                EXPECT_EQ(e.m_cause, CFileException::diskFull);
                EXPECT_EQ(e.m_lOsError, EFBIG);
            }
        }
        EXPECT_EQ(ReadWhole(target), "old contents");
        EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{"big.tif"});
    });
}

namespace {
extern "C" void DiscardAndDie(int signal)
{
    CAtomicFile::DiscardPendingTemporaries();
    ::signal(signal, SIG_DFL);
    raise(signal);
}
} // namespace

// What the tool does on SIGINT, SIGTERM and SIGHUP: a handler that removes the pending
// named temporaries and ends the process with the signal leaves nothing behind.
TEST(AtomicFileRegress, SignalHandlerRemovesPendingTemporaries)
{
    TempFolder dir;
    const std::string outcome = RunInChild([&] {
        UseTemporaries(Temporaries::named, dir.path.string());
        signal(SIGTERM, DiscardAndDie);
        CAtomicFile a, b;
        ASSERT_TRUE(a.Create((dir / "a.bmp").c_str()));
        ASSERT_TRUE(b.Create((dir / "b.bmp").c_str()));
        a.Write("partial", 7);
        ASSERT_EQ(FolderNames(dir.path).size(), 2u);
        raise(SIGTERM);
    });
    if (outcome == kChildSkipped)
        GTEST_SKIP() << "named temporaries cannot be forced here";
    EXPECT_EQ(outcome, "child ended by signal " + std::to_string(SIGTERM));
    EXPECT_TRUE(FolderNames(dir.path).empty());
}
