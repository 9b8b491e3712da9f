// WebP decoding throughput: CWebpIO::Decode against bare libwebp on the same bytes,
// from memory, on four files our encoder makes at start-up:
//   0  a 4000 x 3000 photo-like picture, lossy at quality 90 (RGB);
//   1  a 2000 x 2000 flat-colour graphic, lossless (RGB);
//   2  the same graphic on a transparent background, lossless (RGB + alpha);
//   3  file 2 lossy at quality 90 (VP8 with an ALPH chunk).
// Items are pixels: items_per_second is pixels per second; bytes are file bytes.
//
// What each side decodes into (the comparison is only fair when this is stated):
// - BM_Tessera: a new CImage, IM_RGB (R,G,B) or, with alpha, IM_RGB | IM_ALPHA, whose
//   bytes are A,R,G,B; libwebp writes both straight into the store (MODE_RGB, MODE_ARGB).
// - BM_Libwebp: a buffer libwebp allocates per decode, in libwebp's fastest layouts:
//   R,G,B (WebPDecodeRGB) or R,G,B,A (WebPDecodeRGBA). With alpha this is not the
//   layout the store holds: libwebp's lossless decoder converts its internal B,G,R,A
//   words to R,G,B,A with SIMD but to A,R,G,B with a scalar byte swap per pixel.
// - BM_LibwebpArgb (alpha files): the same, in A,R,G,B (WebPDecodeARGB): exactly the
//   bytes BM_Tessera returns, so the difference is our own overhead.
// - BM_LibwebpBgraThenSwap (alpha files): B,G,R,A (a plain copy of the lossless
//   decoder's words), then one pass reversing every pixel's bytes to A,R,G,B: what a
//   decode that reorders afterwards costs. The extra pass reads and writes the whole
//   image once more, out of cache at these sizes.
// - BM_LibwebpBgraBands (alpha files): B,G,R,A through the incremental decoder
//   (WebPIDecode), each band of about 64 rows reversed while it is still in cache: the
//   reordering without the extra trip to memory, paying for the decoder's restarts
//   (the lossless decoder goes back up to 8 rows whenever the input runs out).
//   Measured on a loaded machine, neither beat MODE_ARGB straight into the store, so
//   CWebpIO::Decode keeps it, and BM_LibwebpArgb is the fair floor for it.
// - BM_LibwebpReused: R,G,B / R,G,B,A into one buffer kept across iterations
//   (WebPDecodeRGBInto / WebPDecodeRGBAInto): the floor without the cost of fresh
//   memory, which no call returning a new image reaches.
//
// The machine may be shared: run with --benchmark_repetitions=10 and compare the "min"
// rows (the run least disturbed by others) of the same run.
#include "webp/WebpIO.h"

#include <benchmark/benchmark.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Lattice value noise in [0, 1), bilinear, from a hash of the cell corners.
double Lattice(int x, int y, unsigned seed)
{
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

double Noise(double x, double y, unsigned seed)
{
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    const double a = Lattice(xi, yi, seed), b = Lattice(xi + 1, yi, seed);
    const double c = Lattice(xi, yi + 1, seed), d = Lattice(xi + 1, yi + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

unsigned char Sample(double v)
{
    return static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// Sky over textured hills, lit from the left, with a little sensor noise.
std::unique_ptr<CImage> Photo(int width, int height)
{
    std::unique_ptr<CImage> image(new CImage(IM_RGB, width, height, 96.0));
    unsigned rng = 12345;
    for (int y = 0; y < height; ++y) {
        unsigned char* p = image->StoreRow(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const double horizon = height * 0.5 + height * 0.08 * std::sin(x / 300.0) + 30 * Noise(x / 90.0, 0, 1);
            const double texture = 0.6 * Noise(x / 40.0, y / 40.0, 2) + 0.4 * Noise(x / 6.0, y / 6.0, 3);
            double r, g, b;
            if (y < horizon) {
                const double t = y / horizon;
                r = 90 + 100 * t + 20 * Noise(x / 200.0, y / 60.0, 4);
                g = 140 + 80 * t;
                b = 230 - 30 * t;
            } else {
                const double shade = 0.7 + 0.3 * std::cos(x / 500.0);
                r = (60 + 90 * texture) * shade;
                g = (90 + 110 * texture) * shade;
                b = (40 + 50 * texture) * shade;
            }
            rng = rng * 1103515245u + 12345u;
            const double grain = static_cast<double>((rng >> 16) % 9) - 4.0;
            p[0] = Sample(r + grain), p[1] = Sample(g + grain), p[2] = Sample(b + grain);
        }
    }
    return image;
}

// Flat-colour rectangles, discs and stripes (a chart, a logo, a screenshot); with
// alpha, outside a rounded frame is transparent.
std::unique_ptr<CImage> Graphic(int size, bool alpha)
{
    static const unsigned char kColours[8][3] = {{255, 255, 255}, {30, 30, 30},  {220, 40, 50},  {40, 120, 220},
                                                 {250, 200, 40},  {60, 170, 90}, {150, 80, 200}, {240, 240, 230}};
    std::unique_ptr<CImage> image(new CImage(alpha ? IM_RGB | IM_ALPHA : IM_RGB, size, size, 96.0));
    const int bytes = alpha ? 4 : 3;
    for (int y = 0; y < size; ++y) {
        unsigned char* p = image->StoreRow(y);
        for (int x = 0; x < size; ++x, p += bytes) {
            int colour = ((x / 250) + (y / 250)) % 2 ? 0 : 7;
            if ((x - size / 3) * (x - size / 3) + (y - size / 3) * (y - size / 3) < size * size / 25)
                colour = 2;
            if (x > size / 2 && x < size * 9 / 10 && y > size / 2 && y < size * 8 / 10)
                colour = 3 + (y / 40) % 3;
            if ((x + y) % 97 < 3)
                colour = 1;
            if (x > size / 10 && x < size / 2 && y > size * 7 / 10 && y < size * 9 / 10)
                colour = 6 - ((x / 30) % 2);
            if (alpha) {
                const int dx = std::max(0, std::abs(2 * x - size) - size * 8 / 10);
                const int dy = std::max(0, std::abs(2 * y - size) - size * 8 / 10);
                p[0] = dx * dx + dy * dy < size * size / 100 ? 255 : 0;
            }
            unsigned char* c = alpha ? p + 1 : p;
            c[0] = kColours[colour][0], c[1] = kColours[colour][1], c[2] = kColours[colour][2];
        }
    }
    return image;
}

struct File {
    Bytes bytes;
    int width = 0, height = 0;
    bool alpha = false;
};

struct Fixture {
    File files[4];
    Fixture()
    {
        Make(files[0], *Photo(4000, 3000), false);
        Make(files[1], *Graphic(2000, false), true);
        Make(files[2], *Graphic(2000, true), true);
        Make(files[3], *Graphic(2000, true), false);
    }
    static void Make(File& file, CImage const& image, bool lossless)
    {
        WebpWriteOptions options;
        options.lossless = lossless;
        options.quality = lossless ? 50 : 90;
        CImageError::IOError error;
        std::string reason;
        if (!CWebpIO::Encode(image, options, nullptr, file.bytes, error, &reason)) {
            std::fprintf(stderr, "cannot make the bench file: %s\n", reason.c_str());
            std::exit(1);
        }
        file.width = image.Width();
        file.height = image.Height();
        file.alpha = image.HasAlpha();
    }
};

File const& Input(int index)
{
    static Fixture fixture;
    return fixture.files[index];
}

double Min(std::vector<double> const& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void Report(benchmark::State& state, File const& file)
{
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(file.width) * file.height);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

void BM_Tessera(benchmark::State& state)
{
    File const& file = Input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CImageError::IOError error;
        std::unique_ptr<CImage> image(CWebpIO::Decode(file.bytes.data(), file.bytes.size(), error, nullptr, nullptr));
        if (!image) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image->StoreRow(0));
    }
    Report(state, file);
}
BENCHMARK(BM_Tessera)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_Libwebp(benchmark::State& state)
{
    File const& file = Input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int width = 0, height = 0;
        uint8_t* pixels = file.alpha ? WebPDecodeRGBA(file.bytes.data(), file.bytes.size(), &width, &height)
                                     : WebPDecodeRGB(file.bytes.data(), file.bytes.size(), &width, &height);
        if (!pixels) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
    Report(state, file);
}
BENCHMARK(BM_Libwebp)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// Decodes file `index` (which must have alpha) into a malloc'd buffer in the given
// layout, as WebPDecodeARGB / WebPDecodeBGRA do; null on failure.
uint8_t* DecodeAlphaFile(File const& file, bool bgra)
{
    int width = 0, height = 0;
    return bgra ? WebPDecodeBGRA(file.bytes.data(), file.bytes.size(), &width, &height)
                : WebPDecodeARGB(file.bytes.data(), file.bytes.size(), &width, &height);
}

void BM_LibwebpArgb(benchmark::State& state)
{
    File const& file = Input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint8_t* pixels = DecodeAlphaFile(file, false);
        if (!pixels) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
    Report(state, file);
}
BENCHMARK(BM_LibwebpArgb)
    ->DenseRange(2, 3)
    ->ArgName("file")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

// B,G,R,A to A,R,G,B: each 32-bit pixel's bytes reversed. The compiler vectorizes the
// loop (byte shuffles) at -O2 and above.
void ReverseEachPixel(uint8_t* pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, pixels + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(pixels + 4 * i, &word, 4);
    }
}

void BM_LibwebpBgraThenSwap(benchmark::State& state)
{
    File const& file = Input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint8_t* pixels = DecodeAlphaFile(file, true);
        if (!pixels) {
            state.SkipWithError("decode failed");
            return;
        }
        ReverseEachPixel(pixels, static_cast<size_t>(file.width) * static_cast<size_t>(file.height));
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
    Report(state, file);
}
BENCHMARK(BM_LibwebpBgraThenSwap)
    ->DenseRange(2, 3)
    ->ArgName("file")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

// B,G,R,A through libwebp's incremental decoder, the input fed in steps sized (from
// the bytes per row so far) to give bands of about kBandRows rows, each band reversed
// to A,R,G,B as soon as the decoder hands it over, while it is still in cache.
void BM_LibwebpBgraBands(benchmark::State& state)
{
    const int kBandRows = 64;
    const size_t kFirstStep = 4096; // bytes, before the bytes per row are known
    File const& file = Input(static_cast<int>(state.range(0)));
    const size_t stride = static_cast<size_t>(file.width) * 4;
    const size_t size = stride * static_cast<size_t>(file.height);
    for (auto _ : state) {
        std::unique_ptr<uint8_t, void (*)(void*)> pixels(static_cast<uint8_t*>(std::malloc(size)), std::free);
        WebPDecBuffer output;
        WebPInitDecBuffer(&output);
        output.colorspace = MODE_BGRA;
        output.is_external_memory = 1;
        output.u.RGBA.rgba = pixels.get();
        output.u.RGBA.stride = static_cast<int>(stride);
        output.u.RGBA.size = size;
        WebPIDecoder* decoder = WebPINewDecoder(&output);
        size_t fed = 0, step = kFirstStep;
        int done = 0;
        VP8StatusCode status = VP8_STATUS_SUSPENDED;
        while (decoder && status == VP8_STATUS_SUSPENDED) {
            fed = std::min(file.bytes.size(), fed + step);
            status = WebPIUpdate(decoder, file.bytes.data(), fed);
            int last = 0;
            WebPIDecGetRGB(decoder, &last, nullptr, nullptr, nullptr);
            if (last > done) {
                ReverseEachPixel(pixels.get() + static_cast<size_t>(done) * stride,
                                 static_cast<size_t>(last - done) * static_cast<size_t>(file.width));
                done = last;
                step = std::max<size_t>(256, fed / static_cast<size_t>(done) * kBandRows);
            }
        }
        WebPIDelete(decoder);
        if (status != VP8_STATUS_OK || done != file.height) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
    Report(state, file);
}
BENCHMARK(BM_LibwebpBgraBands)
    ->DenseRange(2, 3)
    ->ArgName("file")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

void BM_LibwebpReused(benchmark::State& state)
{
    File const& file = Input(static_cast<int>(state.range(0)));
    const int pixelBytes = file.alpha ? 4 : 3;
    const size_t stride = static_cast<size_t>(file.width) * pixelBytes;
    const size_t size = stride * static_cast<size_t>(file.height);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size]);
    for (auto _ : state) {
        uint8_t* out =
            file.alpha
                ? WebPDecodeRGBAInto(file.bytes.data(), file.bytes.size(), pixels.get(), size, static_cast<int>(stride))
                : WebPDecodeRGBInto(file.bytes.data(), file.bytes.size(), pixels.get(), size, static_cast<int>(stride));
        if (!out) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    Report(state, file);
}
BENCHMARK(BM_LibwebpReused)
    ->DenseRange(0, 3)
    ->ArgName("file")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

} // namespace

BENCHMARK_MAIN();
