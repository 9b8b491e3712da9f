// GIF decoding throughput: CGifIO::Load against giflib (DGifSlurp, then the indices
// copied into one canvas buffer) and stb_image (stbi_load, which expands to RGBA) on
// the same 2000 x 2000 photo-like 256-colour file, non-interlaced and interlaced, read
// from the page cache. Items are pixels: items_per_second is pixels per second.
#include "gif/GifIO.h"
#include "tests/gif/GifEncoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#if TESSERA_BENCH_GIFLIB
#include <gif_lib.h>
#endif
#if TESSERA_BENCH_STB
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
#endif

namespace {

// Each file holds 2000 x 2000 = 4,000,000 pixels of one palette index each, which is the
// per-iteration item count Report uses.
constexpr int kSize = 2000;

// Lattice value noise in [0, 1), bilinear, from a hash of the cell corners.
double Lattice(int x, int y, unsigned seed)
{
    // Mixes the corner coordinates and the seed by multiplication and xor-shifts; unsigned
    // arithmetic wraps, so negative coordinates hash too. The low 16 bits divided by 65536 give a
    // value in [0, 1).
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

double Noise(double x, double y, unsigned seed)
{
    // floor, not truncation, so a negative coordinate falls in the cell to its left and fx, fy
    // stay in [0, 1). Example: x = 2.25, y = 0.5 gives cell (2, 0) and weights 0.75 and 0.25
    // across, 0.5 and 0.5 down.
    int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    double fx = x - xi, fy = y - yi;
    double a = Lattice(xi, yi, seed), b = Lattice(xi + 1, yi, seed);
    double c = Lattice(xi, yi + 1, seed), d = Lattice(xi + 1, yi + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

double Fractal(double x, double y, unsigned seed)
{
    // Three octaves with cells of 64, 16 and 2 pixels. Each octave uses its own seed, and the
    // weights sum to 1, so the result stays in [0, 1).
    return 0.45 * Noise(x / 64, y / 64, seed) + 0.3 * Noise(x / 16, y / 16, seed + 1) +
           0.25 * Noise(x / 2, y / 2, seed + 2);
}

// A landscape: sky with a sun, textured hills, shaded balls and sensor noise,
// quantised to a 6 x 7 x 6 colour cube (plus four greys) with Floyd-Steinberg
// dithering, as photographs saved as GIF usually are.
giftest::Bytes PhotoLikePicture(giftest::Bytes& table)
{
    // 6 x 7 x 6 = 252 cube entries. Index (r * 7 + g) * 6 + b runs from 0 to 251; for example r 5,
    // g 6, b 5 gives (35 + 6) * 6 + 5 = 251.
    const int levels[3] = {6, 7, 6};
    table.assign(768, 0);
    int n = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b, ++n) {
                // Integer level values: red or blue level 3 is 3 * 255 / 5 = 153, and green level
                // 1 is 255 / 6 = 42.
                table[3 * n] = static_cast<uint8_t>(r * 255 / 5);
                table[3 * n + 1] = static_cast<uint8_t>(g * 255 / 6);
                table[3 * n + 2] = static_cast<uint8_t>(b * 255 / 5);
            }
    // Entries 252 to 255 become greys of 51, 102, 153 and 204.
    for (; n < 256; ++n)
        table[3 * n] = table[3 * n + 1] = table[3 * n + 2] = static_cast<uint8_t>((n - 251) * 51);

    // Floats keep the picture unquantised, so diffused error can accumulate in pixels not yet
    // visited.
    std::vector<float> rgb(static_cast<size_t>(kSize) * kSize * 3);
    // A fixed seed for the LCG makes every run build the same picture and the same files.
    unsigned rng = 12345;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double r, g, b;
            // The horizon waves around y = 1100 (0.55 * 2000), by up to 130 pixels either way.
            double horizon = kSize * 0.55 + 90 * std::sin(x / 170.0) + 40 * std::sin(x / 53.0 + 1);
            if (y < horizon) {
                double t = y / horizon;
                r = 90 + 90 * t;
                g = 140 + 60 * t;
                b = 235 - 40 * t;
                double cloud = Fractal(x * 0.7, y * 1.6, 7);
                // Cloud blend k ramps from 0 at a fractal value of 0.55 to 1 at 0.8.
                if (cloud > 0.55) {
                    double k = std::min(1.0, (cloud - 0.55) * 4);
                    r += (245 - r) * k;
                    g += (245 - g) * k;
                    b += (250 - b) * k;
                }
                double ds = std::hypot(x - 1500.0, y - 300.0);
                if (ds < 120) {
                    // The sun centred at (1500, 300) is solid inside radius 90 and fades linearly
                    // to nothing at 120; at ds = 105, k = 0.5.
                    double k = ds < 90 ? 1.0 : (120 - ds) / 30;
                    r += (255 - r) * k;
                    g += (240 - g) * k;
                    b += (180 - b) * k;
                }
            } else {
                double t = Fractal(x, y, 3);
                // depth is near 0 at the horizon and grows toward the bottom edge, darkening green
                // and warming red.
                double depth = (y - horizon) / (kSize - horizon + 1);
                r = 60 + 90 * t + 40 * depth;
                g = 90 + 100 * t - 20 * depth;
                b = 30 + 40 * t;
            }
            // The balls are drawn after sky and ground, so they cover them, and a later ball
            // covers an earlier one where they overlap. dz is the sphere's surface height, light
            // is its dot product with a fixed direction clamped at 0, and 0.25 is the ambient
            // floor.
            for (int ball = 0; ball < 5; ++ball) {
                double cx = 300 + ball * 350, cy = 1500 - (ball % 2) * 200, radius = 110 + 25 * ball;
                double dx = (x - cx) / radius, dy = (y - cy) / radius, d2 = dx * dx + dy * dy;
                if (d2 < 1) {
                    double dz = std::sqrt(1 - d2);
                    double light = std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * dz);
                    double base[3] = {200.0 - ball * 30, 60.0 + ball * 35, 80.0 + (ball % 3) * 50};
                    r = base[0] * (0.25 + 0.75 * light);
                    g = base[1] * (0.25 + 0.75 * light);
                    b = base[2] * (0.25 + 0.75 * light);
                }
            }
            float* p = &rgb[(static_cast<size_t>(y) * kSize + x) * 3];
            double c[3] = {r, g, b};
            for (int k = 0; k < 3; ++k) {
                rng = rng * 1103515245u + 12345u;
                // Noise of -16 to +16 per channel, since (rng >> 16) % 33 is 0 to 32. Values may
                // leave 0 to 255 here; the quantiser clamps them.
                p[k] = static_cast<float>(c[k] + ((rng >> 16) % 33) - 16.0);
            }
        }
    }

    giftest::Bytes indices(static_cast<size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            float* p = &rgb[(static_cast<size_t>(y) * kSize + x) * 3];
            int q[3];
            float err[3];
            for (int k = 0; k < 3; ++k) {
                // Clamp, then round to the nearest level. For green 200 with 6 steps,
                // lround(4.706) = 5, the level value is 5 * 255 / 6 = 212, and the error is -12.
                // The error is taken from the same integer value as the palette entry.
                float v = std::min(255.0f, std::max(0.0f, p[k]));
                int steps = levels[k] - 1;
                q[k] = static_cast<int>(std::lround(v * steps / 255.0f));
                err[k] = v - static_cast<float>(q[k] * 255 / steps);
            }
            indices[static_cast<size_t>(y) * kSize + x] = static_cast<uint8_t>((q[0] * 7 + q[1]) * 6 + q[2]);
            // Floyd-Steinberg sends 7, 3, 5 and 1 sixteenths right, below-left, below and
            // below-right, all to pixels not yet quantised. dy is never negative, so only the
            // left, right and bottom edges need a check.
            auto spread = [&](int dx, int dy, float w) {
                int xx = x + dx, yy = y + dy;
                if (xx < 0 || xx >= kSize || yy >= kSize)
                    return;
                float* t = &rgb[(static_cast<size_t>(yy) * kSize + xx) * 3];
                for (int k = 0; k < 3; ++k)
                    t[k] += err[k] * w;
            };
            spread(1, 0, 7 / 16.0f);
            spread(-1, 1, 3 / 16.0f);
            spread(0, 1, 5 / 16.0f);
            spread(1, 1, 1 / 16.0f);
        }
    }
    return indices;
}

// Both files carry the same indices and palette, and the second has interlacing on. pixels stays
// the reference for Check.
struct Fixture {
    std::string folder;
    std::string files[2]; // non-interlaced, interlaced
    giftest::Bytes pixels;
    size_t fileBytes[2] = {0, 0};

    Fixture()
    {
        // mkdtemp replaces the XXXXXX in place. The destructor removes the folder through an
        // error_code, so a failed removal at exit does not throw.
        char pattern[] = "/tmp/tessera-gif-bench-XXXXXX";
        folder = mkdtemp(pattern);
        giftest::Bytes table;
        pixels = PhotoLikePicture(table);
        for (int i = 0; i < 2; ++i) {
            giftest::File f = giftest::OneFrame(kSize, kSize, pixels, i == 1);
            f.globalTable = table;
            giftest::Bytes bytes = giftest::Build(f);
            files[i] = folder + (i ? "/photo-interlaced.gif" : "/photo.gif");
            std::ofstream(files[i], std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            fileBytes[i] = bytes.size();
        }
        // Verification happens in the constructor, so it is done once and before any timing.
        Check();
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Every decoder must produce the picture, or the comparison means nothing.
    void Check() const
    {
        for (int i = 0; i < 2; ++i) {
            CImageError::IOError error;
            CImage* image = CGifIO::Load(CString(files[i].c_str()), error);
            bool ok = image && image->Width() == kSize && image->Height() == kSize;
            if (ok) {
                CPixMap map(IM_INDEXED, kSize, kSize, true);
                image->GetBuf(0, 0, map, MM_CLIP, 1);
                // Rows are compared one by one using rowStride, since the pixmap's row step need
                // not equal kSize while pixels is packed tightly.
                for (int y = 0; ok && y < kSize; ++y)
                    ok = std::memcmp(map.plane[0].data + static_cast<long>(y) * map.plane[0].rowStride,
                                     &pixels[static_cast<size_t>(y) * kSize], kSize) == 0;
            }
            // Runs whether or not Load succeeded; deleting a null pointer does nothing.
            delete image;
            if (!ok) {
                std::fprintf(stderr, "CGifIO::Load does not reproduce %s\n", files[i].c_str());
                std::abort();
            }
#if TESSERA_BENCH_GIFLIB
            int err = 0;
            GifFileType* gif = DGifOpenFileName(files[i].c_str(), &err);
            // giflib's RasterBits is compared as one block with pixels, so for the interlaced file
            // this check passes only if it holds rows in display order.
            ok = gif && DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1 &&
                 std::memcmp(gif->SavedImages[0].RasterBits, pixels.data(), pixels.size()) == 0;
            if (gif)
                DGifCloseFile(gif, &err);
            if (!ok) {
                std::fprintf(stderr, "giflib does not reproduce %s\n", files[i].c_str());
                std::abort();
            }
#endif
        }
    }
};

Fixture& TheFixture()
{
    // Built on the first call and destroyed after main returns, which deletes the folder.
    static Fixture fixture;
    return fixture;
}

void Report(benchmark::State& state, int file)
{
    Fixture& f = TheFixture();
    // Items are pixels; bytes are the file's compressed size, so bytes_per_second is input rate.
    // MPix/s is a rate counter: 10 iterations in one second give 40 MPix/s.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSize) * kSize);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.fileBytes[file]));
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize / 1e6, benchmark::Counter::kIsRate);
}

void BM_Tessera(benchmark::State& state)
{
    // 0 selects the non-interlaced file, 1 the interlaced one, matching the registration's Arg(0)
    // and Arg(1).
    const int file = static_cast<int>(state.range(0));
    CString path(TheFixture().files[file].c_str());
    for (auto _ : state) {
        CImageError::IOError error;
        CImage* image = CGifIO::Load(path, error);
        // DoNotOptimize keeps the decode from being dropped, and deleting each image keeps memory
        // flat across iterations.
        benchmark::DoNotOptimize(image);
        delete image;
    }
    Report(state, file);
}
BENCHMARK(BM_Tessera)->Arg(0)->Arg(1)->ArgName("interlaced")->Unit(benchmark::kMillisecond);

#if TESSERA_BENCH_GIFLIB
void BM_Giflib(benchmark::State& state)
{
    const int file = static_cast<int>(state.range(0));
    std::string const& path = TheFixture().files[file];
    for (auto _ : state) {
        int err = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
        // On failure the handle is closed before leaving the loop, and SkipWithError marks the
        // whole run.
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
            state.SkipWithError("giflib failed");
            if (gif)
                DGifCloseFile(gif, &err);
            break;
        }
        // The first image's indices, placed on a canvas of the screen's size.
        const int width = gif->SWidth, height = gif->SHeight;
        SavedImage const& image = gif->SavedImages[0];
        GifImageDesc const& d = image.ImageDesc;
        // The canvas is allocated inside the loop, so its allocation is timed, as the image
        // allocation inside CGifIO::Load is. Rows are clipped to the screen height and each copy
        // to the screen width past d.Left.
        std::vector<uint8_t> canvas(static_cast<size_t>(width) * height);
        for (int y = 0; y < d.Height && d.Top + y < height; ++y)
            std::memcpy(&canvas[static_cast<size_t>(d.Top + y) * width + d.Left], image.RasterBits + y * d.Width,
                        static_cast<size_t>(std::min(d.Width, width - d.Left)));
        benchmark::DoNotOptimize(canvas.data());
        DGifCloseFile(gif, &err);
    }
    Report(state, file);
}
BENCHMARK(BM_Giflib)->Arg(0)->Arg(1)->ArgName("interlaced")->Unit(benchmark::kMillisecond);
#endif

#if TESSERA_BENCH_STB
void BM_Stb(benchmark::State& state)
{
    const int file = static_cast<int>(state.range(0));
    std::string const& path = TheFixture().files[file];
    for (auto _ : state) {
        int w = 0, h = 0, comp = 0;
        // The last argument 0 keeps the decoder's own component count, reported in comp.
        unsigned char* rgba = stbi_load(path.c_str(), &w, &h, &comp, 0);
        if (!rgba) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
    Report(state, file);
}
BENCHMARK(BM_Stb)->Arg(0)->Arg(1)->ArgName("interlaced")->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    // Building and checking the files first keeps that work out of every timing; a failed check
    // aborts before any benchmark runs.
    TheFixture(); // build and check the files before anything is timed
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Printed after argument parsing, so an unrecognised flag exits without this line.
    std::printf("file sizes: %zu bytes (non-interlaced), %zu bytes (interlaced)\n", TheFixture().fileBytes[0],
                TheFixture().fileBytes[1]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
