// CRotate and CConvert on 1 and 2 threads, wall-clock time (UseRealTime: the work of
// the helper threads counts). A 6000 x 4000 RGB picture turned by 30 degrees onto
// its 7197 x 6465 canvas; a 6000 x 4000 HSV picture converted to RGB and a 16-bit
// RGB one narrowed to 8 bits. The single-threaded facade CIO::ConvertImage runs on
// the same input as the reference.
//
//   build/par14-rel/bench/rotate_bench --benchmark_filter='Rotate|Convert' --benchmark_repetitions=3
#include "image/Image.h"
#include "io/Convert.h"
#include "io/IO.h"
#include "transform/Rotate.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

const int kWidth = 6000, kHeight = 4000;

// Smooth gradients with a little noise: photo-like rows for the cubic taps.
std::unique_ptr<CImage> Picture(IMAGE_MODE mode)
{
    auto image = std::make_unique<CImage>(mode, kWidth, kHeight, 72.0);
    const size_t rowBytes = image->StoreRowBytes();
    uint32_t state = 7;
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < rowBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = static_cast<unsigned char>((i / 3 + y) / 24 + (i % 3) * 40 + (state >> 29));
        }
    }
    return image;
}

void BM_Rotate30(benchmark::State& state)
{
    static auto image = Picture(IM_RGB);
    RotateOptions options;
    options.degrees = 30;
    options.threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::unique_ptr<CImage> turned(CRotate::Apply(*image, options, error));
        benchmark::DoNotOptimize(turned.get());
        if (!turned)
            state.SkipWithError("rotation failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
    state.counters["threads"] = static_cast<double>(options.threads);
}

// flags: the conversion; range(0): threads, 0 for the facade CIO::ConvertImage.
void Convert(benchmark::State& state, IMAGE_MODE mode, unsigned flags)
{
    auto image = Picture(mode);
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::unique_ptr<CImage> converted(threads ? CConvert::Apply(*image, flags, error, threads)
                                                  : CIO::ConvertImage(image.get(), flags, error));
        benchmark::DoNotOptimize(converted.get());
        if (!converted)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}

void BM_ConvertHsvToRgb(benchmark::State& state)
{
    Convert(state, IM_HSV, IOF_TO_RGB);
}

void BM_ConvertRgb16ToRgb(benchmark::State& state)
{
    Convert(state, IM_RGB16, IOF_TO_RGB);
}

} // namespace

BENCHMARK(BM_Rotate30)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ConvertHsvToRgb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertRgb16ToRgb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
