// GIF writing of a 1000 x 1000 photo (ImageMagick's plasma fractal, blurred): colour
// reduction to 256 colours and the encoded file in memory.
//   TesseraEncode          CGifCodec::Encode (Wu + k-means palette, Floyd-Steinberg)
//   TesseraEncodeNoDither  the same, nearest colour only
//   GiflibQuantizeEncode   GifQuantizeBuffer (median cut, no dithering) + EGif to memory
//   ImageMagickConvert     `convert photo.png out.gif` as a subprocess: PNG decode,
//                          quantization with its default dithering, GIF write, and the
//                          process start; wall-clock time
// Each case reports psnr_dB, the quality of its output against the source pixels (our
// decoder reads ImageMagick's file back). Items are pixels.
#include "gif/GifCodec.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSize = 1000;

struct Photo {
    std::string folder, png;
    std::unique_ptr<CImage> image;
    std::vector<unsigned char> rgb; // the source pixels, packed RGB
};

std::string ReadAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Made once, by ImageMagick, as PNG (for its own command) and PPM (read here).
Photo const& ThePhoto()
{
    static Photo* photo = [] {
        Photo* p = new Photo;
        char pattern[] = "/tmp/tessera-gifwrite-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        p->folder = pattern;
        p->png = p->folder + "/photo.png";
        const std::string ppm = p->folder + "/photo.ppm";
        const std::string command = "convert -seed 7 -size " + std::to_string(kSize) + "x" + std::to_string(kSize) +
                                    " plasma:fractal -blur 0x1 -depth 8 -write " + ppm + " " + p->png;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ImageMagick's convert is needed (Debian: imagemagick)\n");
            std::exit(1);
        }
        const std::string bytes = ReadAll(ppm);
        int w = 0, h = 0, maxval = 0, consumed = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || w != kSize || h != kSize)
            std::abort();
        p->rgb.assign(bytes.begin() + consumed + 1, bytes.begin() + consumed + 1 + 3 * size_t(w) * h);
        p->image.reset(new CImage(IM_RGB, w, h, 96.0));
        for (int y = 0; y < h; ++y)
            std::memcpy(p->image->StoreRow(y), p->rgb.data() + 3 * size_t(y) * w, 3 * size_t(w));
        return p;
    }();
    return *photo;
}

double Psnr(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// The RGB pixels of a GIF file as our decoder reads it.
std::vector<unsigned char> DecodeRgb(const unsigned char* data, size_t size)
{
    CImageError::IOError error;
    std::unique_ptr<CImage> image(CGifCodec::Decode(data, size, error, nullptr, nullptr));
    std::vector<unsigned char> rgb;
    if (!image)
        return rgb;
    const CLut lut = image->GetLut();
    for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x) {
            LutColor const& c = lut[image->StoreRow(y)[x]];
            rgb.insert(rgb.end(), {c.red, c.green, c.blue});
        }
    return rgb;
}

void Finish(benchmark::State& state, std::vector<unsigned char> const& file)
{
    Photo const& photo = ThePhoto();
    state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
    state.SetBytesProcessed(state.iterations() * int64_t(photo.rgb.size()));
    state.counters["psnr_dB"] = Psnr(photo.rgb, DecodeRgb(file.data(), file.size()));
    state.counters["file_bytes"] = double(file.size());
}

void Tessera(benchmark::State& state, bool dither)
{
    Photo const& photo = ThePhoto();
    GifWriteOptions options;
    options.dither = dither;
    std::vector<unsigned char> out;
    for (auto _ : state) {
        CImageError::IOError error;
        if (!CGifCodec::Encode(*photo.image, options, nullptr, out, error, nullptr))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, out);
}

void BM_TesseraEncode(benchmark::State& state)
{
    Tessera(state, true);
}
BENCHMARK(BM_TesseraEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TesseraEncodeNoDither(benchmark::State& state)
{
    Tessera(state, false);
}
BENCHMARK(BM_TesseraEncodeNoDither)->Unit(benchmark::kMillisecond)->UseRealTime();

int WriteToVector(GifFileType* gif, const GifByteType* bytes, int count)
{
    auto* out = static_cast<std::vector<unsigned char>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

void BM_GiflibQuantizeEncode(benchmark::State& state)
{
    Photo const& photo = ThePhoto();
    const size_t n = size_t(kSize) * kSize;
    std::vector<GifByteType> r(n), g(n), b(n), indices(n);
    std::vector<unsigned char> out;
    for (auto _ : state) {
        // The planes are part of the work: giflib takes separate red, green, blue.
        for (size_t i = 0; i < n; ++i) {
            r[i] = photo.rgb[3 * i];
            g[i] = photo.rgb[3 * i + 1];
            b[i] = photo.rgb[3 * i + 2];
        }
        int mapSize = 256;
        GifColorType colors[256];
        GifQuantizeBuffer(kSize, kSize, &mapSize, r.data(), g.data(), b.data(), indices.data(), colors);
        ColorMapObject* map = GifMakeMapObject(256, colors);
        out.clear();
        int error = 0;
        GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
        EGifPutScreenDesc(gif, kSize, kSize, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, kSize, kSize, false, nullptr);
        for (int y = 0; y < kSize; ++y)
            EGifPutLine(gif, indices.data() + size_t(y) * kSize, kSize);
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, out);
}
BENCHMARK(BM_GiflibQuantizeEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickConvert(benchmark::State& state)
{
    Photo const& photo = ThePhoto();
    const std::string gif = photo.folder + "/magick.gif";
    const std::string command = "convert " + photo.png + " " + gif;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("convert failed");
    }
    const std::string file = ReadAll(gif);
    Finish(state, std::vector<unsigned char>(file.begin(), file.end()));
}
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
