// PNG decoding and encoding: CPngIO against bare libspng (spng_decode_image into one
// buffer in the file's own layout) and libpng's classic path (png_read_image /
// png_write_image, default settings), on two pictures made at start:
//   photo    4000 x 3000 RGB: smooth gradients, textured value noise and sensor noise;
//   graphic  1000 x 1000 RGBA: flat shapes with anti-aliased edges on transparency.
// The files decoded are libpng's default encodings, held in memory. Items are pixels
// (items_per_second is pixels per second); the encoders report their output size
// (counter "file_bytes").
//
// The peers decode as a program reading a file does: into an output buffer allocated
// for that decode (operator new[], not cleared, as libspng's example and Pillow's
// allocator do), released afterwards, like the CImage that CPngIO::Decode returns.
// DecodeSpngReused keeps one buffer across iterations: the floor without the cost of
// fresh memory (page faults), which no call returning a new image can reach.
#include "png/PngIO.h"

#include <benchmark/benchmark.h>

#include <png.h>
#include <spng.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Lattice value noise in [0, 1), bilinear, from a hash of the cell corners.
double Lattice(int x, int y, unsigned seed)
{
    // Mixes the cell corner and the seed by multiplying, adding and xor-shifting in unsigned
    // arithmetic, where overflow wraps; keeping the low 16 bits gives multiples of 1/65536 from 0
    // up to 65535/65536.
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

double Noise(double x, double y, unsigned seed)
{
    // floor rather than truncation, so fx and fy stay in [0, 1) even below zero. For x = 2.25 the
    // cell is 2 and fx is 0.25, so a row's value is three quarters of a and one quarter of b.
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    const double a = Lattice(xi, yi, seed), b = Lattice(xi + 1, yi, seed);
    const double c = Lattice(xi, yi + 1, seed), d = Lattice(xi + 1, yi + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

unsigned char Clamp255(double v)
{
    // Rounds to nearest and clamps: 254.6 gives 255, -3 gives 0 and 300 gives 255.
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// A picture in libpng's layout (RGB or RGBA, rows packed) and the same as a CImage.
struct Picture {
    // channels is 3 or 4; pixels holds width * height * channels bytes, rows packed with no
    // padding.
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
    // Both image and libpngFile are filled by Get, from pixels, when the picture is first used.
    std::unique_ptr<CImage> image;
    Bytes libpngFile; // libpng's default encoding
};

// Each channel is a slow sine gradient plus two layers of value noise (cells of 90 and 9 pixels),
// then grain from a linear congruential generator.
Picture Photo()
{
    Picture p;
    p.width = 4000, p.height = 3000, p.channels = 3;
    p.pixels.resize(static_cast<size_t>(p.width) * p.height * 3);
    unsigned rng = 12345;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double texture = 0.6 * Noise(x / 90.0, y / 90.0, 1) + 0.4 * Noise(x / 9.0, y / 9.0, 2);
            const double base[3] = {90 + 80 * std::sin(x / 700.0) + 60 * texture,
                                    110 + 70 * std::cos(y / 500.0) + 50 * texture,
                                    150 - 60 * std::sin((x + y) / 900.0) + 40 * texture};
            for (int c = 0; c < 3; ++c) {
                // A single generator state runs across all pixels and channels, so the grain, like
                // the picture, is the same on every run.
                rng = rng * 1664525u + 1013904223u;
                const double grain = static_cast<int>((rng >> 24) % 7) - 3; // sensor noise, +-3
                p.pixels[(static_cast<size_t>(y) * p.width + x) * 3 + c] = Clamp255(base[c] + grain);
            }
        }
    }
    return p;
}

// Starts fully transparent, then paints a patterned frame and composites four discs over it, two
// of them partly transparent.
Picture Graphic()
{
    Picture p;
    p.width = 1000, p.height = 1000, p.channels = 4;
    p.pixels.assign(static_cast<size_t>(p.width) * p.height * 4, 0);
    const struct {
        double cx, cy, r;
        unsigned char rgb[3];
        unsigned char alpha;
    } discs[] = {{300, 300, 220, {220, 40, 40}, 255},
                 {620, 420, 260, {40, 90, 210}, 200},
                 {450, 720, 180, {250, 200, 30}, 255},
                 {800, 800, 120, {30, 160, 80}, 128}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            unsigned char* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 4];
            // Bands of a flat frame, then the discs over it, each edge one pixel soft.
            if ((x / 50 + y / 50) % 2 == 0 && (x < 40 || y < 40 || x >= 960 || y >= 960))
                px[0] = 20, px[1] = 20, px[2] = 20, px[3] = 255;
            for (auto const& d : discs) {
                const double dist = std::hypot(x + 0.5 - d.cx, y + 0.5 - d.cy);
                // Coverage is r - dist + 0.5 clamped to [0, 1]: a pixel centre on the edge gets
                // 0.5, and for r = 220 and dist = 220.2 it gets 0.3.
                const double cover = std::fmin(1.0, std::fmax(0.0, d.r - dist + 0.5));
                if (cover <= 0)
                    continue;
                const double a = cover * d.alpha / 255.0;
                // Source-over on straight (not premultiplied) colour: the new alpha is a + below *
                // (1 - a), and colour is divided by it; out is above zero because a is. With a = 1
                // the pixel takes the disc's colour exactly.
                const double below = px[3] / 255.0, out = a + below * (1 - a);
                for (int c = 0; c < 3; ++c)
                    px[c] = Clamp255((d.rgb[c] * a + px[c] * below * (1 - a)) / out);
                px[3] = Clamp255(out * 255);
            }
        }
    }
    return p;
}

// ---- libpng ----

struct MemoryReader {
    // A read cursor over the encoded file in memory; at is the next byte to hand to libpng.
    const unsigned char* data;
    size_t size;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Comparing against size - at cannot overflow as at + n could; png_error jumps back to the
    // setjmp in LibpngDecode.
    if (n > r->size - r->at)
        png_error(png, "end of data");
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
}

// Appends each chunk libpng writes, so the vector ends up holding the whole file.
void WriteToMemory(png_structp png, png_bytep data, png_size_t n)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Nothing to flush: output already lives in the vector.
void FlushMemory(png_structp) {}

// Rows point straight into p.pixels; the const_cast only satisfies png_write_image's non-const row
// type. out is cleared first but keeps its capacity.
bool LibpngEncode(Picture const& p, Bytes& out)
{
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(&p.pixels[static_cast<size_t>(y) * p.width * p.channels]);
    // setjmp returns nonzero when a libpng error jumps here; both structs are then destroyed and
    // the encode reports failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteToMemory, FlushMemory);
    // 8-bit, non-interlaced, with default compression and filtering: this is the default encoding
    // that every decode benchmark reads.
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
                 p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// An output buffer, allocated not cleared; kept when the next image has the same size.
struct Pixels {
    // Ensure reallocates only when the size changes, and never clears: a Pixels kept across
    // decodes of one picture pays new[] once, a fresh one pays it each time.
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    void Ensure(size_t bytes)
    {
        if (bytes != size) {
            data.reset(new unsigned char[bytes]);
            size = bytes;
        }
    }
};

bool LibpngDecode(Bytes const& file, Pixels& pixels)
{
    MemoryReader reader{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    // No transforms are set, so the row size from the header is the file's own layout: 4000 * 3 =
    // 12000 bytes per photo row, 36000000 bytes in all.
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels.Ensure(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.data.get() + y * rowBytes;
    png_read_image(png, rows.data());
    // Reads the chunks after the image data, finishing the decode before the structs are
    // destroyed.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- libspng ----

bool SpngDecode(Bytes const& file, Pixels& pixels)
{
    // Each step runs only when the previous one returned 0, and the context is freed on every
    // path; SPNG_FMT_PNG keeps the file's own layout, as LibpngDecode does.
    spng_ctx* ctx = spng_ctx_new(0);
    size_t size = 0;
    int ret = spng_set_png_buffer(ctx, file.data(), file.size());
    if (ret == 0)
        ret = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    if (ret == 0) {
        pixels.Ensure(size);
        ret = spng_decode_image(ctx, pixels.data.get(), size, SPNG_FMT_PNG, 0);
    }
    spng_ctx_free(ctx);
    return ret == 0;
}

// ---- the pictures, made once ----

Picture& Get(bool photo)
{
    // Built on first use and kept for every later benchmark; width 0 marks a slot not built yet.
    // Slot 0 is the photo and slot 1 the graphic.
    static Picture pictures[2];
    Picture& p = pictures[photo ? 0 : 1];
    if (p.width == 0) {
        p = photo ? Photo() : Graphic();
        p.image.reset(new CImage(p.channels == 4 ? IM_RGB | IM_ALPHA : IM_RGB, p.width, p.height, 0.0));
        for (int y = 0; y < p.height; ++y) {
            const unsigned char* in = &p.pixels[static_cast<size_t>(y) * p.width * p.channels];
            unsigned char* out = p.image->StoreRow(y);
            // For RGBA the CImage pixel is written alpha first: in[3] goes to out[0], then red,
            // green and blue; RGB is copied unchanged.
            for (int x = 0; x < p.width; ++x, in += p.channels, out += p.channels) {
                if (p.channels == 4)
                    out[0] = in[3], out[1] = in[0], out[2] = in[1], out[3] = in[2];
                else
                    out[0] = in[0], out[1] = in[1], out[2] = in[2];
            }
        }
        // The one file every decode benchmark reads, encoded once here rather than in any timed
        // loop.
        LibpngEncode(p, p.libpngFile);
    }
    return p;
}

// Items are pixels and bytes are uncompressed pixel bytes: 12000000 pixels and 36000000 bytes per
// photo iteration.
void Finish(benchmark::State& state, Picture const& p)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p.width * p.height);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.width * p.height * p.channels);
}

void DecodeTessera(benchmark::State& state, bool photo)
{
    // Called before the loop, so building the picture and its file on first use is not timed.
    Picture& p = Get(photo);
    for (auto _ : state) {
        CImageError::IOError error;
        std::unique_ptr<CImage> image(
            CPngIO::Decode(p.libpngFile.data(), p.libpngFile.size(), error, nullptr, nullptr));
        if (!image)
            state.SkipWithError("CPngIO::Decode failed");
        benchmark::DoNotOptimize(image.get());
    }
    Finish(state, p);
}

void DecodeSpng(benchmark::State& state, bool photo)
{
    Picture& p = Get(photo);
    for (auto _ : state) {
        // Declared inside the loop: each decode allocates its own buffer and frees it at the end
        // of the iteration, as a returned CImage would be.
        Pixels pixels;
        if (!SpngDecode(p.libpngFile, pixels))
            state.SkipWithError("spng_decode_image failed");
        benchmark::DoNotOptimize(pixels.data.get());
    }
    Finish(state, p);
}

void DecodeSpngReused(benchmark::State& state, bool photo)
{
    Picture& p = Get(photo);
    // Declared outside the loop: allocated on the first decode, then reused because the size never
    // changes.
    Pixels pixels;
    for (auto _ : state) {
        if (!SpngDecode(p.libpngFile, pixels))
            state.SkipWithError("spng_decode_image failed");
        benchmark::DoNotOptimize(pixels.data.get());
    }
    Finish(state, p);
}

void DecodeLibpng(benchmark::State& state, bool photo)
{
    Picture& p = Get(photo);
    for (auto _ : state) {
        Pixels pixels;
        if (!LibpngDecode(p.libpngFile, pixels))
            state.SkipWithError("png_read_image failed");
        benchmark::DoNotOptimize(pixels.data.get());
    }
    Finish(state, p);
}

void EncodeTessera(benchmark::State& state, bool photo)
{
    Picture& p = Get(photo);
    // Kept across iterations; file_bytes reports its size after the last encode.
    Bytes out;
    for (auto _ : state) {
        CImageError::IOError error;
        if (!CPngIO::Encode(*p.image, PngWriteOptions{}, nullptr, out, error, nullptr))
            state.SkipWithError("CPngIO::Encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = static_cast<double>(out.size());
    Finish(state, p);
}

void EncodeLibpng(benchmark::State& state, bool photo)
{
    Picture& p = Get(photo);
    // LibpngEncode clears this vector but keeps its capacity, so later iterations write into
    // memory already reserved.
    Bytes out;
    for (auto _ : state) {
        if (!LibpngEncode(p, out))
            state.SkipWithError("png_write_image failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = static_cast<double>(out.size());
    Finish(state, p);
}

} // namespace

// Static registration, one entry per benchmark and picture, with times reported in milliseconds;
// BENCHMARK_MAIN supplies main.
BENCHMARK_CAPTURE(DecodeTessera, photo_rgb_4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSpng, photo_rgb_4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSpngReused, photo_rgb_4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeLibpng, photo_rgb_4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeTessera, graphic_rgba_1000x1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSpng, graphic_rgba_1000x1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSpngReused, graphic_rgba_1000x1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeLibpng, graphic_rgba_1000x1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeTessera, photo_rgb_4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeLibpng, photo_rgb_4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeTessera, graphic_rgba_1000x1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeLibpng, graphic_rgba_1000x1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
