// Helpers of the GIF writing tests: the peers' command lines (Pillow, ImageMagick),
// photo-like test pictures made by ImageMagick at test time, read back from binary
// PPM, and comparisons in RGB.
#pragma once

#include "TestFiles.h"
#include "image/Image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace giftest {

inline bool RunShell(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Debian's Pillow lives in the system interpreter, which a user's PATH may shadow.
inline std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A binary PPM (P6, maxval 255) as an IM_RGB image; null when it is not one.
inline ImagePtr ReadPpm(std::string const& path)
{
    const std::string bytes = ReadWhole(path);
    int width = 0, height = 0, maxval = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 || maxval != 255)
        return nullptr;
    const size_t start = static_cast<size_t>(consumed) + 1; // one whitespace byte
    if (bytes.size() < start + 3 * static_cast<size_t>(width) * height)
        return nullptr;
    ImagePtr image(new CImage(IM_RGB, width, height, 96.0));
    for (int y = 0; y < height; ++y)
        std::copy_n(bytes.data() + start + 3 * static_cast<size_t>(y) * width, 3 * static_cast<size_t>(width),
                    image->StoreRow(y));
    return image;
}

// The plasma "photo": natural-looking colours and texture, the same on every run.
inline ImagePtr MakePhoto(TempFolder const& dir, int width, int height)
{
    const std::string ppm = dir / "photo.ppm";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!RunShell("convert -seed 7 -size " + size + " plasma:fractal -blur 0x1 -depth 8 " + ppm))
        return nullptr;
    return ReadPpm(ppm);
}

// The pixels of an 8-bit image with one, three or four planes as RGB (a palette
// image through its table, alpha dropped).
inline std::vector<unsigned char> ToRgb(CImage const& image)
{
    std::vector<unsigned char> rgb;
    rgb.reserve(3 * static_cast<size_t>(image.Width()) * image.Height());
    const CLut lut = image.GetLut();
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* p = image.StoreRow(y);
        for (int x = 0; x < image.Width(); ++x) {
            switch (static_cast<int>(image.GetMode())) {
            case IM_INDEXED: {
                LutColor const& c = lut[p[x]];
                rgb.insert(rgb.end(), {c.red, c.green, c.blue});
                break;
            }
            case IM_GRAY: rgb.insert(rgb.end(), {p[x], p[x], p[x]}); break;
            case IM_RGB: rgb.insert(rgb.end(), p + 3 * x, p + 3 * x + 3); break;
            default: rgb.insert(rgb.end(), p + 4 * x + 1, p + 4 * x + 4); break; // A, R, G, B
            }
        }
    }
    return rgb;
}

// Mean squared error per sample and PSNR in dB of two equally long sample arrays.
inline double MeanSquaredError(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum / static_cast<double>(a.size());
}

inline double Psnr(double mse)
{
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace giftest
