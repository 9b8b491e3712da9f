// Lossless turns of a 4000 x 3000 image, every turn and every pixel size (1, 2, 3,
// 4, 6 and 8 bytes), against memcpy of the same bytes into a buffer of the same size,
// single thread. Bytes processed are the image's bytes (each read once and written
// once), so the rates compare directly: the goal for a quarter turn of RGB is at
// least half of memcpy's. The result is allocated once per case, outside the timed
// loop, as memcpy's destination is. Also: the plain reference (RGB), the kernel on two
// threads, and COrient::Apply with its allocation.
//
//   build/<dir>/bench/orient_bench --benchmark_filter='Memcpy/RGB$|RGB/Rotate90'
#include "image/Orient.h"
#include "image/orient_kernels.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

std::unique_ptr<CImage> Photo(IMAGE_MODE mode)
{
    std::unique_ptr<CImage> image(new CImage(mode, kWidth, kHeight, 72));
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < image->StoreRowBytes(); ++i)
            row[i] = static_cast<unsigned char>((i * 7 + y * 3) ^ (i >> 5));
    }
    return image;
}

size_t ImageBytes(CImage const& image)
{
    return image.StoreRowBytes() * static_cast<size_t>(image.Height());
}

void Memcpy(benchmark::State& state, IMAGE_MODE mode)
{
    std::unique_ptr<CImage> source = Photo(mode);
    const size_t bytes = ImageBytes(*source);
    std::vector<unsigned char> target(bytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source->StoreRow(0), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

enum class Kernel { Fast, Plain, TwoThreads };

// The kernel alone, into a result allocated once.
void Turn(benchmark::State& state, IMAGE_MODE mode, COrient::Turn turn, Kernel kernel)
{
    std::unique_ptr<CImage> source = Photo(mode);
    const bool swap = COrient::SwapsSides(turn);
    std::unique_ptr<CImage> result(new CImage(mode, swap ? kHeight : kWidth, swap ? kWidth : kHeight, 72));
    const size_t pixelBytes = source->StoreRowBytes() / kWidth;
    const orient::TurnJob job{source->StoreRow(0), orient::WalkOf(turn, kWidth, kHeight, pixelBytes),
                              result->StoreRow(0), result->Width(),
                              result->Height(),    pixelBytes};
    std::memset(result->StoreRow(0), 1, ImageBytes(*source)); // fault its pages in
    for (auto _ : state) {
        switch (kernel) {
        case Kernel::Fast: orient::TurnFast(job); break;
        case Kernel::Plain: orient::TurnPlain(job); break;
        case Kernel::TwoThreads: orient::TurnThreaded(job, 2); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ImageBytes(*source)));
}

// COrient::Apply as a caller sees it: allocation of the result included.
void Apply(benchmark::State& state)
{
    std::unique_ptr<CImage> source = Photo(IM_RGB);
    for (auto _ : state) {
        std::unique_ptr<CImage> result(COrient::Apply(*source, COrient::Turn::Rotate90));
        benchmark::DoNotOptimize(result->StoreRow(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ImageBytes(*source)));
}

void Register()
{
    const struct {
        const char* name;
        IMAGE_MODE mode;
    } modes[] = {{"Gray", IM_GRAY},   {"GrayAlpha", IM_GRAY | IM_ALPHA}, {"RGB", IM_RGB}, {"RGBA", IM_RGB | IM_ALPHA},
                 {"RGB16", IM_RGB16}, {"RGBA16", IM_RGB16 | IM_ALPHA}};
    const struct {
        const char* name;
        COrient::Turn turn;
    } turns[] = {{"Rotate90", COrient::Turn::Rotate90},          {"Rotate270", COrient::Turn::Rotate270},
                 {"Transpose", COrient::Turn::Transpose},        {"Transverse", COrient::Turn::Transverse},
                 {"Rotate180", COrient::Turn::Rotate180},        {"FlipLeftRight", COrient::Turn::FlipLeftRight},
                 {"FlipTopBottom", COrient::Turn::FlipTopBottom}};
    for (auto const& m : modes) {
        benchmark::RegisterBenchmark((std::string("Memcpy/") + m.name).c_str(), Memcpy, m.mode)
            ->Unit(benchmark::kMillisecond);
        for (auto const& t : turns)
            benchmark::RegisterBenchmark((std::string(m.name) + "/" + t.name).c_str(), Turn, m.mode, t.turn,
                                         Kernel::Fast)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("RGB/Rotate90/plain", Turn, IM_RGB, COrient::Turn::Rotate90, Kernel::Plain)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RGB/Rotate90/2threads", Turn, IM_RGB, COrient::Turn::Rotate90, Kernel::TwoThreads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("RGB/Rotate90/Apply", Apply)->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
