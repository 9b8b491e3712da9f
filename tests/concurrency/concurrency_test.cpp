// Threads that load, convert, scale and save at the same time must not disturb one
// another: every thread's results equal those of the same work done alone, and no
// save leaves anything behind. Run under ThreadSanitizer by the test command.
#include "TestFiles.h"
#include "gif/GifEncoder.h"
#include "io/IO.h"
#include "io/image_helpers.h"
#include "transform/Scale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What one thread does with one seed: save the picture in every writable format,
// load each back as RGB, and reduce the BMP copy through the tile scaler. Returns
// every loaded and scaled sample, or an empty vector with a message on failure.
std::vector<unsigned char> RoundTrip(std::string const& folder, std::string const& gifPath, int thread, unsigned seed,
                                     std::string& failure)
{
    std::vector<unsigned char> all;
    auto picture = RandomImage(IM_RGB, 67, 45, seed);
    const char* extensions[] = {"bmp", "jpg", "tif"};
    for (const char* ext : extensions) {
        const std::string path = folder + "/t" + std::to_string(thread) + "." + ext;
        CIO::IOError error = CIO::IOERR_NONE;
        if (!CIO::SaveImage(path.c_str(), *picture, 0, 90, error, "")) {
            failure = path + ": save failed";
            return {};
        }
        std::unique_ptr<CImage> loaded(CIO::LoadImageA(path.c_str(), IOF_TO_RGB, error, nullptr));
        if (!loaded) {
            failure = path + ": load failed";
            return {};
        }
        const std::vector<unsigned char> samples = Pixels(*loaded);
        all.insert(all.end(), samples.begin(), samples.end());
        if (std::string(ext) == "bmp") {
            CScale scale(CSize{20, 13}, CSize{67, 45}, true);
            CRect sourceRect;
            scale.GetSrcRect(CRect(0, 0, 20, 13), sourceRect);
            CPixMap source(IM_RGB, sourceRect.Width(), sourceRect.Height(), true);
            loaded->GetBuf(sourceRect.left, sourceRect.top, source, MM_ZERO, 1);
            CPixMap target(IM_RGB, 20, 13, true);
            if (!scale.Transform(target, source)) {
                failure = path + ": scale failed";
                return {};
            }
            all.insert(all.end(), target.plane[0].data, target.plane[0].data + target.size[0]);
        }
    }
    CIO::IOError error = CIO::IOERR_NONE;
    std::unique_ptr<CImage> gif(CIO::LoadImageA(gifPath.c_str(), IOF_TO_RGB, error, nullptr));
    if (!gif) {
        failure = "shared GIF: load failed";
        return {};
    }
    const std::vector<unsigned char> samples = Pixels(*gif);
    all.insert(all.end(), samples.begin(), samples.end());
    return all;
}

TEST(Concurrency, ThreadsLoadingConvertingAndSavingMatchTheSameWorkDoneAlone)
{
    TempFolder dir;
    const std::string gifPath = dir.path.string() + "/shared.gif";
    {
        std::vector<uint8_t> pixels(90 * 70);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7 % 251);
        const giftest::Bytes file = giftest::Build(giftest::OneFrame(90, 70, pixels, true));
        std::ofstream(gifPath, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    }

    const int kThreads = 8;
    const int kRounds = 6;
    std::vector<std::vector<unsigned char>> alone(kRounds);
    std::string failure;
    for (int r = 0; r < kRounds; ++r) {
        alone[r] = RoundTrip(dir.path.string(), gifPath, 0, 100u + r, failure);
        ASSERT_FALSE(alone[r].empty()) << failure;
    }

    std::vector<std::string> failures(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const std::vector<unsigned char> got =
                    RoundTrip(dir.path.string(), gifPath, t + 1, 100u + r, failures[t]);
                if (got != alone[r])
                    ++mismatches[t];
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
    // Only the saved files themselves: no temporary left by any save.
    for (std::string const& name : dir.Entries())
        EXPECT_NE(name[0], '.') << name;
}

} // namespace
