// The codecs' file layer through the public facade: saves that run out of room fail
// cleanly (false, IOERR_NO_MEMORY, the old file byte for byte, no temporary), and
// readers refuse FIFOs and devices at once instead of waiting or reading for ever.
#include "io/IO.h"
#include "io/image_helpers.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const char* const kExtensions[] = {".bmp", ".jpg", ".tif"};

} // namespace

// A full disk escaped a save as an exception (status 134, a temporary left behind).
// RLIMIT_FSIZE stands in for the full disk: unprivileged, and the same failure to the
// writer (EFBIG, as ENOSPC, is no room left).
TEST(CodecFileRegress, SaveOntoAFullDiskFailsAndLeavesTheOldFile)
{
    TempFolder dir;
    std::unique_ptr<CImage> image = RandomImage(IM_RGB, 512, 512, 17); // 768 KiB of noise
    for (Temporaries way : {Temporaries::unnamed, Temporaries::named}) {
        SCOPED_TRACE(ToString(way));
        const std::string outcome = RunInChild([&] {
            UseTemporaries(way, dir.path.string());
            signal(SIGXFSZ, SIG_IGN);
            for (const char* extension : kExtensions) {
                SCOPED_TRACE(extension);
                const std::string name = std::string("old") + extension;
                const std::string target = (dir.path / name).string();
                std::ofstream(target, std::ios::binary) << "old contents";
                rlimit limit{64 * 1024, 64 * 1024};
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
                CIO::IOError error = CIO::IOERR_NONE;
                EXPECT_FALSE(CIO::SaveImage(CString(target.c_str()), *image, 0, 90, error, CString()));
                EXPECT_EQ(error, CIO::IOERR_NO_MEMORY);
                EXPECT_EQ(ReadWhole(target), "old contents");
                EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{name});
                fs::remove(target);
            }
        });
        if (outcome == kChildSkipped) {
            std::printf("note: %s not possible here, not tested\n", ToString(way));
        } else {
            EXPECT_EQ(outcome, "");
        }
    }
}

// A FIFO named x.bmp blocked the reader for ever; a link to /dev/zero was read until
// memory ran out. Both are refused as files that cannot be opened, at once.
TEST(CodecFileRegress, ReadersRefuseFifosAndDevicesAtOnce)
{
    TempFolder dir;
    std::vector<std::string> names;
    for (const char* extension : {".bmp", ".gif", ".jpg", ".tif"}) {
        names.push_back(dir.path / (std::string("fifo") + extension));
        ASSERT_EQ(mkfifo(names.back().c_str(), 0600), 0);
        names.push_back(dir.path / (std::string("zero") + extension));
        ASSERT_EQ(symlink("/dev/zero", names.back().c_str()), 0);
    }
    const std::string outcome = RunInChild(
        [&] {
            for (std::string const& name : names) {
                SCOPED_TRACE(name);
                CIO::IOError error = CIO::IOERR_NONE;
                std::unique_ptr<CImage> image(CIO::LoadImageA(CString(name.c_str()), IOF_TO_RGB, error, nullptr));
                EXPECT_FALSE(image);
                EXPECT_EQ(error, CIO::IOERR_OPEN_FAILED);
            }
        },
        5);
    EXPECT_EQ(outcome, "");
}
