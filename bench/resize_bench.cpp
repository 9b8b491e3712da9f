// CResize of a 6000 x 4000 RGB image to 1500 x 1000 (and to 160 x 107, the thumbnail
// case) with 1 and 2 threads, beside libvips' vips_resize with the same concurrency
// on the same pixels (its default kernel, lanczos3, from memory to memory).
// Wall time is what the thread counts change; items are source pixels.
#include "image/Image.h"
#include "transform/Resize.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if TESSERA_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

// Each iteration counts 6000 × 4000 = 24,000,000 source pixels as its items, whatever the target
// size.
constexpr int kSrcWidth = 6000, kSrcHeight = 4000;

// A smooth picture with some texture, the same for every case.
std::unique_ptr<CImage> MakeSource()
{
    auto image = std::make_unique<CImage>(IM_RGB, kSrcWidth, kSrcHeight, 72.0);
    for (int y = 0; y < kSrcHeight; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < kSrcWidth; ++x) {
            // R climbs across the width (x = 5999 gives 5999 × 255 / 6000 = 254), G climbs down
            // the rows, and B is the low byte of x XOR y, which adds fine texture. The products
            // stay far inside int range.
            row[3 * x] = static_cast<unsigned char>(x * 255 / kSrcWidth);
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / kSrcHeight);
            row[3 * x + 2] = static_cast<unsigned char>((x ^ y) & 0xff);
        }
    }
    return image;
}

CImage const& Source()
{
    // Built once, on the first call, and shared by every benchmark. main calls Source() before
    // running, so building the 72 MB picture is never timed.
    static const std::unique_ptr<CImage> source = MakeSource();
    return *source;
}

// Each iteration resizes the whole source and frees the result at the end of the iteration, so
// allocating and releasing the destination is part of the time.
void BM_CResize(benchmark::State& state, int width, int height, unsigned threads)
{
    CImage const& source = Source();
    CResize::Options options;
    options.threads = threads;
    for (auto _ : state) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::unique_ptr<CImage> result(CResize::Resize(source, width, height, options, error));
        // A null result marks the run as failed and leaves the loop; the counts below then use
        // only the iterations that completed.
        if (!result) {
            state.SkipWithError("CResize failed");
            break;
        }
        // Reading the first row pointer keeps the result observable.
        benchmark::DoNotOptimize(result->StoreRow(0));
    }
    // int64_t keeps iterations × 24,000,000 from overflowing. Because only source pixels count,
    // the thumbnail case shows a higher rate than the 1500 × 1000 case.
    state.SetItemsProcessed(state.iterations() * int64_t{kSrcWidth} * kSrcHeight);
    state.SetBytesProcessed(state.iterations() * int64_t{kSrcWidth} * kSrcHeight * 3);
}

#if TESSERA_BENCH_VIPS
void BM_VipsResize(benchmark::State& state, int width, int height, int threads)
{
    CImage const& source = Source();
    // Sets the library-wide worker count before the loop, so each vips case sets its own.
    vips_concurrency_set(threads);
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(source.StoreRow(0), source.StoreRowBytes() * kSrcHeight, kSrcWidth,
                                                   kSrcHeight, 3, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        // Separate horizontal and vertical factors hit both target sides: 1500/6000 = 0.25 and
        // 1000/4000 = 0.25, but 160/6000 ≈ 0.02667 and 107/4000 = 0.02675.
        if (vips_resize(in, &out, static_cast<double>(width) / kSrcWidth, "vscale",
                        static_cast<double>(height) / kSrcHeight, nullptr) != 0) {
            g_object_unref(in);
            state.SkipWithError("vips_resize failed");
            break;
        }
        size_t size = 0;
        // libvips evaluates lazily, so writing to memory is where the resize actually runs and
        // gets timed.
        void* mem = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(mem);
        g_free(mem);
        g_object_unref(out);
        g_object_unref(in);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSrcWidth} * kSrcHeight);
    state.SetBytesProcessed(state.iterations() * int64_t{kSrcWidth} * kSrcHeight * 3);
}
#endif

void Register()
{
    const struct {
        const char* name;
        int width, height;
    } kCases[] = {{"6000x4000_to_1500x1000", 1500, 1000}, {"6000x4000_to_160x107", 160, 107}};
    for (auto const& c : kCases)
        for (int threads : {1, 2}) {
            // Names come out as, for example, "CResize/6000x4000_to_160x107/threads:2".
            const std::string suffix = std::string(c.name) + "/threads:" + std::to_string(threads);
            // UseRealTime reports wall time, which includes the work done on helper threads.
            benchmark::RegisterBenchmark(("CResize/" + suffix).c_str(), BM_CResize, c.width, c.height,
                                         static_cast<unsigned>(threads))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#if TESSERA_BENCH_VIPS
            benchmark::RegisterBenchmark(("vips_resize/" + suffix).c_str(), BM_VipsResize, c.width, c.height, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#endif
        }
}

} // namespace

int main(int argc, char** argv)
{
#if TESSERA_BENCH_VIPS
    // VIPS_INIT must come before any other vips call; a non-zero result ends the program.
    if (VIPS_INIT(argv[0]))
        return 1;
    // A zero-size operation cache makes every iteration recompute instead of reusing the result of
    // an identical earlier call.
    vips_cache_set_max(0);
#else
    std::printf("resize_bench: libvips peer skipped (not built with libvips-dev)\n");
#endif
    Source();
    // Registration comes before Initialize, so --benchmark_filter applies to these dynamically
    // registered cases.
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
