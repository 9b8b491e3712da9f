// Lossless turns of a 4000 x 3000 RGB image (36 MB) against memcpy of the same bytes
// into a buffer of the same size, single thread. Bytes processed are the image's
// bytes (each read once and written once), so the rates compare directly: the goal
// for a quarter turn is at least half of memcpy's. The result image is allocated once
// per case, outside the timed loop, as memcpy's destination is.
#include "image/Orient.h"
#include "image/orient_kernels.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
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

void Memcpy(benchmark::State& state)
{
    std::unique_ptr<CImage> source = Photo(IM_RGB);
    const size_t bytes = source->StoreRowBytes() * kHeight;
    std::vector<unsigned char> target(bytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source->StoreRow(0), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The kernel alone, into a result allocated once.
void Turn(benchmark::State& state, IMAGE_MODE mode, COrient::Turn turn, bool plain)
{
    std::unique_ptr<CImage> source = Photo(mode);
    const bool swap = COrient::SwapsSides(turn);
    std::unique_ptr<CImage> result(new CImage(mode, swap ? kHeight : kWidth, swap ? kWidth : kHeight, 72));
    const size_t pixelBytes = source->StoreRowBytes() / kWidth;
    const orient::TurnJob job{source->StoreRow(0), orient::WalkOf(turn, kWidth, kHeight, pixelBytes),
                              result->StoreRow(0), result->Width(),
                              result->Height(),    pixelBytes};
    std::memset(result->StoreRow(0), 1, source->StoreRowBytes() * kHeight); // fault its pages in
    for (auto _ : state) {
        if (plain)
            orient::TurnPlain(job);
        else
            orient::TurnFast(job);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->StoreRowBytes() * kHeight));
}

// COrient::Apply as a caller sees it: allocation of the result included.
void Apply(benchmark::State& state)
{
    std::unique_ptr<CImage> source = Photo(IM_RGB);
    for (auto _ : state) {
        std::unique_ptr<CImage> result(COrient::Apply(*source, COrient::Turn::Rotate90));
        benchmark::DoNotOptimize(result->StoreRow(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->StoreRowBytes() * kHeight));
}

} // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Rotate90_RGB, IM_RGB, COrient::Turn::Rotate90, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Rotate270_RGB, IM_RGB, COrient::Turn::Rotate270, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Transpose_RGB, IM_RGB, COrient::Turn::Transpose, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Rotate180_RGB, IM_RGB, COrient::Turn::Rotate180, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, FlipTopBottom_RGB, IM_RGB, COrient::Turn::FlipTopBottom, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Rotate90_RGBA, IM_RGB | IM_ALPHA, COrient::Turn::Rotate90, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Rotate90_Gray, IM_GRAY, COrient::Turn::Rotate90, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turn, Rotate90_RGB_plain, IM_RGB, COrient::Turn::Rotate90, true)->Unit(benchmark::kMillisecond);
BENCHMARK(Apply)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
