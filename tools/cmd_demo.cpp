// tessera demo: a tour of the toolkit. Draws a picture from its own parts (a vector
// drawing rasterized into coverage masks over a gradient, and a palette version of
// it), then saves, loads, converts, resizes and rotates it in every format into an
// output folder, printing each file written and the time each step took.
#include "crc/CRC.h"
#include "gif/Quantize.h"
#include "path/Path.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Options.h"
#include "tools/Pictures.h"
#include "transform/RotateScale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Used for the star's point angles, the ring's circle positions and the 30-degree rotation.
const double kPi = 3.14159265358979323846;

// Runs one step and prints its time and what it says it did.
bool Step(std::string const& name, std::function<bool(std::string& said)> const& work)
{
    // steady_clock is used, so a change of the wall clock cannot distort the times.
    auto start = std::chrono::steady_clock::now();
    std::string said;
    bool ok = work(said);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Prints even when the step fails, with said holding the reason; the time takes nine columns
    // with one decimal and the name eight, left-aligned, for example "     12.3 ms  save     wrote
    // out/demo.bmp (...)".
    std::printf("%9.1f ms  %-8s %s\n", ms, name.c_str(), said.c_str());
    return ok;
}

std::string Describe(std::string const& path, CImage const& image)
{
    std::error_code ec;
    // The error_code overload does not throw; when the size cannot be read, Describe leaves the
    // byte count out.
    auto bytes = std::filesystem::file_size(path, ec);
    return path + " (" + std::to_string(image.Width()) + " x " + std::to_string(image.Height()) + ", " +
           tool::ModeName(image.GetMode()) + (ec ? std::string() : ", " + std::to_string(bytes) + " bytes") + ")";
}

// The drawing: a star (lines) and a ring of circles (cubic curves), as two masks:
// the star under the non-zero rule, the circles under even-odd so overlaps cut holes.
struct Masks {
    std::vector<unsigned char> star, circles;
};

void AddCircle(CPath& path, double cx, double cy, double r)
{
    // 0.5522847498 times the radius is the usual length of the cubic control arms that approximate
    // a quarter circle.
    const double k = 0.5522847498 * r; // control distance of a quarter circle
    // Begins at the rightmost point and closes after four quarter arcs, so every circle is one
    // closed subpath.
    path.MoveTo(cx + r, cy);
    path.CurveTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    path.CurveTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    path.CurveTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    path.CurveTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    path.Close();
}

bool Draw(int w, int h, Masks& masks)
{
    // big is 42% of the shorter side: 201.6 for the default 640 x 480.
    const double cx = w / 2.0, cy = h / 2.0, big = std::min(w, h) * 0.42;
    CPath star;
    for (int i = 0; i < 10; ++i) {
        // Even i give outer points at radius big and odd i inner points at 0.45 * big; ten steps
        // of 36 degrees starting at -pi/2 make five points.
        double r = i % 2 ? big * 0.45 : big, a = -kPi / 2 + i * kPi / 5;
        if (i == 0)
            star.MoveTo(cx + r * std::cos(a), cy + r * std::sin(a));
        else
            star.LineTo(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    star.Close();
    CPath circles;
    // Eight circles 45 degrees apart, centred 0.7 * big from the middle with radius 0.3 * big.
    // Neighbouring centres are 2 * 0.7 * big * sin(22.5°) ≈ 0.54 * big apart, less than the 0.6 *
    // big sum of two radii, so neighbours overlap and the even-odd rule cuts those overlaps out.
    for (int i = 0; i < 8; ++i) {
        double a = i * kPi / 4;
        AddCircle(circles, cx + big * 0.7 * std::cos(a), cy + big * 0.7 * std::sin(a), big * 0.3);
    }
    // The size is computed in size_t, and both masks start at zero coverage.
    masks.star.assign(static_cast<size_t>(w) * h, 0);
    masks.circles.assign(static_cast<size_t>(w) * h, 0);
    const CRect all(0, 0, w, h);
    // The circles are rasterized only when the star succeeded; each mask holds one coverage byte
    // per pixel, with rows w bytes apart.
    return star.Rasterize(all, masks.star.data(), 1, w, CPath::FR_NON_ZERO, 16) &&
           circles.Rasterize(all, masks.circles.data(), 1, w, CPath::FR_EVEN_ODD, 16);
}

// Gradient background with the masks blended over it: star in warm yellow, circles in blue.
tool::ImagePtr Paint(int w, int h, Masks const& masks)
{
    tool::ImagePtr image(new CImage(IM_RGB, w, h, 96.0));
    // One row buffer is reused: each row is filled, then copied into the image at (0, y).
    CPixMap row(IM_RGB, w, 1, true);
    for (int y = 0; y < h; ++y) {
        unsigned char* p = row.plane[0].data;
        for (int x = 0; x < w; ++x, p += 3) {
            // Red rises from 40 at the left to 200 at the right and green from 40 at the top to
            // 160 at the bottom; max(1, w - 1) keeps a 1-pixel width from dividing by zero.
            int red = 40 + 160 * x / std::max(1, w - 1), green = 40 + 120 * y / std::max(1, h - 1), blue = 90;
            size_t i = static_cast<size_t>(y) * w + x;
            const int s = masks.star[i], c = masks.circles[i];
            // Coverage s from 0 to 255 blends linearly toward (250, 210, 40); for example red 120
            // under s = 128 gives (120 * 127 + 250 * 128) / 255 = 185.
            red = (red * (255 - s) + 250 * s) / 255;
            green = (green * (255 - s) + 210 * s) / 255;
            blue = (blue * (255 - s) + 40 * s) / 255;
            // The circles are blended after the star, so where both cover a pixel the blue lies on
            // top.
            red = (red * (255 - c) + 30 * c) / 255;
            green = (green * (255 - c) + 110 * c) / 255;
            blue = (blue * (255 - c) + 240 * c) / 255;
            p[0] = static_cast<unsigned char>(red);
            p[1] = static_cast<unsigned char>(green);
            p[2] = static_cast<unsigned char>(blue);
        }
        image->SetBuf(0, y, row, MM_CLIP, 1);
    }
    return image;
}

// A palette image of an RGB picture: at most 256 colours chosen for it, dithered
// (null when memory runs out).
tool::ImagePtr ToPalette(CImage const& rgb)
{
    // The quantizer's result is owned by the returned pointer.
    return tool::ImagePtr(CQuantizer::Quantize(rgb, 256, true, nullptr));
}

tool::ImagePtr MaskImage(int w, int h, std::vector<unsigned char> const& mask)
{
    tool::ImagePtr image(new CImage(IM_GRAY, w, h, 96.0));
    // The mask is packed w bytes per row, while the pixmap's rows are rowStride apart, so it is
    // copied row by row.
    CPixMap map(IM_GRAY, w, h, true);
    for (int y = 0; y < h; ++y)
        std::copy_n(mask.data() + static_cast<size_t>(y) * w, w, map.plane[0].data + y * map.plane[0].rowStride);
    image->SetBuf(0, 0, map, MM_CLIP, 1);
    return image;
}

int RunDemo(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    // --out and --size take values; any positional argument is refused below.
    if (!tool::ParseOptions("demo", args, {{"--out", true}, {"--size", true}, tool::kLimitPixelsOption}, options,
                            status))
        return status;
    if (!options.positional.empty())
        return tool::UsageError("demo", "unexpected argument '" + options.positional[0] + "'");
    const std::string folder = options.Has("--out") ? options.Value("--out") : std::string("out");
    int w = 640, h = 480;
    if (options.Has("--size") && (!tool::ParseSize(options.Value("--size"), w, h) || w > 8000 || h > 8000))
        return tool::UsageError("demo", "--size takes WxH, each 1 to 8000");
    // The demo loads back what it saved: a picture beyond the limit could not be read.
    std::string tooLarge;
    if (!tool::WithinPixelLimit(w, h, tooLarge))
        return tool::UsageError("demo", "--size: " + tooLarge);
    std::error_code ec;
    // An existing folder is not an error; the error_code overload reports other failures without
    // throwing.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return tool::Fail(folder, "cannot create the output folder: " + ec.message());
    std::printf("tessera demo: %d x %d sample into %s/\n", w, h, folder.c_str());

    Masks masks;
    tool::ImagePtr picture, palette;
    std::vector<std::string> written;
    // Each later step joins with &&, so it runs only while all earlier steps have succeeded.
    bool ok = Step("draw", [&](std::string& said) {
        said = "star (non-zero) and eight circles (even-odd) rasterized at 16 sub-scanlines";
        return Draw(w, h, masks);
    });
    ok = ok && Step("paint", [&](std::string& said) {
             picture = Paint(w, h, masks);
             palette = ToPalette(*picture);
             said = palette ? "gradient with the masks blended over it, and a palette version of " +
                                  std::to_string(palette->GetLut().GetColors()) + " colours"
                            : std::string("the palette version failed (out of memory)");
             return palette != nullptr;
         });
    // Each save is a timed step; only files saved successfully go into written, which the load and
    // crc steps later walk.
    auto save = [&](std::string const& name, CImage& image, bool rle, int quality) {
        return Step("save", [&, name](std::string& said) {
            std::string path = folder + "/" + name;
            tool::FileFailure failure;
            if (!tool::SaveImageFile(path, image, failure, rle, quality, "tessera demo")) {
                said = failure.file + ": " + failure.reason;
                return false;
            }
            written.push_back(path);
            said = "wrote " + Describe(path, image);
            return true;
        });
    };
    // Returning here keeps the saves below from dereferencing a picture or palette that was never
    // made.
    if (!ok)
        return tool::Fail("demo", "drawing the sample failed");
    // The first failed save stops the rest; its reason has already been printed by Step, so only
    // the status is returned.
    ok = save("demo.bmp", *picture, false, 0) && save("demo-palette-rle.bmp", *palette, true, 0);
    tool::ImagePtr mask = MaskImage(w, h, masks.star);
    ok = ok && save("demo-mask.bmp", *mask, false, 0);
    ok = ok && save("demo.jpg", *picture, false, 90) && save("demo.tif", *picture, false, 0) &&
         save("demo-palette.tif", *palette, false, 0) && save("demo.png", *picture, false, 0) &&
         save("demo-palette.gif", *palette, false, 0) && save("demo.webp", *picture, false, 90);
    if (!ok)
        return 1;

    tool::ImagePtr reloaded;
    // Every saved file is read back converted to RGB; reloaded is overwritten each time, so this
    // only checks that each file loads.
    for (auto const& path : std::vector<std::string>(written)) {
        ok = ok && Step("load", [&](std::string& said) {
                 tool::FileFailure failure;
                 tool::LoadChoices toRgb;
                 toRgb.flags = IOF_TO_RGB;
                 reloaded = tool::LoadInput(path, toRgb, failure);
                 if (!reloaded) {
                     said = failure.file + ": " + failure.reason;
                     return false;
                 }
                 said = "read " + path + " as " + tool::ModeName(reloaded->GetMode());
                 return true;
             });
    }
    ok = ok && Step("convert", [&](std::string& said) {
             CIO::IOError error = CIO::IOERR_NONE;
             tool::ImagePtr rgb(CIO::ConvertImage(palette.get(), IOF_TO_RGB, error));
             said = rgb ? "palette image to " + tool::ModeName(rgb->GetMode()) : std::string("conversion failed");
             return rgb != nullptr;
         });
    tool::ImagePtr half, turned;
    ok = ok && Step("resize", [&](std::string& said) {
             // Halves each side, with at least one pixel.
             half = tool::ScaleImage(*picture, std::max(1, w / 2), std::max(1, h / 2), true);
             said = half ? "cubic area filter to half size" : "scaling failed";
             return half != nullptr;
         });
    ok = ok && Step("rotate", [&](std::string& said) {
             CRotateScale rotate(*picture);
             DPOINT centre{w / 2.0, h / 2.0};
             CColor white(CN_WHITE);
             turned.reset(rotate.Transform(w, h, kPi / 6, &centre, true, true, &white));
             said = turned ? "30 degrees bicubic on white, canvas " + std::to_string(turned->Width()) + " x " +
                                 std::to_string(turned->Height())
                           : std::string("rotation failed");
             return turned != nullptr;
         });
    // The derived images are saved only if every step so far has succeeded, since half or turned
    // may be null otherwise.
    if (ok)
        ok = save("demo-half.bmp", *half, false, 0) && save("demo-rotated.bmp", *turned, false, 0);
    if (ok)
        ok = save("demo-half.jpg", *half, false, 85) && save("demo-rotated.tif", *turned, false, 0);
    ok = ok && Step("crc", [&](std::string& said) {
             // Combined by XOR, so the result does not depend on the order of the files; any file
             // that cannot be checked fails the step.
             unsigned long total = 0;
             for (auto const& path : written) {
                 unsigned long crc = 0;
                 CCRC::CRCError error;
                 if (!CCRC::ComputeCRC(CString(path), crc, error))
                     return false;
                 total ^= crc;
             }
             char hex[16];
             std::snprintf(hex, sizeof hex, "%08lx", total);
             said = "checksums of " + std::to_string(written.size()) + " files, combined " + hex;
             return true;
         });
    if (!ok)
        return tool::Fail("demo", "a step failed (see above)");
    std::error_code absError;
    // If the absolute path cannot be formed, the folder is printed as given; lexically_normal
    // turns "/home/u/./out" into "/home/u/out".
    const std::filesystem::path where = std::filesystem::absolute(folder, absError);
    std::printf("done: %zu files in %s/\n", written.size(),
                (absError ? folder : where.lexically_normal().string()).c_str());
    return 0;
}

// Registered at static initialization with the usage text, the pixel-limit help and its entry
// point.
tool::CommandRegistrar
    demo({"demo", "draw a sample picture and run it through every format and transform",
          std::string("usage: tessera demo [--out DIR] [--size WxH]\n\n"
                      "Draws a sample picture (vector shapes rasterized into masks over a gradient, and a\n"
                      "palette version), saves it in every format, loads it back, converts, resizes and\n"
                      "rotates it, printing each file written and the time of each step.\n"
                      "  --out DIR    output folder (default out)\n"
                      "  --size WxH   picture size (default 640x480)\n") +
              tool::kLimitPixelsHelp + "\nexample: tessera demo --out /tmp/demo --size 800x600\n",
          RunDemo});

} // namespace
