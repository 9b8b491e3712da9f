// Test helpers: build a CImage from interleaved sample bytes and read one back,
// through SetBuf/GetBuf with a whole-image interleaved map.
#pragma once

#include "TestFiles.h"
#include "image/Image.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Bytes in one interleaved pixel: planes times bits per sample, divided by 8. If a mode had 3
// planes of 16 bits, that would be 6.
inline int BytesPerPixel(IMAGE_MODE mode)
{
    return ModePlaneCount(mode) * ModeBitsPerSample(mode) / 8;
}

// samples: width * height pixels, each BytesPerPixel bytes (alpha first, 16-bit low byte first).
inline std::unique_ptr<CImage> MakeImage(IMAGE_MODE mode, int width, int height,
                                         std::vector<unsigned char> const& samples, double dpi = 72.0)
{
    // The image is created even for a zero or negative size, and is returned before any map is
    // built, so no rows are copied.
    auto image = std::make_unique<CImage>(mode, width, height, dpi);
    if (width < 1 || height < 1)
        return image;
    // Rows are copied one at a time because the map's rowStride may be larger than width times
    // bytes per pixel. The samples vector must hold at least height full rows.
    CPixMap map(mode, width, height, true);
    const size_t row = static_cast<size_t>(width) * BytesPerPixel(mode);
    for (int y = 0; y < height; ++y)
        std::copy(samples.begin() + y * row, samples.begin() + (y + 1) * row,
                  map.plane[0].data + static_cast<long>(y) * map.plane[0].rowStride);
    image->SetBuf(0, 0, map, MM_CLIP, 1);
    return image;
}

inline std::vector<unsigned char> Pixels(CImage& image)
{
    const int w = image.Width(), h = image.Height();
    const size_t row = static_cast<size_t>(w) * BytesPerPixel(image.GetMode());
    // A negative height is clamped to 0 before sizing, so the output is empty rather than a huge
    // unsigned size.
    std::vector<unsigned char> out(row * static_cast<size_t>(h > 0 ? h : 0));
    if (w < 1 || h < 1)
        return out;
    CPixMap map(image.GetMode(), w, h, true);
    // After GetBuf fills the map, each row is copied without the stride padding, giving the same
    // packed layout that MakeImage takes.
    image.GetBuf(0, 0, map, MM_CLIP, 1);
    for (int y = 0; y < h; ++y)
        std::copy(map.plane[0].data + static_cast<long>(y) * map.plane[0].rowStride,
                  map.plane[0].data + static_cast<long>(y) * map.plane[0].rowStride + row, out.begin() + y * row);
    return out;
}

// The same seed always gives the same bytes. Each byte is the low 8 bits of one mt19937 draw.
inline std::vector<unsigned char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

inline std::unique_ptr<CImage> RandomImage(IMAGE_MODE mode, int width, int height, unsigned seed)
{
    // The sample count is exactly width times height times bytes per pixel, which is what
    // MakeImage reads.
    return MakeImage(mode, width, height, RandomBytes(static_cast<size_t>(width) * height * BytesPerPixel(mode), seed));
}

inline std::string ReadFile(std::string const& path)
{
    // The whole file is read in binary mode. A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(std::string const& path, std::string const& bytes)
{
    // The file is opened in binary mode, replacing any earlier contents, so bytes such as NUL and
    // CR are written unchanged.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
